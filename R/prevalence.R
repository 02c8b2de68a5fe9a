#' How much of the text each topic holds over time
#'
#' Each topic's share of the corpus' tokens over time, in bins or smoothed,
#' estimated from the documents' topic counts, with an uncertainty interval;
#' from one fitted chain or several. Unlike the topics' Beta curves
#' ([qm_time_density()]), which are each scaled to their own total and can
#' have only one peak, prevalence says how much of a given period's text a
#' topic holds, and shows a theme that comes back.
#'
#' @param fit A model fitted by [qm_fit()], or a list of such models: chains
#'   of the same corpus (same documents, time stamps and vocabulary; for
#'   example fits with different seeds). Their topics are matched to those
#'   of the first with [qm_align()], whose topic numbers the table uses. A
#'   fit of several chains (`qm_fit(..., chains = n)`, see [qm_chains])
#'   counts as the list of its chains.
#' @param by Without smoothing, the width of the bins. For numeric time
#'   stamps a positive number in their units (`10` for decades of years).
#'   For `Date` and `POSIXct` stamps either a number (of days, or of
#'   seconds) or a calendar unit as understood by [cut.Date()]: `"day"`,
#'   `"week"`, `"month"`, `"quarter"`, `"year"`, also with a multiple
#'   (`"2 months"`), and `"decade"` for `"10 years"`. By default a round
#'   width that cuts the corpus' span into about twenty bins (a calendar
#'   unit for dates). With `smooth = TRUE`, the step between the time
#'   points at which the smoothed curve is given, in the same forms; by
#'   default 200 points evenly spaced over the span.
#' @param level Probability of the intervals, between 0 and 1.
#' @inheritParams qm_params
#' @param smooth `FALSE` for bins, `TRUE` for a curve smoothed over time
#'   (see Details).
#' @param bandwidth With `smooth = TRUE`, the standard deviation of the
#'   smoothing kernel, in the units of the time stamps (days for `Date`,
#'   seconds for `POSIXct`; a `difftime` is converted). By default 1% of
#'   the corpus' span, and at least the finest step between two distinct
#'   time stamps: 2.3 years on the bundled corpus.
#' @param group Optional: one value per document; documents with the same
#'   value (paragraphs of one address, posts of one thread) are one
#'   sampling unit for the intervals, and must share one time stamp.
#' @param ... Not used; a misspelt argument is an error.
#' @return A data frame (a tibble when the \pkg{tibble} package is
#'   installed) with one row per topic and non-empty bin (or time point of
#'   the curve), ordered by topic and time: `topic`, `time` (the centre of
#'   the part of the bin within the corpus' span, or the time point of the
#'   curve, of the class of the time stamps), `prevalence` (the topic's
#'   share of the tokens), `lower` and `upper` (the interval), `start` and
#'   `end` (the bin's limits, `start` included, `end` excluded; for the
#'   curve the window of the kernel within the span), `documents` and
#'   `tokens` (how many of each the bin holds; for the curve the effective
#'   number of documents `(sum w_d)^2 / sum w_d^2` and the weighted tokens
#'   `sum w_d n_d`, with the kernel weights `w_d` described below). With
#'   `group`, `documents` counts groups.
#'
#' @details The prevalence of topic k in a bin is the ratio
#'   `p = sum_d n_dk / sum_d n_d` over the bin's documents, with `n_dk` the
#'   number of the document's tokens assigned to the topic in the fitted
#'   chain's final state. Tokens of one document are not independent (a
#'   document is about a few topics), so the interval treats documents as
#'   the sampling units: the variance of the ratio is the usual one for a
#'   ratio estimator over clusters,
#'   `v = D / (D - 1) * sum_d (n_dk - p n_d)^2 / (sum_d n_d)^2` for a bin of
#'   `D` documents, and the interval is the Wilson score interval for a
#'   proportion `p` at the effective sample size `p (1 - p) / v`, at most
#'   the bin's tokens. Where `p` is 0 or 1 (the variance is then 0) the
#'   effective sample size is the bin's tokens over the mean design effect
#'   (tokens over effective sample size) of the bin's other topics, or the
#'   number of documents if no topic has a share strictly between 0 and 1.
#'   The interval stays within 0 and 1 and is not degenerate for a topic
#'   absent from a bin.
#'
#'   The smoothed curve is the same ratio with the documents weighted by a
#'   kernel in time (a local-constant, Nadaraya-Watson, estimate, the
#'   documents weighted by their tokens): at time `t`,
#'   `p(t) = sum_d w_d n_dk / sum_d w_d n_d` with
#'   `w_d = (1 - ((t_d - t) / (3 h))^2)^3` inside three bandwidths `h` of
#'   `t` and 0 outside. This triweight kernel has standard deviation `h`
#'   and is close to the Gaussian of that standard deviation, but ends: a
#'   topic absent from the window is exactly absent, as in an empty bin.
#'   The interval is the one above with the weighted sums,
#'   `v = D / (D - 1) * sum_d w_d^2 (n_dk - p n_d)^2 / (sum_d w_d n_d)^2`
#'   and `D` the effective number of documents; it is pointwise and covers
#'   the kernel-weighted share, which near a sharp rise or at the ends of
#'   the span (where the window is cut off) is flatter than the share at
#'   the instant. The default bandwidth comes from cross-validation on the
#'   bundled corpus (each address predicted from the others): the error
#'   grows with the bandwidth, and 1% of the span is within half a percent
#'   of the best while still smoothing over a dozen time stamps
#'   (bench: PRV-01, a row of the benchmark register bench/CLAIMS.md in the
#'   package's source).
#'
#'   Documents are the sampling units unless `group` says otherwise. Where
#'   documents come in larger units that share a time stamp (the paragraphs
#'   of one address), give those units as `group`: on the bundled corpus,
#'   with paragraphs as units, estimates from two random halves of the
#'   addresses disagreed by more than their 90% intervals allowed in a
#'   third of the rows; with `group` set to the addresses in about one in
#'   seven (bench: PRV-02).
#'
#'   With several chains the estimate is the mean of the chains' ratios,
#'   and the variance combines the spread over documents with the spread
#'   between chains by Rubin's rules, taking each chain's topic assignments
#'   as one draw of the unobserved ones: `T = W + (1 + 1/M) B` for `M`
#'   chains, with `W` the mean of the chains' variances and `B` the
#'   variance of their ratios; the Wilson interval is then taken at the
#'   effective sample size `p (1 - p) / T` and, in place of the normal
#'   quantile, the t quantile with Barnard and Rubin's large-sample degrees
#'   of freedom `(M - 1) (1 + W / ((1 + 1/M) B))^2`. Where the chains agree
#'   this is the interval of one chain; where they disagree it widens. A
#'   single chain's interval describes sampling variation between
#'   documents, not the uncertainty of the topic assignments.
#'
#'   Everything is exact arithmetic: no random numbers are drawn, so the
#'   table is the same on every call.
#' @seealso [plot()][plot.qm_model] with `type = "prevalence"`.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' head(qm_prevalence(fit, by = 4))
#' head(qm_prevalence(fit, smooth = TRUE, by = 2))
#'
#' # Two chains of the same corpus: their topics are matched, and the
#' # interval holds the spread between them.
#' set.seed(2)
#' fit2 <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'                verbose = FALSE)
#' head(qm_prevalence(list(fit, fit2), smooth = TRUE, by = 2))
#' @export
qm_prevalence <- function(fit, by = NULL, level = 0.95, topics = NULL,
                          smooth = FALSE, bandwidth = NULL, group = NULL,
                          ...) {
  fits <- check_fits(fit, "fit")
  check_dots_unused(list(...))
  ref <- fits[[1]]
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be less than 1.")
  topics <- check_topics(topics, ref$k)
  check_flag(smooth, "smooth")
  scale <- ref$time_scale
  if (!smooth && !is.null(bandwidth)) {
    qm_abort(paste0("`bandwidth` applies only to the smoothed estimate; ",
                    "set `smooth = TRUE` or leave `bandwidth` out."))
  }
  if (smooth) bandwidth <- check_bandwidth(bandwidth, ref)
  units <- prevalence_units(ref, group)
  rows <- if (smooth) smooth_rows(ref, by, bandwidth, units$times) else
    bin_rows(ref, by, units$times)
  # All topics, whichever are asked for: the interval of a topic absent
  # from a row borrows the design effect of the row's other topics.
  parts <- lapply(seq_along(fits), function(i) {
    ratio_parts(rows, units$sum(t(aligned_counts(ref, fits[[i]], i))), units)
  })
  est <- combine_chains(parts)
  # Grid points so far from every stamp that their weights vanish.
  rows_kept <- parts[[1]]$tokens > 0
  docs <- parts[[1]]$docs[rows_kept]
  cap <- parts[[1]]$token_cap[rows_kept]
  p <- est$p[rows_kept, , drop = FALSE]
  n_eff <- pmin(p * (1 - p) / est$v[rows_kept, , drop = FALSE], cap)
  ok <- is.finite(n_eff) & n_eff > 0
  deff <- ifelse(ok, cap / n_eff, 0)
  seen <- rowSums(ok)
  fallback <- ifelse(seen > 0, cap / (rowSums(deff) / pmax(seen, 1)), docs)
  n_eff[!ok] <- fallback[row(n_eff)[!ok]]
  z <- stats::qt(1 - (1 - level) / 2, est$df)
  if (length(z) > 1) z <- z[rows_kept, topics, drop = FALSE]
  p <- p[, topics, drop = FALSE]
  ci <- wilson_interval(p, n_eff[, topics, drop = FALSE], level, z)
  n_rows <- sum(rows_kept)
  each <- function(x) rep(x[rows_kept], length(topics))
  out <- data.frame(
    topic = rep(topics, each = n_rows),
    time = number_to_time(scale, each(rows$time)),
    prevalence = as.vector(p),
    lower = as.vector(ci$lower),
    upper = as.vector(ci$upper),
    start = number_to_time(scale, each(rows$start)),
    end = number_to_time(scale, each(rows$end)),
    documents = rep(if (smooth) docs else as.integer(round(docs)),
                    length(topics)),
    tokens = each(parts[[1]]$tokens)
  )
  as_tidy_table(out)
}


# The topic counts of a chain (topics x documents) in the topic order of
# the reference chain.
aligned_counts <- function(ref, fit, i) {
  y <- if (i == 1) fit$ndk else fit$ndk[qm_align(ref, fit)$topic_b, ,
                                        drop = FALSE]
  storage.mode(y) <- "double"
  y
}

# The sampling units: documents, or groups of documents that share one time
# stamp, each with its tokens; units without tokens are left out. `sum`
# turns documents x topics counts into units x topics.
prevalence_units <- function(fit, group) {
  n_d <- as.double(fit$doc_lengths)
  u <- as.numeric(fit$time)
  if (is.null(group)) {
    keep <- n_d > 0
    time <- u[keep]
    n <- n_d[keep]
    sum <- function(y) y[keep, , drop = FALSE]
  } else {
    check_group(group, length(n_d))
    g <- match(group, unique(group))
    first <- match(seq_len(max(g)), g)
    odd <- which(u != u[first][g])
    if (length(odd) > 0) {
      qm_abort(sprintf(paste0("`group` joins documents of different time ",
                              "stamps (documents %d and %d); the documents ",
                              "of a group must share one time stamp."),
                       first[g[odd[1]]], odd[1]))
    }
    total <- as.vector(rowsum(n_d, g, reorder = TRUE))
    keep <- total > 0
    time <- u[first][keep]
    n <- total[keep]
    sum <- function(y) rowsum(y, g, reorder = TRUE)[keep, , drop = FALSE]
  }
  times <- sort(unique(time))
  list(time = time, n = n, sum = sum, times = times,
       slot = match(time, times))
}
