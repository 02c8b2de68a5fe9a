# Fold-in: new documents sampled against the model's fixed topics. Every
# R caller goes through fold_in(), with one of two estimators of the
# documents' topic proportions:
# - foldin_mean(): the posterior mean, the mean counts over the kept sweeps
#   (n_iter, n_iter - thin, ..., down to burnin + 1) of `chains` chains run
#   one after the other. predict() and qm_predict_time() use it, and so
#   does qm_search()'s dating error, which is the error of
#   qm_predict_time() on the held-out documents.
# - foldin_final(): the final state of one chain. qm_perplexity() (and so
#   qm_search()'s perplexity column) uses it: document completion scores a
#   model, it does not report a document's proportions; the figures the
#   defaults were chosen by (bench/CLAIMS.md, DAT-01) were measured with it, the
#   noise of one state is the same for every model compared, and it costs a
#   quarter of the mean in every cell of a search.
# On one thread the chains run one after the other on R's generator; on
# more, every chain's documents are cut into blocks sampled side by side,
# each on a stream seeded from R's generator first (the native
# foldin_parallel.h), so that any number of threads above one gives the
# same proportions.

foldin_mean <- function(n_iter, burnin = n_iter %/% 2, thin = 1,
                        chains = 4, threads = NULL) {
  check_count(n_iter, "n_iter")
  check_count(burnin, "burnin", lower = 0)
  check_count(thin, "thin")
  if (burnin >= n_iter) {
    qm_abort(sprintf(paste0("`burnin` (%d) must be less than `n_iter` (%d): ",
                            "the proportions are averaged over the sweeps ",
                            "after it."), as.integer(burnin),
                     as.integer(n_iter)))
  }
  check_count(chains, "chains")
  list(n_iter = as.integer(n_iter), burnin = as.integer(burnin),
       thin = as.integer(thin), chains = as.integer(chains),
       threads = check_foldin_threads(threads))
}

foldin_final <- function(n_iter, threads = NULL) {
  check_count(n_iter, "n_iter")
  list(n_iter = as.integer(n_iter), burnin = NULL,
       threads = check_foldin_threads(threads))
}

# Topic proportions of the documents of `counts` (over the model's
# vocabulary) with time stamps `unit_time` on (0, 1), NA where undated.
# `doc_alpha` (documents x topics, or NULL for the fit's alpha) is each
# document's own prior, from its covariates (new_doc_alpha()).
fold_in <- function(fit, counts, unit_time, estimator, doc_alpha = NULL) {
  if (!is.null(doc_alpha)) fit$doc_alpha <- doc_alpha
  fold_in_tokens(fit, expand_tokens(counts), unit_time, estimator,
                 rownames(counts), foldin_threads(fit, estimator$threads))
}

# The threads of a fold-in: the estimator's, or the model's when it has
# none. Above one the draws are the same on any number of threads, so the
# machine's cores bound them without a message, never below two.
foldin_threads <- function(fit, threads = NULL) {
  if (is.null(threads)) threads <- chain_threads(fit)
  if (threads <= 1L) return(1L)
  max(2L, min(as.integer(threads), machine_cores()))
}

# A user's `threads` for a fold-in: NULL (the model's) or a count.
check_foldin_threads <- function(threads) {
  if (is.null(threads)) return(NULL)
  check_count(threads, "threads")
  as.integer(threads)
}

# The same for documents already in the sampler's layout: `tokens` holds
# `words`, `offsets` and `lengths`. `fit` needs `phi`, `psi`, `alpha` (one,
# or one per topic) and `time_weight`, and under the share time model its
# `time_model` and `share` (the timed documents read its table). The final state is the last sweep of
# the averaging routine, whose draws are the same.
fold_in_tokens <- function(fit, tokens, unit_time, estimator,
                           documents = NULL, threads = 1L) {
  final <- is.null(estimator$burnin)
  n_iter <- estimator$n_iter
  corpus <- list(words = tokens$words, offsets = tokens$offsets,
                 times = as.double(unit_time),
                 time_weights = doc_time_weights(fit$time_weight,
                                                 tokens$lengths))
  topics <- list(phi = unclass(fit$phi), psi = unclass(fit$psi),
                 share_table = share_foldin_table(fit))
  priors <- list(alpha = rep_len(as.double(fit$alpha), nrow(fit$phi)))
  alpha <- fit$alpha
  if (!is.null(fit$doc_alpha)) {
    alpha <- fit$doc_alpha
    priors$doc_alpha <- t(alpha)
  }
  settings <- list(n_iter = n_iter,
                   burnin = if (final) n_iter - 1L else estimator$burnin,
                   thin = if (final) 1L else estimator$thin)
  chains <- if (final) 1L else estimator$chains
  runs <- if (threads > 1L) {
    qm_foldin_threads_cpp(corpus, topics, priors, settings,
                          as.integer(threads), as.integer(chains))
  }
  ndk <- 0
  for (i in seq_len(chains)) {
    out <- if (is.null(runs)) {
      qm_foldin_chain_cpp(corpus, topics, priors, settings)
    } else runs[[i]]
    ndk <- ndk + if (final) out$ndk else out$ndk_mean
  }
  if (!final) ndk <- ndk / chains
  prior_theta(alpha, ndk, tokens$lengths, documents, colnames(fit$theta))
}

# New documents as counts over the model's vocabulary, in its order.
align_counts <- function(fit, newdata, arg = "newdata") {
  counts <- as_counts(newdata, arg, drop_empty_terms = FALSE)$counts
  pos <- match(colnames(counts), fit$vocab)
  known <- !is.na(pos)
  if (any(!known)) {
    unknown_tokens <- sum(counts[, !known, drop = FALSE])
    if (unknown_tokens > 0) {
      message(sprintf(paste0("Dropped %d terms (%.0f tokens) of `%s` that ",
                             "the model does not know."),
                      sum(Matrix::colSums(counts[, !known, drop = FALSE]) > 0),
                      unknown_tokens, arg))
    }
  }
  sub <- methods::as(counts[, known, drop = FALSE], "TsparseMatrix")
  out <- Matrix::sparseMatrix(i = sub@i + 1L, j = pos[known][sub@j + 1L],
                              x = sub@x,
                              dims = c(nrow(counts), length(fit$vocab)),
                              dimnames = list(document_names(counts),
                                              fit$vocab))
  out
}

# Time stamps of new documents on (0, 1), NA where undated.
new_unit_time <- function(fit, time, n_docs, arg = "time") {
  if (is.null(time)) return(rep(NA_real_, n_docs))
  if (length(time) != n_docs) {
    qm_abort(sprintf("`%s` has %d values but `newdata` has %d documents.", arg,
                 length(time), n_docs))
  }
  scale <- fit$time_scale
  check_time_points(time, scale, arg, allow_na = TRUE)
  unit <- time_to_unit(scale, as.numeric(time))
  outside <- !is.na(unit) & (unit <= 0 | unit >= 1)
  if (any(outside)) {
    reach <- scale$margin / (1 - 2 * scale$margin) * (scale$hi - scale$lo)
    qm_abort(sprintf(paste0(
      "`%s` holds %d time stamps outside the span the model covers: the ",
      "training documents' span (%s to %s) and %s %s either side; use NA ",
      "for documents from other times."), arg, sum(outside),
      format(number_to_time(scale, scale$lo)),
      format(number_to_time(scale, scale$hi)), format(signif(reach, 3)),
      time_unit_label(scale)))
  }
  unit
}


