#' Match the topics of two fits
#'
#' Topic numbers are arbitrary: the same theme is topic 3 with one seed and
#' topic 11 with another. `qm_align()` pairs the topics of two fits one to
#' one so that the summed similarity of their word distributions is as large
#' as possible (the linear assignment problem, solved exactly by
#' [clue::solve_LSAP()]).
#'
#' @param fit_a,fit_b Models fitted by [qm_fit()]. Their vocabularies are
#'   matched by name; a term only one of them knows has probability 0 in the
#'   other.
#' @param similarity How the word distributions of two topics are compared:
#'   `"cosine"` (the cosine of the two probability vectors) or
#'   `"hellinger"` (one minus their Hellinger distance). Both lie in
#'   \[0, 1\], 1 for identical distributions.
#'
#' @return A data frame with one row per topic of `fit_a`: `topic_a`,
#'   `topic_b` (its partner in `fit_b`; `NA` when `fit_b` has fewer topics
#'   and this one is left over), `similarity`, and the top three terms of
#'   each, `label_a` and `label_b`. The attribute `"similarity"` holds the
#'   whole K_a x K_b similarity matrix.
#' @seealso [qm_stability()] to summarise many fits.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' a <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4, n_iter = 30,
#'             verbose = FALSE)
#' set.seed(2)
#' b <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4, n_iter = 30,
#'             verbose = FALSE)
#' qm_align(a, b)
#' @export
qm_align <- function(fit_a, fit_b, similarity = c("cosine", "hellinger")) {
  check_model(fit_a, "fit_a")
  check_model(fit_b, "fit_b")
  similarity <- match.arg(similarity)
  need_clue()
  sim <- topic_similarity(fit_a, fit_b, similarity)
  partner <- assign_topics(sim)
  matched <- !is.na(partner)
  sims <- rep(NA_real_, nrow(sim))
  sims[matched] <- sim[cbind(which(matched), partner[matched])]
  label_b <- unname(topic_labels(fit_b, 3))
  structure(data.frame(
    topic_a = seq_len(nrow(sim)),
    topic_b = partner,
    similarity = sims,
    label_a = unname(topic_labels(fit_a, 3)),
    label_b = label_b[partner],
    stringsAsFactors = FALSE
  ), similarity = sim)
}

#' How reliably each topic reappears across fits
#'
#' Aligns a reference fit with every other fit of a list ([qm_align()]) and
#' summarises, per topic of the reference, how similar its partners are.
#'
#' @param fits A list of at least two models fitted by [qm_fit()], normally
#'   of the same corpus with different seeds.
#' @param reference Which fit of `fits` the topics are those of.
#' @param threshold Similarity at or above which a partner counts as the
#'   same topic, for the `recurrence` column.
#' @inheritParams qm_align
#'
#' @return A data frame with one row per topic of the reference fit:
#'   `topic`, `label` (top three terms), `stability` (the mean similarity of
#'   its partners in the other fits), `min_similarity` (the least similar
#'   partner) and `recurrence` (the share of the other fits in which the
#'   partner's similarity reaches `threshold`). The attribute `"partners"`
#'   holds the matrix of partner topics (topics x other fits).
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' fits <- lapply(1:3, function(s) {
#'   set.seed(s)
#'   qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4, n_iter = 30,
#'          verbose = FALSE)
#' })
#' qm_stability(fits)
#' @export
qm_stability <- function(fits, reference = 1, threshold = 0.8,
                         similarity = c("cosine", "hellinger")) {
  check_fit_list(fits, "fits", min = 2)
  check_count(reference, "reference", lower = 1)
  if (reference > length(fits)) {
    qm_abort(sprintf("`reference` must be between 1 and %d, not %d.",
                     length(fits), as.integer(reference)))
  }
  check_number(threshold, "threshold", lower = 0, upper = 1)
  similarity <- match.arg(similarity)
  need_clue()
  ref <- fits[[reference]]
  others <- fits[-reference]
  aligned <- lapply(others, function(f) {
    assignment <- qm_align(ref, f, similarity)
    # A topic left without partner (the other fit has fewer topics) has
    # found no counterpart: similarity 0.
    sim <- assignment$similarity
    sim[is.na(sim)] <- 0
    list(sim = sim, partner = assignment$topic_b)
  })
  sims <- vapply(aligned, `[[`, numeric(ref$k), "sim")
  sims <- matrix(sims, nrow = ref$k)
  partners <- vapply(aligned, `[[`, integer(ref$k), "partner")
  partners <- matrix(partners, nrow = ref$k)
  structure(data.frame(
    topic = seq_len(ref$k),
    label = unname(topic_labels(ref, 3)),
    stability = rowMeans(sims),
    min_similarity = apply(sims, 1, min),
    recurrence = rowMeans(sims >= threshold),
    stringsAsFactors = FALSE
  ), partners = partners)
}

need_clue <- function() need_package("clue", "Matching topics")

# K_a x K_b similarity of the topics' word distributions over the union of
# the two vocabularies.
topic_similarity <- function(fit_a, fit_b, similarity) {
  vocab <- union(fit_a$vocab, fit_b$vocab)
  pa <- widen_phi(fit_a, vocab)
  pb <- widen_phi(fit_b, vocab)
  sim <- switch(similarity,
    cosine = {
      num <- tcrossprod(pa, pb)
      num / outer(sqrt(rowSums(pa^2)), sqrt(rowSums(pb^2)))
    },
    hellinger = {
      # Differences rather than 1 - Bhattacharyya, which loses half the
      # digits near identity.
      ra <- sqrt(pa)
      rb <- sqrt(pb)
      d <- vapply(seq_len(nrow(ra)), function(i) {
        sqrt(0.5 * rowSums((rb - rep(ra[i, ], each = nrow(rb)))^2))
      }, numeric(nrow(rb)))
      1 - t(matrix(d, nrow = nrow(rb)))
    })
  sim <- pmin(pmax(sim, 0), 1)
  dimnames(sim) <- list(rownames(fit_a$phi), rownames(fit_b$phi))
  sim
}

widen_phi <- function(fit, vocab) {
  if (identical(fit$vocab, vocab)) return(unclass(fit$phi))
  out <- matrix(0, fit$k, length(vocab))
  out[, match(fit$vocab, vocab)] <- fit$phi
  out
}

# Partner in the columns for every row (NA for rows left over), maximising
# the summed similarity.
assign_topics <- function(sim) {
  if (nrow(sim) <= ncol(sim)) {
    return(as.integer(clue::solve_LSAP(sim, maximum = TRUE)))
  }
  by_col <- as.integer(clue::solve_LSAP(t(sim), maximum = TRUE))
  partner <- rep(NA_integer_, nrow(sim))
  partner[by_col] <- seq_len(ncol(sim))
  partner
}
