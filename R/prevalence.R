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
#' @param topics Topic numbers to include; all by default.
#' @param smooth `FALSE` for bins, `TRUE` for a curve smoothed over time
#'   (see Details).
#' @param bandwidth With `smooth = TRUE`, the standard deviation of the
#'   smoothing kernel, in the units of the time stamps (days for `Date`,
#'   seconds for `POSIXct`; a `difftime` is converted). By default 1\% of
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
#'   grows with the bandwidth, and 1\% of the span is within half a percent
#'   of the best while still smoothing over a dozen time stamps
#'   (bench/prevalence.md in the package's source).
#'
#'   Documents are the sampling units unless `group` says otherwise. Where
#'   documents come in larger units that share a time stamp (the paragraphs
#'   of one address), give those units as `group`: on the bundled corpus,
#'   with paragraphs as units, estimates from two random halves of the
#'   addresses disagreed by more than their 90\% intervals allowed in a
#'   third of the rows; with `group` set to the addresses in about one in
#'   seven.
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
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' head(qm_prevalence(fit, by = 5))
#' head(qm_prevalence(fit, smooth = TRUE, by = 1))
#'
#' # Two chains of the same corpus: their topics are matched, and the
#' # interval holds the spread between them.
#' set.seed(2)
#' fit2 <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'                n_iter = 30, verbose = FALSE)
#' head(qm_prevalence(list(fit, fit2), smooth = TRUE, by = 1))
#' @export
qm_prevalence <- function(fit, by = NULL, level = 0.95, topics = NULL,
                          smooth = FALSE, bandwidth = NULL, group = NULL,
                          ...) {
  fits <- check_chains(fit, "fit")
  check_dots_unused(list(...))
  ref <- fits[[1]]
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be less than 1.")
  topics <- check_topics(topics, nrow(ref$psi))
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
  as_table(out)
}

wilson_interval <- function(p, n, level,
                            z = stats::qnorm(1 - (1 - level) / 2)) {
  z2n <- z^2 / n
  centre <- (p + z2n / 2) / (1 + z2n)
  half <- z / (1 + z2n) * sqrt(p * (1 - p) / n + z2n / (4 * n))
  # The interval holds p; rounding must not push an end past it.
  lower <- pmin(pmax(centre - half, 0), p)
  upper <- pmax(pmin(centre + half, 1), p)
  # Exact at the ends, where rounding would leave a trace.
  lower[p == 0] <- 0
  upper[p == 1] <- 1
  list(lower = lower, upper = upper)
}

# A tibble where the tibble package is installed, else the data frame.
as_table <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else
    df
}

# One model, or a list of chains of one corpus: a list of models, their
# corpus checked against the first one's. `label` names the i-th model in
# messages.
check_chains <- function(fit, arg,
                         label = function(i) sprintf("`%s[[%d]]`", arg, i)) {
  if (inherits(fit, "qm_chains")) return(aligned_chains(fit))
  if (inherits(fit, "qm_model")) return(list(fit))
  if (!is.list(fit) || is.object(fit)) {
    qm_abort(sprintf(paste0("`%s` must be a model fitted by qm_fit() or a ",
                            "list of such models (chains of one corpus), ",
                            "not %s."), arg, describe_class(fit)))
  }
  check_fit_list(fit, arg, min = 1)
  ref <- fit[[1]]
  for (i in seq_along(fit)[-1]) {
    f <- fit[[i]]
    if (nrow(f$psi) != nrow(ref$psi)) {
      qm_abort(sprintf(paste0("%s has %d topics but %s has %d; chains must ",
                              "have the same number of topics."), label(i),
                       nrow(f$psi), label(1), nrow(ref$psi)))
    }
    differ <- c(
      documents = !identical(f$documents, ref$documents) ||
        !identical(as.double(f$doc_lengths), as.double(ref$doc_lengths)),
      `time stamps` = !identical(class(f$time), class(ref$time)) ||
        !identical(as.numeric(f$time), as.numeric(ref$time)),
      vocabulary = !identical(f$vocab, ref$vocab),
      `term counts` = !isTRUE(all(colSums(f$nkw) == colSums(ref$nkw))))
    if (any(differ)) {
      qm_abort(sprintf(paste0("%s was fitted to another corpus than %s (its ",
                              "%s differ); chains must be fits of the same ",
                              "documents."), label(i), label(1),
                       names(differ)[differ][1]))
    }
  }
  fit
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
    if (!is.atomic(group) || length(group) != length(n_d) || anyNA(group)) {
      qm_abort(sprintf(paste0("`group` must be a vector of one value per ",
                              "document (%d) without missing values, not %s."),
                       length(n_d), describe_value(group)))
    }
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

# Sums over the units of each row (bin or grid point): the weighted ratio of
# every topic, its linearised variance with units as the sampling units,
# the rows' effective numbers of units and of tokens. Units are first summed
# per distinct time stamp, since the weights depend on the time alone.
ratio_parts <- function(rows, y, units, block = 4e6) {
  slot <- units$slot
  n <- units$n
  s_y <- rowsum(y, slot, reorder = TRUE)
  s_y2 <- rowsum(y * y, slot, reorder = TRUE)
  s_yn <- rowsum(y * n, slot, reorder = TRUE)
  s_n <- rowsum(cbind(n, n * n, 1), slot, reorder = TRUE)
  n_rows <- length(rows$time)
  k <- ncol(y)
  a <- b2 <- byn <- matrix(0, n_rows, k)
  m <- matrix(0, n_rows, 5)
  size <- max(1, floor(block / length(units$times)))
  for (from in seq(1, n_rows, by = size)[n_rows > 0]) {
    i <- from:min(n_rows, from + size - 1)
    w <- rows$weights(i)
    w2 <- if (rows$binary) w else w * w
    a[i, ] <- as.matrix(w %*% s_y)
    b2[i, ] <- as.matrix(w2 %*% s_y2)
    byn[i, ] <- as.matrix(w2 %*% s_yn)
    m[i, ] <- cbind(as.matrix(w %*% s_n[, c(1, 3)]), as.matrix(w2 %*% s_n))
  }
  # m: weighted tokens, weighted units, and with squared weights tokens,
  # squared tokens and units.
  tokens <- m[, 1]
  docs <- m[, 2]^2 / m[, 5]
  p <- a / tokens
  ss <- pmax(b2 - 2 * p * byn + p^2 * m[, 4], 0)
  v <- ifelse(docs > 1, docs / pmax(docs - 1, 1), Inf) * ss / tokens^2
  list(p = p, v = v, docs = if (rows$binary) m[, 2] else docs,
       tokens = tokens,
       token_cap = if (rows$binary) tokens else tokens^2 / m[, 3])
}

# Several chains by Rubin's rules, taking each chain's topic assignments as
# one imputation of the unobserved ones: the mean of the chains' ratios, the
# mean of their variances plus (1 + 1/M) times the variance between them,
# and the degrees of freedom of Barnard and Rubin's large-sample form.
combine_chains <- function(parts) {
  m <- length(parts)
  p <- Reduce(`+`, lapply(parts, `[[`, "p")) / m
  within <- Reduce(`+`, lapply(parts, `[[`, "v")) / m
  if (m == 1) return(list(p = p, v = within, df = Inf))
  between <- Reduce(`+`, lapply(parts, function(x) (x$p - p)^2)) / (m - 1)
  extra <- (1 + 1 / m) * between
  df <- (m - 1) * (1 + within / extra)^2
  df[between <= 0 | is.na(df)] <- Inf
  list(p = p, v = within + extra, df = df)
}

# The rows of the binned form: the non-empty bins, each weighing the units
# inside it by 1.
bin_rows <- function(fit, by, times) {
  scale <- fit$time_scale
  bins <- prevalence_bins(scale, times, by)
  used <- sort(unique(bins$bin))
  w <- Matrix::sparseMatrix(i = match(bins$bin, used), j = seq_along(times),
                            x = 1, dims = c(length(used), length(times)))
  start <- bins$start(used)
  end <- bins$end(used)
  list(weights = function(i) w[i, , drop = FALSE], binary = TRUE,
       time = (pmax(start, scale$lo) + pmin(end, scale$hi)) / 2,
       start = start, end = end)
}

# The rows of the smoothed form: points of a grid over the span, each
# weighing the units by a kernel in time. The triweight kernel with
# standard deviation `bandwidth` is nearly the Gaussian of that standard
# deviation but ends at three of them: a topic absent from a window is
# exactly absent, as in an empty bin, rather than present at 1e-200.
smooth_rows <- function(fit, by, bandwidth, times) {
  scale <- fit$time_scale
  grid <- smooth_grid(scale, by)
  reach <- 3 * bandwidth
  list(weights = function(i) {
    pmax(1 - (outer(grid[i], times, "-") / reach)^2, 0)^3
  }, binary = FALSE, time = grid, start = pmax(grid - reach, scale$lo),
  end = pmin(grid + reach, scale$hi))
}

# Time points of the smoothed form: 200 evenly spaced by default, else
# every `by` (a number, or a calendar unit for dates) from the first stamp.
smooth_grid <- function(scale, by) {
  if (is.null(by)) return(seq(scale$lo, scale$hi, length.out = 200))
  if (is.character(by)) {
    unit <- calendar_unit(scale, by, max_prevalence_points)
    from <- number_to_time(scale, scale$lo)
    to <- number_to_time(scale, scale$hi)
    grid <- tryCatch(seq(from, to, by = unit), error = function(e) {
      qm_abort(sprintf("`by` = \"%s\" is not a calendar unit for %s time stamps.",
                       by, scale$type))
    })
    return(as.numeric(grid))
  }
  check_number(by, "by", lower = 0, strict = TRUE)
  if ((scale$hi - scale$lo) / by > max_prevalence_points) {
    qm_abort(sprintf(paste0("`by` = %s would give more than %s time points ",
                            "over the span; choose a larger step."),
                     format(by), formatC(max_prevalence_points, format = "d",
                                        big.mark = ",")))
  }
  seq(scale$lo, scale$hi, by = by)
}

# At most this many points of the smoothed curve, and of calendar bins
# (which cut() builds whether used or not).
max_prevalence_points <- 1e5
max_calendar_bins <- 1e7

# A calendar unit as cut() and seq() take it for the scale's class, with
# "decade" for ten years; refused when it would cut the span into an
# unreasonable number of pieces.
calendar_unit <- function(scale, by, most) {
  if (scale$type == "numeric" || length(by) != 1 || is.na(by)) {
    qm_abort(sprintf(paste0("`by` must be a positive number%s, not %s."),
                     if (scale$type == "numeric") "" else
                       " or a calendar unit such as \"year\"",
                     describe_value(by)))
  }
  bad <- function() {
    qm_abort(sprintf(paste0("`by` must be a calendar unit such as ",
                            "\"month\", \"year\" or \"decade\", not \"%s\"."),
                     by))
  }
  parts <- regmatches(by, regexec("^([0-9]+ )?([a-zA-Z]+?)s?$", by))[[1]]
  if (length(parts) == 0) bad()
  n <- if (nzchar(parts[2])) as.numeric(parts[2]) else 1
  name <- parts[3]
  if (name == "decade") {
    name <- "year"
    n <- 10 * n
  }
  seconds <- c(day = 86400, week = 604800, month = 2629800,
               quarter = 7889400, year = 31557600, sec = 1, min = 60,
               hour = 3600, DSTday = 86400)
  known <- names(seconds)[seq_len(if (scale$type == "Date") 5 else 9)]
  if (!name %in% known || n < 1) bad()
  span <- (scale$hi - scale$lo) * if (scale$type == "Date") 86400 else 1
  if (span / (n * seconds[[name]]) > most) {
    qm_abort(sprintf(paste0("`by` = \"%s\" would cut the span into more ",
                            "than %s pieces; choose a larger unit."), by,
                     formatC(most, format = "d", big.mark = ",")))
  }
  paste(n, name)
}

# Every time point's bin (by number from the start of the corpus) and a
# function giving bins' limits as plain numbers in user units; only the
# bins in use are ever built, however narrow they are.
prevalence_bins <- function(scale, u, by) {
  if (is.null(by)) by <- default_bin_width(scale)
  if (is.character(by)) {
    unit <- calendar_unit(scale, by, max_calendar_bins)
    time <- number_to_time(scale, c(scale$lo, scale$hi, u))
    f <- tryCatch(cut(time, breaks = unit), error = function(e) {
      qm_abort(sprintf("`by` = \"%s\" is not a calendar unit for %s time stamps.",
                       by, scale$type))
    })
    starts <- if (scale$type == "Date") as.Date(levels(f)) else
      as.POSIXct(levels(f), tz = if (is.null(scale$tz)) "" else scale$tz)
    after <- seq(starts[length(starts)], by = unit, length.out = 2)[2]
    edges <- as.numeric(c(starts, after))
    return(list(bin = as.integer(f)[-(1:2)],
                start = function(b) edges[b], end = function(b) edges[b + 1]))
  }
  check_number(by, "by", lower = 0, strict = TRUE)
  origin <- floor(scale$lo / by) * by
  n_bins <- floor((scale$hi - origin) / by) + 1
  if (!is.finite(origin) || !is.finite(n_bins)) {
    qm_abort(sprintf(paste0("`by` = %s is too small for the span of the ",
                            "time stamps."), format(by)))
  }
  bin <- pmin(pmax(floor((u - origin) / by) + 1, 1), n_bins)
  list(bin = bin, start = function(b) origin + (b - 1) * by,
       end = function(b) origin + b * by)
}

# The default bandwidth of the smoothed form, and the user's checked: a
# positive number in the units of the stamps (days for Date, seconds for
# POSIXct), or a difftime.
check_bandwidth <- function(bandwidth, fit) {
  scale <- fit$time_scale
  if (is.null(bandwidth)) return(default_bandwidth(fit))
  if (inherits(bandwidth, "difftime") && scale$type != "numeric") {
    bandwidth <- as.numeric(bandwidth, units = if (scale$type == "Date")
      "days" else "secs")
  }
  check_number(bandwidth, "bandwidth", lower = 0, strict = TRUE)
  bandwidth
}

# A share of the span (see `smooth_bandwidth`), and never less than the
# finest step between two distinct time stamps.
default_bandwidth <- function(fit) {
  scale <- fit$time_scale
  max(smooth_bandwidth * (scale$hi - scale$lo),
      time_resolution(fit) / unit_jacobian(scale))
}

# The default bandwidth as a share of the span. On the bundled corpus the
# cross-validated error grows with the bandwidth from the resolution of the
# stamps on; 1% (2.3 years) is within half a percent of the best log-loss
# and still smooths over a dozen stamps (bench/prevalence.md).
smooth_bandwidth <- 0.01

# About twenty bins: a round number of units for numbers, a calendar unit
# for dates.
default_bin_width <- function(scale) {
  span <- scale$hi - scale$lo
  if (scale$type == "numeric") {
    return(diff(pretty(c(scale$lo, scale$hi), n = 20))[1])
  }
  days <- if (scale$type == "Date") span else span / 86400
  units <- c("10 years" = 3652.5, "5 years" = 1826, "2 years" = 730.5,
             year = 365.25, quarter = 91.3, month = 30.4, week = 7, day = 1)
  pick <- units[units <= days / 12]
  if (length(pick) > 0) return(names(pick)[1])
  if (scale$type == "Date") return(1)
  hours <- c(hour = 3600, min = 60, sec = 1)
  names(hours)[hours <= span / 12][1]
}

# The prevalence table, with each topic's label, for the plots: by default
# the nine topics with the largest share, in print order. `chains` are
# further fits of x's corpus, `arg` the name of x in the plot's call.
prevalence_for_plot <- function(x, by, level, topics, n_terms, smooth,
                                bandwidth, chains, group, arg) {
  check_count(n_terms, "n_terms")
  fits <- x
  if (!is.null(chains)) {
    if (inherits(chains, "qm_model")) chains <- list(chains)
    check_fit_list(chains, "chains", min = 1)
    fits <- check_chains(c(list(x), chains), "chains", label = function(i) {
      if (i == 1) sprintf("`%s`", arg) else sprintf("`chains[[%d]]`", i - 1)
    })
  }
  tt <- qm_topic_time(x, n_terms)
  if (is.null(topics)) {
    topics <- order(-tt$share)[seq_len(min(9, nrow(tt)))]
  }
  topics <- check_topics(topics, nrow(tt))
  ordered <- topic_order(tt)
  topics <- ordered[ordered %in% topics]
  d <- as.data.frame(qm_prevalence(fits, by = by, level = level,
                                   topics = topics, smooth = smooth,
                                   bandwidth = bandwidth, group = group))
  labels <- sprintf("%d: %s", tt$topic, tt$label)
  d$label <- factor(labels[d$topic], levels = labels[topics])
  d
}

plot_prevalence <- function(x, by = NULL, level = 0.95, topics = NULL,
                            smooth = FALSE, bandwidth = NULL, chains = NULL,
                            group = NULL, n_terms = 3, col = "steelblue",
                            main = "Share of the text over time",
                            xlab = NULL, ylab = "share of tokens (%)",
                            xlim = NULL, ...) {
  scale <- x$time_scale
  window <- check_xlim(xlim, scale)
  d <- prevalence_for_plot(x, by, level, topics, n_terms, smooth, bandwidth,
                           chains, group, "x")
  panels <- levels(d$label)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  has_main <- !is.null(main) && length(main) > 0 && any(nzchar(main))
  graphics::par(mfrow = grDevices::n2mfrow(length(panels)),
                mar = c(2.5, 3, 1.8, 0.5), oma = c(if (is.null(xlab)) 0 else 1.5,
                                                   1.5, if (has_main) 2 else 0,
                                                   0),
                mgp = c(2, 0.6, 0))
  band <- grDevices::adjustcolor(col, alpha.f = 0.3)
  for (p in panels) {
    s <- d[d$label == p, ]
    t <- as.numeric(s$time)
    graphics::plot.new()
    graphics::plot.window(xlim = window, ylim = c(0, 100 * max(s$upper)),
                          ...)
    graphics::polygon(c(t, rev(t)), 100 * c(s$lower, rev(s$upper)),
                      col = band, border = NA)
    graphics::lines(t, 100 * s$prevalence, col = col, lwd = 1.5)
    grid <- seq(window[1], window[2], length.out = 2)
    time_axis(scale, grid, side = 1)
    graphics::axis(2, las = 1, cex.axis = 0.8)
    graphics::box(col = "grey60")
    graphics::title(main = p, cex.main = 0.85, font.main = 1, line = 0.5)
  }
  if (has_main) graphics::mtext(main, side = 3, outer = TRUE, line = 0.5,
                                font = 2)
  if (!is.null(ylab)) graphics::mtext(ylab, side = 2, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  if (!is.null(xlab)) graphics::mtext(xlab, side = 1, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  invisible(x)
}
