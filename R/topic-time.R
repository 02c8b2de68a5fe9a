#' When each topic peaks
#'
#' Each topic's Beta distribution over time, summarised in the corpus' own
#' time units.
#'
#' @param model A model fitted by [qm_fit()].
#' @param n_terms Number of top terms in the `label` column.
#' @return A data frame with one row per topic: `topic` (number), `label`
#'   (top terms), `share` (the topic's share of all tokens), `mode` (the
#'   time at which the topic's density peaks; `NA` for a flat density),
#'   `mean` and `sd` of its time distribution, and the Beta shapes `a` and
#'   `b` on the rescaled (0, 1) axis. `mode` and `mean` have the class of the
#'   time stamps given to [qm_fit()] (numeric, `Date` or `POSIXct`); `sd` is
#'   in years for numeric years, in days for `Date` and in seconds for
#'   `POSIXct`.
#' @seealso [qm_time_density()] for the whole density curves.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' qm_topic_time(fit)
#' @export
qm_topic_time <- function(model, n_terms = 3) {
  check_model(model)
  check_count(n_terms, "n_terms")
  scale <- model$time_scale
  a <- unname(model$psi[, "a"])
  b <- unname(model$psi[, "b"])
  sd_unit <- sqrt(a * b / ((a + b)^2 * (a + b + 1)))
  data.frame(
    topic = seq_along(a),
    label = unname(topic_labels(model, n_terms)),
    share = unname(model$nk / sum(model$nk)),
    mode = unit_to_time(scale, span_mode(scale, a, b)),
    mean = unit_to_time(scale, beta_mean(a, b)),
    sd = sd_unit / unit_jacobian(scale),
    a = a, b = b,
    stringsAsFactors = FALSE
  )
}

#' Each topic's density over time
#'
#' Evaluates every topic's Beta density on a grid of time points in the
#' corpus' own units.
#'
#' @param model A model fitted by [qm_fit()].
#' @param time Time points at which to evaluate, in the units of the time
#'   stamps given to [qm_fit()]; by default `n` evenly spaced points from
#'   the earliest to the latest time stamp of the corpus.
#' @param n Number of grid points when `time` is not given.
#' @param topics Topic numbers to include; all by default.
#' @return A long data frame with columns `topic`, `time` (in user units)
#'   and `density`, ordered by topic and then time. The density is per user
#'   unit (per year for numeric years, per day for `Date`, per second for
#'   `POSIXct`), so each topic's curve integrates to about one over the
#'   corpus' time span; time points outside the span the model covers get
#'   density 0.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' d <- qm_time_density(fit, n = 50)
#' head(d)
#' @export
qm_time_density <- function(model, time = NULL, n = 200, topics = NULL) {
  check_model(model)
  scale <- model$time_scale
  topics <- check_topics(topics, nrow(model$psi))
  if (is.null(time)) {
    check_count(n, "n", lower = 2)
    grid <- seq(scale$lo, scale$hi, length.out = n)
  } else {
    check_time_points(time, scale, "time")
    grid <- as.numeric(time)
  }
  unit <- time_to_unit(scale, grid)
  dens <- lapply(topics, function(k) {
    stats::dbeta(unit, model$psi[k, "a"], model$psi[k, "b"]) *
      unit_jacobian(scale)
  })
  data.frame(
    topic = rep(topics, each = length(grid)),
    time = rep(number_to_time(scale, grid), times = length(topics)),
    density = unlist(dens, use.names = FALSE)
  )
}

# The Beta mode, moved into the corpus' own span when it lies in the margin
# that the rescaling leaves at either end.
span_mode <- function(scale, a, b) {
  mode <- beta_mode(a, b)
  pmin(pmax(mode, scale$margin), 1 - scale$margin)
}

check_time_points <- function(time, scale, arg, allow_na = FALSE) {
  ok_class <- switch(scale$type,
                     Date = inherits(time, "Date"),
                     POSIXct = inherits(time, "POSIXct"),
                     is.numeric(time) && !inherits(time, c("Date", "POSIXct")))
  if (allow_na && is.logical(time) && all(is.na(time))) ok_class <- TRUE
  if (!ok_class) {
    want <- if (scale$type == "numeric") "numeric" else scale$type
    qm_abort(sprintf(paste0("`%s` must be %s, like the time stamps the model ",
                        "was fitted with, not %s."), arg, want,
                 describe_class(time)))
  }
  u <- as.numeric(time)
  bad <- if (allow_na) is.infinite(u) | is.nan(u) else !is.finite(u)
  if (any(bad)) {
    qm_abort(sprintf("`%s` holds %d %s values.", arg, sum(bad),
                 if (allow_na) "infinite or NaN" else "missing or non-finite"))
  }
  invisible(time)
}
