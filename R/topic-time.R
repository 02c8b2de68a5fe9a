#' When each topic peaks
#'
#' Each topic's distribution over time, summarised in the corpus' own time
#' units: the shape of its curve and every time at which it peaks.
#'
#' A topic's curve is its Beta density, or for a model fitted with
#' `time_model = "share"` the share of the text the model gives it at each
#' time (that model's densities follow the corpus' own density, which has
#' gaps wherever no text was written). A share model's topic may rise and
#' fall more than once: `modes` lists every peak.
#'
#' @inheritParams qm_params
#' @param n_terms Number of top terms in the `label` column.
#' @param model Deprecated name of `fit`.
#' @return A data frame with one row per topic: `topic` (number), `label`
#'   (top terms), `share` (the topic's share of all tokens), `shape` (see
#'   below), `mode` (the time of the topic's highest peak; `NA`
#'   unless the shape is `"peaked"` or `"spike"`), `mean` and `sd` of its
#'   time distribution, the Beta shapes `a` and `b` on the rescaled
#'   (0, 1) axis (`NA` for a share model) and `modes`, a list column: for
#'   each topic the times of all its peaks inside the span, in time order
#'   (every local maximum of the curve of at least a fifth of its highest,
#'   more than 2% of the span from either end; empty for a flat topic).
#'   `tidyr::unnest(tt, modes)` gives a row per peak. `mode`, `mean` and
#'   the times in `modes` have the class of the time stamps given
#'   to [qm_fit()] (numeric, `Date` or `POSIXct`); `sd` is in years for
#'   numeric years, in days for `Date` and in seconds for `POSIXct`.
#'
#'   `shape` is, in this order of precedence:
#'   \describe{
#'     \item{`"spike"`}{the density's standard deviation is below the
#'       resolution of the time stamps (the smallest gap between two
#'       distinct stamps): the topic sits on one time stamp, a cluster of
#'       documents rather than a trend;}
#'     \item{`"flat"`}{within the corpus' span the curve is nowhere more
#'       than three times its lowest value;}
#'     \item{`"peaked"`}{a peak lies inside the span, more than 2%
#'       of the span (and more than one resolution step) from either end,
#'       and the curve at both ends of the span is at most half its highest
#'       peak;}
#'     \item{`"rising"`, `"falling"`}{the curve is highest at, or barely
#'       below its maximum at, the end (rising) or the start (falling) of
#'       the span: the topic grows towards the
#'       end of the corpus or fades from its start, and its "peak" is an
#'       artefact of where the corpus stops, so no `mode` is given.}
#'   }
#' @seealso [qm_time_density()] for the whole density curves,
#'   [qm_prevalence()] for each topic's share of the text over time.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' qm_topic_time(fit)
#' @export
qm_topic_time <- function(fit, n_terms = 3, model) {
  take_renamed_args("qm_topic_time()", c(model = "fit"))
  check_model(fit, "fit")
  check_count(n_terms, "n_terms")
  scale <- fit$time_scale
  times <- topic_times(fit)
  beta <- chain_time_model(fit) == "beta"
  out <- data.frame(
    topic = seq_len(fit$k),
    label = unname(topic_labels(fit, n_terms)),
    share = unname(fit$nk / sum(fit$nk)),
    shape = times$shape,
    mode = unit_to_time(scale, times$mode),
    mean = unit_to_time(scale, times$mean),
    sd = times$sd / unit_jacobian(scale),
    a = if (beta) unname(fit$psi[, "a"]) else NA_real_,
    b = if (beta) unname(fit$psi[, "b"]) else NA_real_,
    stringsAsFactors = FALSE
  )
  out$modes <- lapply(times$modes, function(u) unit_to_time(scale, u))
  out
}

# Shape of Beta(a, b) densities within the span (margin, 1 - margin) of a
# time axis whose finest step is `resolution` (all on (0, 1)); the rules
# are those documented in qm_topic_time().
topic_shape <- function(a, b, resolution, margin) {
  span <- c(margin, 1 - margin)
  edge <- max(resolution, 0.02 * diff(span))
  grid <- seq(span[1], span[2], length.out = 201)
  dens <- beta_density(a, b, grid)
  top <- apply(dens, 2, max)
  low <- apply(dens, 2, min)
  mode <- beta_mode(a, b)
  # A peak must stand out: the density falls to half its height or below
  # on both sides within the span. A broad topic whose maximum lies inside
  # but barely above one end (Beta(1.5, 1.05)) rises or falls instead.
  stands_out <- dens[1, ] <= top / 2 & dens[201, ] <= top / 2
  inner <- !is.na(mode) & a > 1 & b > 1 & mode > span[1] + edge &
    mode < span[2] - edge & stands_out
  shape <- ifelse(dens[201, ] >= dens[1, ], "rising", "falling")
  shape[inner] <- "peaked"
  shape[is.finite(top) & low > 0 & top <= 3 * low] <- "flat"
  shape[beta_sd(a, b) < resolution] <- "spike"
  shape
}

# What print() shows as a topic's time: its peaks, or its shape where it
# has none inside the span.
topic_when <- function(model, times = topic_times(model)) {
  scale <- model$time_scale
  peak <- vapply(times$modes, function(u) {
    paste(format_time(scale, u), collapse = ", ")
  }, "")
  out <- times$shape
  out[times$shape == "peaked"] <- peak[times$shape == "peaked"]
  spike <- times$shape == "spike"
  out[spike] <- paste(peak[spike], "spike")
  out
}

#' Each topic's density over time
#'
#' Evaluates every topic's density over time on a grid of time points in
#' the corpus' own units: its Beta density, or for a model fitted with
#' `time_model = "share"` the corpus' own density of text over time
#' weighted by the topic's factor, a step function over 256 equal cells of
#' the span that is zero wherever the corpus has no text.
#'
#' @inheritParams qm_params
#' @param time Time points at which to evaluate, in the units of the time
#'   stamps given to [qm_fit()]; by default `n` evenly spaced points from
#'   the earliest to the latest time stamp of the corpus.
#' @param n_grid Number of grid points when `time` is not given (2 to
#'   1e6).
#' @param model,n Deprecated names of `fit` and `n_grid`.
#' @return A long data frame with columns `topic`, `time` (in user units)
#'   and `density`, ordered by topic and then time. The density is per user
#'   unit (per year for numeric years, per day for `Date`, per second for
#'   `POSIXct`), so each topic's curve integrates to about one over the
#'   corpus' time span; time points outside the span the model covers get
#'   density 0. For a fit of several chains ([qm_chains]) the density is
#'   the consensus' and the columns `lower` and `upper` give the smallest
#'   and largest density of the topic's partners in the chains.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' d <- qm_time_density(fit, n_grid = 50)
#' head(d)
#' @export
qm_time_density <- function(fit, time = NULL, n_grid = 200, topics = NULL,
                            model, n) {
  take_renamed_args("qm_time_density()", c(model = "fit", n = "n_grid"))
  check_model(fit, "fit")
  scale <- fit$time_scale
  topics <- check_topics(topics, fit$k)
  if (is.null(time)) {
    # A grid finer than this shows nothing more and would fill memory.
    check_number(n_grid, "n_grid", lower = 2, whole = TRUE, upper = 1e6)
    grid <- seq(scale$lo, scale$hi, length.out = n_grid)
  } else {
    check_time_points(time, scale, "time")
    grid <- as.numeric(time)
  }
  unit <- time_to_unit(scale, grid)
  dens <- topic_density(fit, unit, topics) * unit_jacobian(scale)
  out <- data.frame(
    topic = rep(topics, each = length(grid)),
    time = rep(number_to_time(scale, grid), times = length(topics)),
    density = as.vector(dens)
  )
  if (inherits(fit, "qm_chains")) {
    range <- chain_density_range(fit, topics, unit)
    out$lower <- range$lower
    out$upper <- range$upper
  }
  out
}

# The Beta mode, moved into the corpus' own span when it lies in the margin
# that the rescaling leaves at either end.
span_mode <- function(scale, a, b) {
  mode <- beta_mode(a, b)
  pmin(pmax(mode, scale$margin), 1 - scale$margin)
}
