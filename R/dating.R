#' Date undated documents
#'
#' Estimates when documents were written from the topics they are about, as
#' a posterior distribution over the corpus' time span, and reports its
#' median and a central interval.
#'
#' @inheritParams qm_params
#' @param newdata New documents in any format [qm_fit()] accepts, folded in
#'   without time stamps by [predict()][predict.qm_model]. Leave it out to
#'   date the training documents by their fitted proportions.
#' @param proportions Instead of `newdata`, a documents x topics matrix of
#'   topic proportions (as returned by [predict()][predict.qm_model]).
#' @param n_iter,burnin,thin,chains Fold-in of `newdata`: the number of
#'   sweeps, the first sweeps left out of the mean proportions, the thinning
#'   of the rest and the number of chains, as in
#'   [predict()][predict.qm_model].
#' @param n_grid Number of equal cells into which the time span is cut; the
#'   estimate and the interval are exact up to 1/`n_grid` of the span.
#' @param level Probability of the central interval, between 0 and 1.
#' @param group Optional: one value per document; documents with the same
#'   value are known to share one time stamp (paragraphs of one letter or
#'   speech) and are dated together (see Details). The result then has one
#'   row per group, in order of first appearance.
#' @param object Deprecated name of `fit`.
#' @param evidence How many tokens' worth of evidence about the date a
#'   document's topic shares carry (see Details). By default
#'   `(n_d / 5)^(1/4)` for a document of `n_d` tokens (for `proportions`
#'   without documents, `n_d` is the median length of the training
#'   documents).
#' @return A data frame with one row per document (or group): `document`,
#'   `time` (the posterior median), `lower` and `upper` (the central
#'   interval at `level`), `mean` and `sd` of the posterior, in the units of
#'   the model's time stamps (`sd` in years for numeric years, in days for
#'   `Date`, in seconds for `POSIXct`). `time`, `lower` and `upper` always
#'   lie within the span of the training time stamps.
#'
#' @details The estimator inverts [qm_prevalence()]. Let `pi_k(t)` be topic
#'   k's share of the training tokens written at time `t`, estimated from
#'   the fitted topic counts of the training documents on `n_grid` cells of
#'   the span and smoothed with a Gaussian kernel (standard deviation 2%
#'   of the span, at least the resolution of the time stamps). If a
#'   document's tokens took their topics from the mix of their time, a
#'   document written at `t` with topic shares `theta` would have the
#'   log-likelihood `n * sum_k theta_k log pi_k(t)`. The posterior over the
#'   span (flat prior) is therefore taken as
#'
#'   `log p(t | d) = m * sum_k theta_k log h_k(t) + const`, with
#'   `h_k(t) = (1 - eps) pi_k(t) + eps / K`,
#'
#'   and summarised by its median and central interval. `eps = 0.05` (a
#'   small chance that a token's topic says nothing about its date) keeps a
#'   topic that is absent at some time from ruling that time out.
#'
#'   Why this and not the topics' Beta densities: the mode of the mixture
#'   `sum_k theta_k f_k(t)` of the Beta densities, the estimate used
#'   before, is won by any topic narrow in time (a density of hundreds at
#'   one year), so a few percent of a document's tokens on such a spike
#'   dated it to the spike. Here each topic counts in proportion to its
#'   share of the document, and its weight at any time is bounded, so a
#'   topic with a few percent of a document moves the estimate little. The
#'   shares over time also keep what a Beta curve loses: a theme that comes
#'   back, and how much of each period's text it holds. On the bundled
#'   corpus with whole addresses held out this halves the dating error of
#'   the Beta mixture at the default `time_weight` (bench/dating.md in the
#'   package's source). The median is used because it is stable where the
#'   posterior has two modes; the central interval because it is defined
#'   for any shape.
#'
#'   `m` would be the document's length if its tokens' topics were
#'   independent given the date. They are not, so that would give far too
#'   narrow intervals. The default `(n_d / 5)^(1/4)` was chosen, for the
#'   proportions of [predict()][predict.qm_model]'s default fold-in, so
#'   that the intervals hold held-out time stamps at about their nominal
#'   rate for paragraphs (median 26 tokens, m = 1.5) and whole addresses
#'   (2,200 tokens, m = 4.6) of the bundled corpus and for blog posts (159
#'   tokens, m = 2.4) of a second corpus, measured with whole addresses
#'   held out: on a fit not used in the choice the 90% intervals held
#'   0.90, 0.92 and 0.93 of the true dates and the 50% intervals 0.55,
#'   0.63 and 0.53 (bench/dating.md). The rule before, `(n_d / 30)^(1/3)`,
#'   set on single-state proportions, gave the paragraphs' 90% intervals
#'   more than twice the width (145 against 65 years) for a coverage of
#'   0.96. Proportions estimated otherwise (a single fold-in state) are
#'   noisier and may need a smaller `evidence`. The interval reflects the
#'   uncertainty of the date given the document's topic shares, not that
#'   of the fitted topics themselves.
#'
#'   With `group`, documents given as `newdata` are folded in as one
#'   document per group, all of its tokens together, so the date does not
#'   depend on how a text was cut into parts: on the bundled corpus an
#'   address dated from its paragraphs this way differs from the address
#'   dated whole by 0.5 years on average, the fold-in's own noise. Dating
#'   the paragraphs one by one and pooling them errs as little (4.4 against
#'   4.6 years) but lands 2.4 years from the whole-address date, because
#'   paragraphs folded in alone take other topics than the address does.
#'   For `proportions`, which hold no counts, a group's proportions are
#'   averaged with the documents' lengths as weights (the median training
#'   length when there are no documents) and the group's evidence is that
#'   of its total length; multiplying the documents' posteriors instead
#'   counted the evidence once per document and gave intervals that held
#'   fewer than half of the true dates (bench/dating.md).
#'
#'   The documents are processed in blocks, so the memory used does not
#'   grow with the number of documents beyond the result itself.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' train <- which(keep)[c(TRUE, FALSE)]
#' test <- which(keep)[c(FALSE, TRUE)][1:5]
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' qm_predict_time(fit, sotu_dtm[test, ])
#' @export
qm_predict_time <- function(fit, newdata = NULL, proportions = NULL,
                            n_iter = 100, n_grid = 512, level = 0.9,
                            group = NULL, evidence = NULL,
                            burnin = n_iter %/% 2, thin = 1, chains = 4,
                            object) {
  take_renamed_args("qm_predict_time()", c(object = "fit"))
  check_model(fit, "fit")
  check_number(n_grid, "n_grid", lower = 2, whole = TRUE, upper = 4096)
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be less than 1.")
  if (!is.null(evidence)) check_number(evidence, "evidence", lower = 0)
  if (!is.null(newdata) && !is.null(proportions)) {
    qm_abort("Give either `newdata` or `proportions`, not both.")
  }
  lengths <- NULL
  if (!is.null(newdata)) {
    estimator <- foldin_mean(n_iter, burnin, thin, chains)
    counts <- align_counts(fit, newdata)
    if (!is.null(group)) {
      # A group is folded in as one document: all of its text.
      check_group(group, nrow(counts))
      g <- factor(group, levels = unique(group))
      counts <- Matrix::fac2sparse(g) %*% counts
      rownames(counts) <- levels(g)
      group <- NULL
    }
    lengths <- Matrix::rowSums(counts)
    proportions <- fold_in(fit, counts, rep(NA_real_, nrow(counts)),
                           estimator)
  } else if (is.null(proportions)) {
    proportions <- fit$theta
    lengths <- fit$doc_lengths
  } else {
    check_proportions(proportions, fit$k)
  }
  docs <- rownames(proportions)
  if (is.null(docs)) docs <- document_names(proportions)
  if (!is.null(group)) check_group(group, nrow(proportions))
  # Undated proportions: documents as long as the typical training one.
  if (is.null(lengths)) {
    lengths <- rep(stats::median(fit$doc_lengths), nrow(proportions))
  }
  if (!is.null(group)) {
    merged <- merge_groups(proportions, lengths, group)
    proportions <- merged$proportions
    lengths <- merged$lengths
    docs <- rownames(proportions)
  }
  m <- dating_evidence(fit, lengths, nrow(proportions), evidence)
  post <- date_documents(fit, proportions, m, as.integer(n_grid), level)
  scale <- fit$time_scale
  ids <- docs
  data.frame(document = ids,
             time = unit_to_time(scale, post$median),
             lower = unit_to_time(scale, post$lower),
             upper = unit_to_time(scale, post$upper),
             mean = unit_to_time(scale, post$mean),
             sd = post$sd / unit_jacobian(scale),
             stringsAsFactors = FALSE, row.names = NULL)
}

# How many tokens' worth of evidence a document of n_d tokens carries:
# (n_d / 5)^(1/4), chosen so that the intervals of the averaged fold-in
# hold held-out time stamps at about their nominal rate for paragraphs and
# whole speeches alike (see bench/dating.md). Its topic shares are
# estimated from all n_d tokens, but tokens are far from independent given
# the time, so the evidence grows much more slowly than the length.
dating_evidence <- function(object, lengths, n_docs, evidence) {
  if (!is.null(evidence)) return(rep(as.double(evidence), n_docs))
  (pmax(as.double(lengths), 1) / 5)^(1 / 4)
}

# Chance that a token's topic says nothing about the date; bounds how hard a
# topic can pull a document it barely takes part in.
dating_eps <- 0.05

# Each topic's share of the training tokens over time, on the cells of the
# span, smoothed with a Gaussian kernel: log of the robust shares, topics x
# cells.
dating_profile <- function(object, n_grid) {
  scale <- object$time_scale
  lo <- scale$margin
  width <- (1 - 2 * lo) / n_grid
  centre <- lo + (seq_len(n_grid) - 0.5) * width
  unit <- time_to_unit(scale, object$time)
  cell <- pmin(pmax(floor((unit - lo) / width) + 1, 1), n_grid)
  docs <- length(cell)
  to_cell <- Matrix::sparseMatrix(i = seq_len(docs), j = cell, x = 1,
                                  dims = c(docs, n_grid))
  counts <- as.matrix(object$ndk %*% to_cell)
  bandwidth <- max(time_resolution(object), dating_bandwidth * (1 - 2 * lo))
  kernel <- stats::dnorm(outer(centre, centre, "-") / bandwidth)
  smooth <- counts %*% kernel
  total <- colSums(smooth)
  k <- nrow(counts)
  share <- sweep(smooth, 2, pmax(total, .Machine$double.xmin), "/")
  # Where the corpus has no text, nothing speaks for or against a topic.
  share[, total <= 0] <- 1 / k
  list(centre = centre, width = width,
       log_h = log((1 - dating_eps) * share + dating_eps / k))
}

# Standard deviation of the smoothing kernel, as a share of the span.
dating_bandwidth <- 0.02

# Posterior summaries on (0, 1) for the rows of `proportions`, computed in
# blocks of documents so that only one block's posterior grid is held at a
# time.
date_documents <- function(object, proportions, evidence, n_grid, level,
                           block = 2048L) {
  grid <- dating_profile(object, n_grid)
  n <- nrow(proportions)
  out <- list(median = numeric(n), lower = numeric(n), upper = numeric(n),
              mean = numeric(n), sd = numeric(n))
  for (start in seq(1, n, by = block)[n > 0]) {
    rows <- start:min(n, start + block - 1)
    lp <- (proportions[rows, , drop = FALSE] * evidence[rows]) %*% grid$log_h
    s <- posterior_summary(lp, grid$centre, grid$width, level)
    for (nm in names(out)) out[[nm]][rows] <- s[[nm]]
  }
  out
}

# Documents known to share a time stamp, merged into one document each:
# proportions averaged with the documents' lengths as weights (equal
# weights for a group of empty documents), lengths added.
merge_groups <- function(proportions, lengths, group) {
  g <- factor(group, levels = unique(group))
  w <- pmax(as.double(lengths), 0)
  w_sum <- as.vector(rowsum(w, g, reorder = TRUE))
  empty <- w_sum == 0
  if (any(empty)) {
    w[as.integer(g) %in% which(empty)] <- 1
    w_sum <- as.vector(rowsum(w, g, reorder = TRUE))
  }
  p <- rowsum(proportions * w, g, reorder = TRUE) / w_sum
  rownames(p) <- levels(g)
  list(proportions = p,
       lengths = as.vector(rowsum(as.double(lengths), g, reorder = TRUE)))
}

# Median, central interval, mean and sd of posteriors given as rows of log
# cell masses (up to a constant) on equal cells with the given centres.
posterior_summary <- function(lp, centre, width, level) {
  n <- nrow(lp)
  top <- lp[cbind(seq_len(n), max.col(lp, ties.method = "first"))]
  p <- exp(lp - top)
  p <- p / rowSums(p)
  cum <- p
  for (j in seq_len(ncol(p))[-1]) cum[, j] <- cum[, j - 1] + p[, j]
  q <- function(prob) {
    j <- pmin(rowSums(cum < prob) + 1L, ncol(p))
    idx <- cbind(seq_len(n), j)
    before <- cum[idx] - p[idx]
    frac <- pmin(pmax((prob - before) / pmax(p[idx], 1e-300), 0), 1)
    centre[j] - width / 2 + frac * width
  }
  tail <- (1 - level) / 2
  mean <- as.vector(p %*% centre)
  # Within-cell spread of a uniform cell added to the spread of the centres.
  var <- as.vector(p %*% centre^2) - mean^2 + width^2 / 12
  list(median = q(0.5), lower = q(tail), upper = q(1 - tail), mean = mean,
       sd = sqrt(pmax(var, 0)))
}
