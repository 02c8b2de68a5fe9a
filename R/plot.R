#' Plot a fitted model
#'
#' `type = "topics"` (the default) draws every topic's time density as one
#' ridge of a ridgeline plot over the corpus' real time axis, the topics in
#' the order of [print()][print.qm_model] (by the time of their peak) and
#' labelled by their top terms. Each ridge is scaled to its own maximum, so
#' that the plot shows when a topic rose and fell; the share of tokens each
#' topic holds is printed at its right, with its shape where it has no peak
#' inside the span (see [qm_topic_time()]). Base graphics only; readable
#' with 10 to 30 topics and more on a tall device.
#'
#' `type = "prevalence"` draws, one panel per topic, the topic's share of
#' the text over time with its interval, from [qm_prevalence()]: how much
#' of each period's text the topic holds, which the Beta curves cannot
#' show. `type = "trace"` draws the chain's log-likelihood trace.
#'
#' @param x A model fitted by [qm_fit()].
#' @param type What to draw: `"topics"`, `"prevalence"` or `"trace"`.
#' @param labels Topic names for this plot, one per topic (`NA` keeps a
#'   topic's own); by default those set with [qm_labels()], else each
#'   topic's top terms.
#' @param ... Arguments of the chosen plot. For `"topics"`:
#'   \describe{
#'     \item{`topics`}{topic numbers to draw; all by default;}
#'     \item{`n_terms`}{number of top terms in each topic's label (3);}
#'     \item{`overlap`}{height of the tallest point of a ridge, in units of
#'       the spacing between ridges (1.6); values above 1 let ridges
#'       overlap;}
#'     \item{`col`}{fill colours, recycled over the topics in plotting
#'       order; by default a sequential palette running with time;}
#'     \item{`n`}{number of time points per curve (300);}
#'     \item{`main`, `xlab`}{title and axis label; `NULL` or `""` for
#'       none;}
#'     \item{`xlim`}{the time window to show, in the units of the time
#'       stamps (numbers, `Date` or `POSIXct`); ridges keep the scale of
#'       the whole span, so a zoomed plot compares with the full one;}
#'     \item{further arguments}{passed to [graphics::plot.window()].}
#'   }
#'   For `"prevalence"`: `by`, `level`, `topics`, `smooth`, `bandwidth` and
#'   `group` as in [qm_prevalence()] (by default the nine topics with the
#'   largest share, in bins), `chains` (further fits of the same corpus,
#'   a list: the curve is then the chains' mean and the band holds the
#'   spread between them, as in `qm_prevalence(c(list(x), chains))`),
#'   `n_terms`, `col` (line and band colour), `main`, `xlab`, `ylab` and
#'   `xlim`.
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
  shown <- relabel(x, labels)
  types <- c("topics", "prevalence", "trace")
  if (identical(type, types)) type <- "topics"
  if (!is.character(type) || length(type) != 1 || !type %in% types) {
    qm_abort(sprintf("`type` must be one of \"%s\", not %s.",
                     paste(types, collapse = "\", \""), describe_value(type)))
  }
  switch(type,
         topics = plot_topics(shown, ...),
         prevalence = plot_prevalence(shown, ...),
         trace = plot_trace(shown, ...))
  invisible(x)
}

plot_topics <- function(x, topics = NULL, n_terms = 3, overlap = 1.6,
                        col = NULL, n = 300, main = "Topics over time",
                        xlab = NULL, xlim = NULL, ...) {
  check_count(n_terms, "n_terms")
  check_number(overlap, "overlap", lower = 0, strict = TRUE)
  check_count(n, "n", lower = 2)
  scale <- x$time_scale
  topics <- check_topics(topics, nrow(x$psi))
  window <- check_xlim(xlim, scale)
  tt <- qm_topic_time(x, n_terms)
  ordered <- topic_order(tt)
  topics <- ordered[ordered %in% topics]
  n_top <- length(topics)
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(n_top, 2), "Viridis", alpha = 0.85)
  }
  col <- rep_len(col, n_top)
  if (is.null(xlab)) xlab <- if (scale$type == "numeric") "time" else ""
  has_main <- !is.null(main) && length(main) > 0 && any(nzchar(main))

  a <- tt$a[topics]
  b <- tt$b[topics]
  # Each ridge is scaled to its maximum over the whole span, whatever the
  # window shown.
  full <- seq(scale$lo, scale$hi, length.out = n)
  top <- apply(beta_density(a, b, time_to_unit(scale, full)), 2, max)
  top <- ifelse(top > 0 & is.finite(top), top, 1)
  grid <- seq(window[1], window[2], length.out = n)
  dens <- beta_density(a, b, time_to_unit(scale, grid))
  dens[grid < scale$lo | grid > scale$hi, ] <- 0
  dens <- sweep(dens, 2, top, "/")
  dens[!is.finite(dens)] <- 1

  labels <- sprintf("%d: %s", tt$topic[topics], tt$label[topics])
  shape <- tt$shape[topics]
  shares <- sprintf("%.1f%%%s", 100 * tt$share[topics],
                    ifelse(shape == "peaked", "", paste0(" ", shape)))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  ylim <- c(0.8, n_top + overlap + 0.1)
  # Labels as tall as about two thirds of the spacing between ridges.
  top_in <- (if (has_main) 0.6 else 0.3) + (if (n_top > 15) 0.5 else 0)
  row_in <- (graphics::par("din")[2] - 0.9 - top_in) / diff(ylim)
  cex_lab <- min(1, max(0.45, 0.7 * row_in / graphics::par("csi")))
  left <- max(graphics::strwidth(labels, units = "inches", cex = cex_lab))
  right <- max(graphics::strwidth(shares, units = "inches", cex = cex_lab))
  graphics::par(mai = c(0.9, left + 0.25, top_in, right + 0.25), xpd = FALSE)
  graphics::plot.new()
  graphics::plot.window(xlim = window, ylim = ylim, xaxs = "i", ...)
  graphics::abline(v = axis_ticks(scale, grid, fine = TRUE), col = "grey92",
                   lwd = 1)
  graphics::abline(v = axis_ticks(scale, grid), col = "grey80", lwd = 1)
  time_axis(scale, grid, side = 1)
  if (n_top > 15) time_axis(scale, grid, side = 3)
  # Ridges from the top down, so that each lower ridge is drawn in front of
  # the one above it.
  for (i in seq_len(n_top)) {
    base <- n_top - i + 1
    y <- base + overlap * dens[, i]
    graphics::polygon(c(grid[1], grid, grid[n]), c(base, y, base),
                      col = col[i], border = NA)
    graphics::lines(grid, y, lwd = 0.8)
    graphics::segments(grid[1], base, grid[n], base, col = "grey60",
                       lwd = 0.5)
  }
  ys <- n_top - seq_len(n_top) + 1
  graphics::mtext(labels, side = 2, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 1)
  graphics::mtext(shares, side = 4, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 0, col = "grey30")
  if (has_main) {
    graphics::title(main = main, line = if (n_top > 15) 2.8 else 1)
  }
  if (!is.null(xlab)) graphics::title(xlab = xlab, line = 2.4)
  invisible(x)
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
  n <- if (fine) 15 else 5
  ends <- range(grid)
  if (scale$type == "numeric") return(pretty(ends, n = n))
  as.numeric(pretty(number_to_time(scale, ends), n = n))
}

time_axis <- function(scale, grid, side) {
  at <- axis_ticks(scale, grid)
  at <- at[at >= min(grid) & at <= max(grid)]
  graphics::axis(side, at = at, labels = format(number_to_time(scale, at)),
                 cex.axis = 0.9)
}
