#' Plot a fitted model
#'
#' `type = "topics"` (the default) draws every topic's time density (for a
#' model fitted with `time_model = "share"`, the share of the text the model
#' gives the topic at each time, which may rise and fall more than once) as
#' one ridge of a ridgeline plot over the corpus' real time axis, the topics in
#' the order of [print()][print.qm_model] (by the time of their peak) and
#' labelled by their top terms. Each ridge is scaled to its own maximum, so
#' that the plot shows when a topic rose and fell; the share of tokens each
#' topic holds is printed at its right, with its shape where it has no peak
#' inside the span (see [qm_topic_time()]). Without `topics`, it draws as
#' many topics as the device holds with legible labels: all of them on a
#' tall device, else those of the largest share, with a message (a default
#' 480 x 480 [png()][grDevices::png()] holds about 24).
#'
#' `type = "prevalence"` draws, one panel per topic, the topic's share of
#' the text over time with its interval, from [qm_prevalence()]: how much
#' of each period's text the topic holds, which the density curves, each
#' scaled to its own total, cannot show. `type = "trace"` draws the chain's log-likelihood trace, by
#' default from a fifth of the sweeps on, where the late rise that decides
#' convergence shows (the stretch judged, the last fifth or the last 300
#' sweeps, is shaded).
#'
#' @inheritParams qm_params
#' @param type What to draw: `"topics"`, `"prevalence"` or `"trace"`.
#' @param labels Topic names for this plot, one per topic (`NA` keeps a
#'   topic's own); by default those set with [qm_labels()], else each
#'   topic's top terms.
#' @param ... Arguments of the chosen plot. For `"topics"`:
#'   \describe{
#'     \item{`topics`}{topic numbers to draw; by default all that the
#'       device holds legibly (see above);}
#'     \item{`n_terms`}{number of top terms in each topic's label (3);}
#'     \item{`overlap`}{height of the tallest point of a ridge, in units of
#'       the spacing between ridges (1.6); values above 1 let ridges
#'       overlap;}
#'     \item{`col`}{fill colours, recycled over the topics in plotting
#'       order; by default a sequential palette running with time;}
#'     \item{`n_grid`}{number of time points per curve (300; formerly `n`);}
#'     \item{`main`, `xlab`}{title and axis label; `NULL` or `""` for
#'       none;}
#'     \item{`xlim`}{the time window to show, in the units of the time
#'       stamps (numbers, `Date` or `POSIXct`); ridges keep the scale of
#'       the whole span, so a zoomed plot compares with the full one;}
#'     \item{further arguments}{passed to [graphics::plot.window()].}
#'   }
#'   For `"prevalence"`: `by`, `level`, `topics`, `smooth`, `bandwidth` and
#'   `group` as in [qm_prevalence()] (the panels in the order of `topics`;
#'   by default the nine topics with the largest share, in order of their
#'   peak, in bins), `fits` (further fits of the same corpus, a
#'   list: the curve is then the fits' mean and the band holds the spread
#'   between them, as in `qm_prevalence(c(list(x), fits))`; formerly
#'   `chains`),
#'   `n_terms`, `col` (line and band colour), `main`, `xlab`, `ylab` and
#'   `xlim`. For `"trace"`: `terms` (see [qm_trace]), `from` (the first
#'   sweep drawn; a fifth of the sweeps by default, 0 for the whole trace
#'   with its steep start), `main`, `xlab`, `ylab`.
#' @return `x`, invisibly.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' plot(fit)
#' plot(fit, xlim = c(1905, 1915), main = NULL)
#' plot(fit, type = "prevalence", by = 2)
#' plot(fit, type = "prevalence", smooth = TRUE, topics = 1:2)
#' @export
plot.qm_model <- function(x, type = c("topics", "prevalence", "trace"),
                          labels = NULL, ...) {
  check_model(x, "x")
  view <- model_view(type, "base")
  view(relabel(x, labels), ...)
  invisible(x)
}

# The views of a model, each drawn by plot() with base graphics and by
# autoplot() with ggplot2 from the same arguments; each view's two drawings
# live together in plot-<view>.R. The first view is the default.
model_views <- function() {
  list(topics = list(base = plot_topics, ggplot = autoplot_topics),
       prevalence = list(base = plot_prevalence,
                         ggplot = autoplot_prevalence),
       trace = list(base = plot_trace_view, ggplot = autoplot_trace_view))
}

model_view <- function(type, device) {
  views <- model_views()
  type <- check_choice(type, names(views), "type")
  views[[type]][[device]]
}

# The window of a time plot as plain numbers in user units: the corpus'
# span by default, else the user's `xlim` (of the class of the stamps).
check_xlim <- function(xlim, scale, arg = "xlim") {
  if (is.null(xlim)) return(c(scale$lo, scale$hi))
  check_time_points(xlim, scale, arg)
  u <- as.numeric(xlim)
  if (length(u) != 2 || u[1] >= u[2]) {
    qm_abort(sprintf("`%s` must be two increasing time points.", arg))
  }
  u
}

axis_ticks <- function(scale, grid, fine = FALSE) {
  time_breaks(scale, range(grid), n = if (fine) 15 else 5)
}

time_axis <- function(scale, grid, side) {
  at <- axis_ticks(scale, grid)
  at <- at[at >= min(grid) & at <= max(grid)]
  graphics::axis(side, at = at, labels = time_labels(scale, at),
                 cex.axis = 0.9)
}

# About `n` breaks of a time axis over `ends` (plain numbers in user
# units). Dates and date-times break at whole years, months or days, as
# the span asks, so that the labels can name years or months alone.
time_breaks <- function(scale, ends, n = 5) {
  if (scale$type == "numeric") return(pretty(ends, n = n))
  day <- if (scale$type == "Date") 1 else 86400
  span <- diff(ends) / day
  lt <- as.POSIXlt(number_to_time(scale, ends))
  if (span < 3) {
    at <- as.numeric(pretty(number_to_time(scale, ends), n = n))
  } else if (span >= 3 * 365.25) {
    years <- pretty(lt$year + 1900 + c(0, 1), n = n)
    years <- unique(round(years))
    at <- month_starts(scale, years, 1L)
  } else if (span >= 3 * 30.4) {
    first <- (lt$year[1] + 1900) * 12 + lt$mon[1]
    last <- (lt$year[2] + 1900) * 12 + lt$mon[2] + 1
    by <- c(1, 2, 3, 6, 12)
    by <- by[which.min(abs((last - first) / by - n))]
    months <- seq(first %/% by * by, last, by = by)
    at <- month_starts(scale, months %/% 12, months %% 12 + 1L)
  } else {
    by <- c(1, 2, 7, 14)
    by <- by[which.min(abs(span / by - n))]
    start <- as.Date(number_to_time(scale, ends[1]), tz = time_zone(scale))
    days <- seq(start, by = by, length.out = ceiling(span / by) + 2)
    at <- if (scale$type == "Date") as.numeric(days) else
      as.numeric(as.POSIXct(format(days), tz = time_zone(scale)))
  }
  at[at >= ends[1] - 1e-6 * diff(ends) & at <= ends[2] + 1e-6 * diff(ends)]
}

time_zone <- function(scale) if (is.null(scale$tz)) "" else scale$tz

# The first instants of the given months, as plain numbers in user units.
month_starts <- function(scale, years, months) {
  text <- sprintf("%04d-%02d-01", as.integer(years), as.integer(months))
  if (scale$type == "Date") return(as.numeric(as.Date(text)))
  as.numeric(as.POSIXct(text, tz = time_zone(scale)))
}

# Labels of the breaks `at` in the unit their spacing shows: a year, a
# month with its year, a day, or a time of day.
time_labels <- function(scale, at) {
  x <- number_to_time(scale, at)
  if (scale$type == "numeric") return(format(x))
  format(x, time_label_format(scale, at[is.finite(at)]))
}

time_label_format <- function(scale, at) {
  if (length(at) == 0) return("%Y-%m-%d")
  lt <- as.POSIXlt(number_to_time(scale, at))
  if (any(lt$hour != 0 | lt$min != 0 | lt$sec != 0)) {
    one_day <- length(unique(format(lt, "%Y-%m-%d"))) == 1
    # Breaks within a minute differ in their seconds alone.
    clock <- if (any(lt$sec != round(lt$sec))) "%H:%M:%OS3" else
      if (any(lt$sec != 0)) "%H:%M:%S" else "%H:%M"
    return(if (one_day) clock else paste("%d %b", clock))
  }
  day <- if (scale$type == "Date") 1 else 86400
  step <- if (length(at) > 1) min(diff(at)) / day else Inf
  if (step >= 360 && all(lt$mon == 0 & lt$mday == 1)) return("%Y")
  if (step >= 28 && all(lt$mday == 1)) return("%b %Y")
  "%d %b %Y"
}

# The x scale of a ggplot over time with the breaks and labels of the base
# plots; numbers keep ggplot2's own.
time_scale_gg <- function(scale) {
  if (scale$type == "numeric") return(NULL)
  breaks <- function(lim) {
    number_to_time(scale, time_breaks(scale, as.numeric(lim)))
  }
  labels <- function(x) time_labels(scale, as.numeric(x))
  if (scale$type == "Date") {
    ggplot2::scale_x_date(breaks = breaks, labels = labels)
  } else {
    ggplot2::scale_x_datetime(breaks = breaks, labels = labels)
  }
}

#' ggplot2 views of a fitted model
#'
#' `autoplot()` draws a fitted model with ggplot2 and returns the plot, so
#' that it can be restyled with the usual `+ theme()`, `+ labs()` or scales
#' and saved with `ggplot2::ggsave()`. `type = "topics"` is the ridgeline of
#' [plot()][plot.qm_model]: every topic's time density, scaled to its own
#' maximum, the topics ordered by the time at which they peak, labelled by
#' their top terms and with their share of the tokens on the right.
#' `"prevalence"` draws the topics' share of the tokens over time and
#' `"trace"` the log-likelihood of the chain sweep by sweep.
#'
#' @inheritParams qm_params
#' @param type Which view: `"topics"`, `"prevalence"` or `"trace"`.
#' @param labels Topic names for this plot, as for [plot()][plot.qm_model].
#' @param ... Settings of the view. For `"topics"`: `topics` (topic numbers
#'   to draw; all by default), `n_terms` (number of top terms in each
#'   topic's label, 3), `overlap` (height of the tallest point of a ridge in
#'   units of the spacing between ridges, 1.6; above 1 ridges overlap) and
#'   `n_grid` (number of time points per curve, 300). For `"prevalence"` those
#'   of [plot()][plot.qm_model] with `type = "prevalence"`: `by`, `level`,
#'   `topics`, `smooth`, `bandwidth`, `group`, `fits`, `n_terms` and
#'   `col`. For `"trace"`: `terms` and `from`, as for
#'   [plot()][plot.qm_model].
#' @return A ggplot object. Its data (`$data`) holds, for `"topics"`, one
#'   row per topic and time point: `topic`, `label`, `time`, `density` (per
#'   user unit, as [qm_time_density()] gives it), `height` (the ridge's
#'   curve scaled to its topic's maximum: the density, or for a share
#'   model the topic's share of the text), `row` (the ridge's baseline), `peak`
#'   (the topic's rank in order of its peak time) and `top` (the ridge's
#'   upper edge).
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#'   set.seed(1)
#'   fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'                 verbose = FALSE)
#'   p <- ggplot2::autoplot(fit)
#'   p + ggplot2::labs(title = "Four topics, 1900-1918")
#' }
#' @name autoplot.qm_model
#' @exportS3Method ggplot2::autoplot
autoplot.qm_model <- function(object, type = "topics", labels = NULL, ...) {
  check_model(object, "object")
  view <- model_view(type, "ggplot")
  need_ggplot2()
  view(relabel(object, labels), ...)
}

need_ggplot2 <- function() need_package("ggplot2", "autoplot()", "plot()")

# The data pronoun of ggplot2's aesthetics.
utils::globalVariables(".data")
