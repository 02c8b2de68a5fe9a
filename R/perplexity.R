#' Held-out perplexity by document completion
#'
#' Measures how well a fitted model predicts documents it has not seen: half
#' of each new document's tokens are folded in to learn its topic
#' proportions, and the other half are scored against the fixed topics.
#' Lower is better; compare values only between models scored on the same
#' documents.
#'
#' @inheritParams qm_params
#' @param newdata Held-out documents in any format [qm_fit()] accepts. They
#'   should not be in the training corpus, and for an honest figure whole
#'   units (for example whole speeches, not paragraphs of speeches also in
#'   training) should be held out. Terms the model does not know are dropped
#'   (a message gives the count): they can be neither folded in nor scored.
#' @param time Optional time stamps of the held-out documents, in the units
#'   of the model's time stamps (`NA` for undated). When given, the fold-in
#'   of the first half uses them as [predict()][predict.qm_model] does.
#' @param n_iter Number of fold-in sweeps for the first halves.
#' @param covariates For a model fitted with `prevalence`: the held-out
#'   documents' covariates, as in [predict.qm_model()]; without them they
#'   are scored under the fit's average document prior (a message says so).
#' @param chains For a fit of several chains (`qm_fit(chains = n)`):
#'   `"average"` (the default) scores the new text by all the chains
#'   together, each token's probability the mean over chains of
#'   `sum_k theta_dk phi_kw`, every chain folding in the same observed
#'   halves itself; `"model"` scores it by the set's model alone (see
#'   [qm_chains]). On units held out of 24 sets of four chains (inaugural
#'   paragraphs, Friends episodes, Taylor Swift's songs) the average scored
#'   below the best of the four chains in every set, by a median of 3.1 %
#'   (0.8 % to 5.3 %, by a posterior-mean fold-in; bench: CHN-07), where
#'   the set's model was a median 0.00 % above it. The average also
#'   averages the chains' fold-in states, so by this function's one state
#'   a chain it gained more (a median 7.6 %), and a set's figure is not
#'   comparable with one chain's: compare sets with sets, or use
#'   `"model"`. Ignored for a fit of one chain.
#' @param threads Number of threads of the fold-in, by default the model's;
#'   see [predict.qm_model()].
#'
#' @return A single number of class `qm_perplexity` (printed as one line),
#'   `exp(-L / N)`, where `L` is the summed log
#'   probability of the scored tokens and `N` their number. The attribute
#'   `"documents"` holds a data frame with one row per held-out document:
#'   `document`, `observed` (tokens folded in), `scored` (tokens scored) and
#'   `loglik` (their log probability); documents with fewer than two known
#'   tokens are skipped (`scored` 0, `loglik` `NA`). Scored by the average
#'   of several chains, the attribute `"chains"` holds each chain's own
#'   perplexity on the same halves.
#'
#' @details The estimator, exactly:
#'   1. Each document's known tokens are laid out in vocabulary order (as
#'      [qm_fit()] lays them out) and put in a random order by one call of
#'      `sample.int(n_d)` per document, documents in the order given.
#'   2. The first `floor(n_d / 2)` tokens of that order are the observed
#'      half, the remaining `ceiling(n_d / 2)` the scored half.
#'   3. The observed halves are folded in with [predict()][predict.qm_model]'s
#'      sampler (`n_iter` sweeps, with `time` when given), and each
#'      document's topic proportions are taken from the final state,
#'      `theta_dk = (n_dk + alpha) / (n_obs + K alpha)`.
#'   4. Each scored token `w` of document `d` has probability
#'      `sum_k theta_dk phi_kw` with the model's `phi`; its time stamp does
#'      not enter the score. By the average of several chains, step 3 is
#'      run for each chain in turn (chain 1 first) on the same halves, and
#'      the probability is the mean of the chains' `sum_k theta_dk phi_kw`.
#'
#'   All random numbers come from R's generator, so the split and the
#'   fold-in are reproducible under [set.seed()].
#'
#' @references Wallach, H. M., Murray, I., Salakhutdinov, R. and Mimno, D.
#'   (2009). Evaluation methods for topic models. *ICML '09*, 1105-1112.
#' @seealso [qm_search()], which holds out whole documents and compares
#'   models by this figure.
#' @examples
#' keep <- which(sotu_docs$year %in% seq(1900, 1918, by = 2))
#' test <- keep[sotu_docs$address[keep] %% 5 == 0]
#' train <- setdiff(keep, test)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 4,
#'               verbose = FALSE)
#' qm_perplexity(fit, sotu_dtm[test, ], n_iter = 20)
#' @export
qm_perplexity <- function(fit, newdata, time = NULL, n_iter = 100, ...,
                          covariates = NULL, threads = NULL,
                          chains = c("average", "model")) {
  check_model(fit, "fit")
  chains <- check_choice(chains, c("average", "model"), "chains")
  if (missing(newdata)) {
    qm_abort("`newdata` is required: the held-out documents to score.")
  }
  estimator <- foldin_final(n_iter, threads)
  counts <- align_counts(fit, newdata)
  if (nrow(counts) == 0) {
    qm_abort("`newdata` holds no documents to score.")
  }
  unit_time <- new_unit_time(fit, match_time(newdata, time, counts,
                                             corpus = "newdata"),
                             nrow(counts))
  doc_alpha <- new_doc_alpha(fit, newdata, covariates, nrow(counts),
                             "covariates")
  average <- chains == "average" && length(fit$chains) > 1
  out <- completion_perplexity(fit, counts, unit_time, estimator,
                               doc_alpha = doc_alpha,
                               score = if (average) chains_score else
                                 model_score)
  if (!average && length(fit$chains) > 1) attr(out, "scored_by") <- "model"
  out
}

# Document completion on counts already over the model's vocabulary.
# `estimator` is foldin_final() (see fold_in() for why). `score` gives the
# summed log probability of each document's scored half.
completion_perplexity <- function(fit, counts, unit_time, estimator,
                                  halves = split_halves(counts),
                                  doc_alpha = NULL, score = model_score) {
  docs <- document_names(counts)
  scored_n <- Matrix::rowSums(halves$scored)
  use <- which(Matrix::rowSums(halves$observed) >= 1 & scored_n >= 1)
  loglik <- rep(NA_real_, nrow(counts))
  each <- NULL
  if (length(use) > 0) {
    ll <- score(fit, halves$observed[use, , drop = FALSE],
                halves$scored[use, , drop = FALSE], unit_time[use],
                estimator, doc_alpha, use)
    each <- attr(ll, "chains")
    loglik[use] <- as.vector(ll)
  }
  details <- data.frame(document = docs,
                        observed = as.integer(Matrix::rowSums(halves$observed)),
                        scored = ifelse(seq_along(docs) %in% use,
                                        as.integer(scored_n), 0L),
                        loglik = loglik, stringsAsFactors = FALSE)
  n_scored <- sum(details$scored)
  value <- if (n_scored > 0) exp(-sum(loglik[use]) / n_scored) else NA_real_
  if (n_scored == 0) {
    warning("No held-out document has two or more known tokens to score.")
  }
  structure(value, documents = details, chains = each,
            class = "qm_perplexity")
}

# The scored halves under one model, folded in on the observed halves.
model_score <- function(fit, observed, scored, unit_time, estimator,
                        doc_alpha, use) {
  theta <- fold_in(fit, observed, unit_time, estimator,
                   if (!is.null(doc_alpha)) doc_alpha[use, , drop = FALSE])
  score_tokens(theta, fit$phi, scored)
}

# The scored halves under a set of chains together: every chain folds in
# the same observed halves itself (one after another, from the stream that
# follows the split), and a token's probability is the mean over chains of
# sum_k theta_dk phi_kw. Averaging probabilities needs no matching of
# topics, and on held-out text it scored below the best chain of every set
# measured (bench/chains/ensemble.md). Each chain's own perplexity on the
# same halves comes with it.
chains_score <- function(fit, observed, scored, unit_time, estimator,
                         doc_alpha, use) {
  n_chains <- length(fit$chains)
  each <- numeric(n_chains)
  p <- 0
  for (i in seq_len(n_chains)) {
    m <- fit$chains[[i]]
    alpha <- if (!is.null(doc_alpha)) {
      covariate_alpha(attr(doc_alpha, "design"),
                      m$covariates$lambda)[use, , drop = FALSE]
    }
    theta <- fold_in(m, observed, unit_time, estimator, alpha)
    cells <- token_probs(theta, m$phi, scored)
    each[i] <- exp(-sum(cells$x * log(cells$p)) / sum(cells$x))
    p <- p + cells$p
  }
  cells$p <- p / n_chains
  structure(cell_loglik(cells, nrow(scored)), chains = each)
}

#' @export
print.qm_perplexity <- function(x, ...) {
  docs <- attr(x, "documents")
  each <- attr(x, "chains")
  by <- if (length(each)) {
    sprintf(" (the %d chains' average; each chain alone: attr(, \"chains\"))",
            length(each))
  } else if (identical(attr(x, "scored_by"), "model")) {
    " (the set's model alone)"
  } else ""
  cat(sprintf(paste0("Held-out perplexity %s%s: %d of %d documents scored, ",
                     "%s tokens (per document: attr(, \"documents\"))\n"),
              format(signif(as.numeric(x), 6)), by, sum(docs$scored > 0),
              nrow(docs), format(sum(docs$scored), big.mark = ",")))
  invisible(x)
}

# Splits every document's tokens at random into an observed first half
# (floor(n/2) tokens) and a scored second half, as two count matrices.
split_halves <- function(counts) {
  tokens <- expand_tokens(counts)
  lengths <- tokens$lengths
  first <- vector("list", length(lengths))
  for (d in seq_along(lengths)) {
    n <- lengths[d]
    if (n == 0) next
    shuffled <- sample.int(n)
    flag <- logical(n)
    flag[shuffled[seq_len(n %/% 2)]] <- TRUE
    first[[d]] <- flag
  }
  in_first <- unlist(first, use.names = FALSE)
  if (is.null(in_first)) in_first <- logical()
  doc <- rep.int(seq_along(lengths), lengths)
  dims <- dim(counts)
  dn <- list(document_names(counts), colnames(counts))
  half <- function(keep) {
    Matrix::sparseMatrix(i = doc[keep], j = tokens$words[keep] + 1L,
                         x = 1, dims = dims, dimnames = dn)
  }
  list(observed = half(in_first), scored = half(!in_first))
}

# Log probability of each document's tokens under its topic proportions:
# sum over tokens of log(sum_k theta_dk phi_kw).
score_tokens <- function(theta, phi, counts) {
  cell_loglik(token_probs(theta, phi, counts), nrow(counts))
}

# The probability of every (document, word) cell of `counts` with its
# document `i` and count `x`.
token_probs <- function(theta, phi, counts) {
  trip <- methods::as(counts, "TsparseMatrix")
  i <- trip@i + 1L
  j <- trip@j + 1L
  p <- rowSums(theta[i, , drop = FALSE] * t(phi)[j, , drop = FALSE])
  list(i = i, x = trip@x, p = p)
}

# Each document's summed log probability from its cells.
cell_loglik <- function(cells, n_docs) {
  out <- numeric(n_docs)
  s <- rowsum(cells$x * log(cells$p), cells$i, reorder = TRUE)
  out[as.integer(rownames(s))] <- s[, 1]
  out
}
