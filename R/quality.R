#' Quality of each topic
#'
#' One row per topic with the figures reviewers ask for: how big the topic
#' is, whether its top words occur together in documents (coherence, NPMI),
#' whether they belong to this topic rather than to others (exclusivity),
#' how spread out it is in time, and, given further fits, how reliably it
#' comes back with another seed.
#'
#' @inheritParams qm_params
#' @param x The reference corpus for coherence and NPMI, in any format
#'   [qm_fit()] accepts: normally the training corpus (the fitted model keeps
#'   its counts by topic, not the document-term matrix, so it must be passed
#'   again), or a larger corpus of the same kind. Its terms are matched to
#'   the model's by name. With `NULL`, `coherence` and `npmi` are `NA`.
#' @param n_terms Number of top terms (by probability) each figure is
#'   computed on.
#' @param fits Optional list of further fits of the same corpus (other seeds
#'   or settings); the `stability` column then gives how well each topic of
#'   `fit` reappears in them (see [qm_stability()]).
#' @param frex_weight Weight of exclusivity against frequency in the
#'   exclusivity score (stm's `frexw`).
#' @param n Deprecated name of `n_terms`.
#'
#' @return A data frame (one row per topic): `topic`, `label` (top three
#'   terms), `size` (tokens assigned to the topic in the final state),
#'   `share` (its share of all tokens), `coherence`, `npmi`, `exclusivity`,
#'   `time_sd` (the standard deviation of the topic's time density, in years
#'   for numeric years, days for `Date`, seconds for `POSIXct`), and, when
#'   `fits` is given, `stability`. For a fit of several chains
#'   ([qm_chains]) the figures are the set's model's and the columns
#'   `similarity`, `min_similarity`, `found_in`, `recurs`, `rhat` and `ess`
#'   of `fit$recurrence` follow: how reliably each topic came back in the
#'   chains. `recurs` (the smallest similarity at least 0.8) is the flag to
#'   read; `rhat` and `ess` are kept for comparison and flag nothing.
#'
#' @details With `v_1, ..., v_n` a topic's top terms by probability, `D(v)`
#'   the number of documents of `x` that contain `v`, `D(v, u)` the number
#'   containing both and `M` the number of documents:
#'   \describe{
#'     \item{coherence}{UMass, as published by Mimno et al. (2011):
#'       `sum_{m = 2..n} sum_{l < m} log((D(v_m, v_l) + 1) / D(v_l))`.
#'       Closer to 0 is better; it grows more negative with `n`, so compare
#'       values for the same `n` only. A top term absent from `x` makes
#'       it `NA` (and `npmi` too), with a warning of class
#'       `"quillmere_quality_absent_terms"`. (stm's `semanticCoherence()` adds
#'       0.01 instead of 1 to both counts, so its values differ.)}
#'     \item{npmi}{The mean over the `n (n - 1) / 2` pairs of normalised
#'       pointwise mutual information of document co-occurrence,
#'       `log(P(v, u) / (P(v) P(u))) / -log P(v, u)` with `P(v) = D(v) / M`
#'       and `P(v, u) = D(v, u) / M`; a pair that never co-occurs counts
#'       -1, a pair that always does counts 1. Between -1 and 1; higher is
#'       better.}
#'     \item{exclusivity}{As stm's `exclusivity()`: with `phi` the topics'
#'       word probabilities, `e_kw = phi_kw / sum_j phi_jw` the share of the
#'       term's probability that is this topic's, `E_kw` and `F_kw` the
#'       ranks of `e_kw` and `phi_kw` among the topic's terms divided by the
#'       vocabulary size, and `w = frex_weight`, the sum over the top `n`
#'       terms of `1 / (w / E_kw + (1 - w) / F_kw)`. Between 0 and `n`;
#'       higher is more exclusive.}
#'   }
#'
#' @references Mimno, D., Wallach, H. M., Talley, E., Leenders, M. and
#'   McCallum, A. (2011). Optimizing semantic coherence in topic models.
#'   *EMNLP '11*, 262-272.
#'
#'   Bouma, G. (2009). Normalized (pointwise) mutual information in
#'   collocation extraction. *Proceedings of GSCL*, 31-40.
#'
#'   Roberts, M. E., Stewart, B. M. and Airoldi, E. M. (2016). A model of
#'   text for experimentation in the social sciences. *JASA* 111, 988-1003.
#' @seealso [qm_search()] to compare these figures across k and seeds.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' qm_quality(fit, sotu_dtm[keep, ])
#' @export
qm_quality <- function(fit, x = NULL, n_terms = 10, fits = NULL,
                       frex_weight = 0.7, ..., n) {
  take_renamed_args("qm_quality()", c(n = "n_terms"))
  check_model(fit, "fit")
  check_count(n_terms, "n_terms")
  check_number(frex_weight, "frex_weight", lower = 0, upper = 1)
  if (!is.null(fits)) check_fit_list(fits, "fits", min = 1)
  n <- min(as.integer(n_terms), length(fit$vocab))
  k <- fit$k
  top <- top_term_index(fit$phi, n)
  coherence <- npmi <- rep(NA_real_, k)
  if (!is.null(x)) {
    counts <- align_counts(fit, x, arg = "x")
    if (nrow(counts) == 0) {
      qm_abort("`x` holds no documents to count co-occurrences in.")
    }
    occ <- occurrence_matrix(counts)
    scores <- cooccurrence_scores(occ, top)
    coherence <- scores$coherence
    npmi <- scores$npmi
    warn_absent_top_terms(Matrix::colSums(occ)[top], k, n)
  }
  tt <- qm_topic_time(fit)
  out <- data.frame(
    topic = seq_len(k),
    label = unname(topic_labels(fit, 3)),
    size = unname(as.numeric(fit$nk)),
    share = unname(fit$nk / sum(fit$nk)),
    coherence = coherence,
    npmi = npmi,
    exclusivity = exclusivity_scores(fit$phi, top, frex_weight),
    time_sd = tt$sd,
    stringsAsFactors = FALSE
  )
  if (!is.null(fits)) {
    out$stability <- qm_stability(c(list(fit), fits))$stability
  }
  if (inherits(fit, "qm_chains")) {
    out <- cbind(out, fit$recurrence[, c("similarity", "min_similarity",
                                         "found_in", "recurs", "rhat",
                                         "ess")])
    rownames(out) <- NULL
  }
  out
}

# Indices of each topic's n most probable terms: an n x K matrix, ties in
# vocabulary order as in terms().
top_term_index <- function(phi, n) {
  idx <- vapply(seq_len(nrow(phi)), function(k) {
    order(-phi[k, ], method = "radix")[seq_len(n)]
  }, integer(n))
  matrix(idx, nrow = n)
}

# Documents x terms 0/1 matrix: does the document contain the term.
occurrence_matrix <- function(counts) {
  occ <- methods::as(counts, "CsparseMatrix")
  occ@x[] <- 1
  occ
}

# UMass coherence and mean NPMI of every topic's top terms (columns of
# `top`) from document co-occurrence in `occ`.
cooccurrence_scores <- function(occ, top) {
  m <- nrow(occ)
  k <- ncol(top)
  n <- nrow(top)
  coherence <- npmi <- rep(NA_real_, k)
  for (j in seq_len(k)) {
    sub <- occ[, top[, j], drop = FALSE]
    co <- as.matrix(Matrix::crossprod(sub))
    df <- diag(co)
    if (n < 2) {
      coherence[j] <- 0
      next
    }
    pairs <- which(lower.tri(co), arr.ind = TRUE)
    later <- pairs[, 1]
    earlier <- pairs[, 2]
    both <- co[pairs]
    # A term that `occ` lacks says nothing of how the topic's terms occur
    # together: it is no evidence that a pair never co-occurs.
    if (all(df > 0)) {
      coherence[j] <- sum(log((both + 1) / df[earlier]))
      npmi[j] <- mean(npmi_value(both / m, df[later] / m, df[earlier] / m))
    }
  }
  list(coherence = coherence, npmi = npmi)
}

# Scores left NA because the reference corpus lacks top terms: said, so
# that a corpus of another kind (or another vocabulary) is not taken for
# incoherent topics. `docs`: each top term's documents, terms x topics.
warn_absent_top_terms <- function(docs, k, n) {
  absent <- matrix(docs == 0, nrow = n)
  topics <- which(colSums(absent) > 0)
  if (length(topics) == 0) return(invisible())
  warning(warningCondition(sprintf(paste0(
    "`x` lacks %d of the %d topics' top terms: coherence and npmi are NA ",
    "for %d of the %d topics (%s). `x` should be the training corpus or ",
    "one of its kind, with the same terms."), sum(absent), n * k,
    length(topics), k, number_list(topics)),
    class = "quillmere_quality_absent_terms", call = entry_call()))
  invisible()
}

# "topic 2", "topics 1, 3 and 4", "topics 1, 2, ..., 10 and 5 more".
number_list <- function(x) {
  n <- length(x)
  if (n == 1) return(paste("topic", x))
  if (n > 10) {
    return(sprintf("topics %s and %d more", paste(x[1:10], collapse = ", "),
                   n - 10))
  }
  sprintf("topics %s and %d", paste(x[-n], collapse = ", "), x[n])
}

npmi_value <- function(p_joint, p_a, p_b) {
  out <- rep(-1, length(p_joint))
  seen <- p_joint > 0
  always <- seen & p_joint == 1
  inner <- seen & !always
  out[inner] <- log(p_joint[inner] / (p_a[inner] * p_b[inner])) /
    -log(p_joint[inner])
  out[always] <- 1
  out
}

# stm's exclusivity: the harmonic mean of exclusivity and frequency ranks
# (each scaled to (0, 1]) summed over the topic's top terms.
exclusivity_scores <- function(phi, top, w) {
  v <- ncol(phi)
  share <- sweep(phi, 2, colSums(phi), "/")
  vapply(seq_len(nrow(phi)), function(k) {
    ex <- rank(share[k, ]) / v
    fr <- rank(phi[k, ]) / v
    idx <- top[, k]
    sum(1 / (w / ex[idx] + (1 - w) / fr[idx]))
  }, numeric(1))
}
