#' Topic proportions of new documents
#'
#' Folds new documents into a fitted model: the topics' word probabilities
#' and time densities stay fixed while the new documents' topic assignments
#' are sampled.
#'
#' @param object A model fitted by [qm_fit()].
#' @param newdata New documents in any format [qm_fit()] accepts. Their
#'   terms are matched to the model's vocabulary by name; terms the model
#'   does not know are dropped (a message gives the count).
#' @param time Optional time stamps of the new documents, in the units of
#'   the model's time stamps (`NA` for an undated document). `NULL`, the
#'   default, treats every document as undated: its topics then come from
#'   its words alone. Time stamps must lie on the model's time axis: the
#'   span of the training documents' stamps, widened on either side by 2.1%
#'   of its length (the margin of the rescaling described at [qm_fit()]),
#'   where the topics' time densities are still defined, so a held-out
#'   document a little older or newer than every training document can be
#'   used. Stamps beyond are refused; give `NA` for such a document.
#' @param n_iter Number of fold-in sweeps. The topics are fixed, so the
#'   sampler settles much faster than in training; the default 100 is ample
#'   for documents of up to a few hundred tokens.
#' @param type `"prob"`, the default, for the topic proportions; `"class"`
#'   for each document's most probable topic (the first of equals).
#' @param burnin Number of each chain's first sweeps left out of the mean
#'   (see Details); less than `n_iter`. The default is half of `n_iter`.
#'   `burnin = n_iter - 1` with `chains = 1` keeps only the final state, the
#'   estimate of earlier versions.
#' @param thin Keep every `thin`-th sweep, counted back from the last one (1,
#'   the default, keeps all after the burn-in).
#' @param chains Number of independent fold-in chains, run one after the
#'   other, whose means are averaged.
#' @param ... Not used; any argument given here is refused, so that a
#'   misspelt one is not silently ignored.
#' @return For `type = "prob"`, a documents x topics matrix of topic
#'   proportions, `(mean n_dk + alpha) / (n_d + K alpha)`; every row sums
#'   to 1. Documents left without known terms get uniform proportions. For
#'   `type = "class"`, an integer vector of topic numbers named by
#'   document.
#' @details The proportions are posterior means. Each of `chains` fold-in
#'   chains runs `n_iter` sweeps from a random start, and `mean n_dk` is the
#'   mean of the document's topic counts over the kept sweeps of all chains:
#'   sweeps `n_iter`, `n_iter - thin`, ... down to `burnin + 1` of each (by
#'   default the last 50 of 100, in 4 chains). A single state of a chain,
#'   the estimate of earlier versions, is one draw of the document's topic
#'   assignments: reseeding moves it, most for short documents. The mean
#'   over a chain's sweeps removes part of that noise; separate chains
#'   remove more, because successive sweeps of one chain are strongly
#'   correlated and a chain can dwell on one of several ways of sharing a
#'   document between similar topics. On the bundled corpus (k = 50, 24
#'   addresses held out whole) the defaults cut the change of the
#'   proportions under reseeding from 0.75 to 0.32 (summed absolute
#'   difference per paragraph) and the change of the date
#'   [qm_predict_time()] gives a whole address from 1.5 to 0.5 years, and
#'   lowered the dating errors a little; they take about 4 times as long as
#'   one chain (bench/dating.md in the package's source).
#'
#'   Reproducible under [set.seed()], like [qm_fit()]: each chain's draws are
#'   those of a chain of `n_iter` sweeps whatever `burnin` and `thin` are,
#'   and the means are exact.
#' @seealso [qm_predict_time()] to date undated documents.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' train <- which(keep)[c(TRUE, FALSE)]
#' test <- which(keep)[c(FALSE, TRUE)][1:5]
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' round(predict(fit, sotu_dtm[test, ]), 2)
#' round(predict(fit, sotu_dtm[test, ], time = sotu_docs$year[test]), 2)
#' predict(fit, sotu_dtm[test, ], type = "class")
#' @export
predict.qm_model <- function(object, newdata, time = NULL, n_iter = 100,
                             type = c("prob", "class"),
                             burnin = n_iter %/% 2, thin = 1, chains = 4,
                             ...) {
  check_model(object, "object")
  if (missing(newdata)) {
    qm_abort("`newdata` is required: the documents to fold in.")
  }
  check_count(n_iter, "n_iter")
  check_kept_sweeps(n_iter, burnin, thin)
  check_count(chains, "chains")
  type <- check_choice(type, c("prob", "class"), "type")
  check_dots_unused(list(...))
  counts <- align_counts(object, newdata)
  unit_time <- new_unit_time(object, time, nrow(counts))
  theta <- fold_in(object, counts, unit_time, as.integer(n_iter), burnin,
                   thin, chains)
  if (type == "class") {
    return(stats::setNames(max.col(theta, ties.method = "first"),
                           rownames(theta)))
  }
  theta
}

# New documents as counts over the model's vocabulary, in its order.
align_counts <- function(object, newdata, arg = "newdata") {
  counts <- as_counts(newdata, arg, drop_empty_terms = FALSE)$counts
  pos <- match(colnames(counts), object$vocab)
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
                              dims = c(nrow(counts), length(object$vocab)),
                              dimnames = list(document_names(counts),
                                              object$vocab))
  out
}

# Time stamps of new documents on (0, 1), NA where undated.
new_unit_time <- function(object, time, n_docs, arg = "time") {
  if (is.null(time)) return(rep(NA_real_, n_docs))
  if (length(time) != n_docs) {
    qm_abort(sprintf("`%s` has %d values but `newdata` has %d documents.", arg,
                 length(time), n_docs))
  }
  scale <- object$time_scale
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

# Topic proportions of new documents from one fold-in chain of n_iter
# sweeps: from the mean counts of sweeps n_iter, n_iter - thin, ... down to
# burnin + 1, or, with burnin NULL, from the final state.
# With `chains` > 1, the mean over that many chains, run one after the other.
fold_in <- function(object, counts, unit_time, n_iter, burnin = NULL,
                    thin = 1L, chains = 1L) {
  tokens <- expand_tokens(counts)
  if (length(object$alpha) > 1) {
    return(fold_in_general(object, tokens, unit_time, n_iter, burnin, thin,
                           chains, rownames(counts)))
  }
  args <- list(tokens$words, tokens$offsets, unit_time,
               token_time_weights(object$time_weight, tokens$lengths),
               unclass(object$phi), unclass(object$psi),
               as.double(object$alpha), as.integer(n_iter))
  if (is.null(burnin)) {
    ndk <- do.call(qm_foldin_cpp, args)
  } else {
    args <- c(args, list(as.integer(burnin), as.integer(thin)))
    ndk <- do.call(qm_foldin_mean_cpp, args)$ndk_mean
    for (i in seq_len(chains - 1)) {
      ndk <- ndk + do.call(qm_foldin_mean_cpp, args)$ndk_mean
    }
    ndk <- ndk / chains
  }
  topic_proportions(ndk, tokens$lengths, object$alpha, rownames(counts),
                    colnames(object$theta))
}

# fold_in() with a prior alpha_k per topic: the averaged routine, whose
# last sweep alone is the final state when no burn-in is asked for.
fold_in_general <- function(object, tokens, unit_time, n_iter, burnin, thin,
                            chains, documents) {
  final <- is.null(burnin)
  args <- list(tokens$words, tokens$offsets, unit_time,
               token_time_weights(object$time_weight, tokens$lengths),
               unclass(object$phi), unclass(object$psi),
               as.double(object$alpha), as.integer(n_iter),
               if (final) max(0L, as.integer(n_iter) - 1L) else
                 as.integer(burnin),
               if (final) 1L else as.integer(thin))
  if (final && n_iter < 1) {
    qm_abort("`n_iter` must be at least 1 for a model with a prior per topic.")
  }
  ndk <- 0
  for (i in seq_len(if (final) 1L else chains)) {
    out <- do.call(qm_foldin_priors_cpp, args)
    ndk <- ndk + if (final) out$ndk else out$ndk_mean
  }
  if (!final) ndk <- ndk / chains
  general_theta(ndk, tokens$lengths, object$alpha, documents,
                colnames(object$theta))
}

# burnin and thin of an averaged fold-in, checked against n_iter.
check_kept_sweeps <- function(n_iter, burnin, thin) {
  check_count(burnin, "burnin", lower = 0)
  check_count(thin, "thin")
  if (burnin >= n_iter) {
    qm_abort(sprintf(paste0("`burnin` (%d) must be less than `n_iter` (%d): ",
                            "the proportions are averaged over the sweeps ",
                            "after it."), as.integer(burnin),
                     as.integer(n_iter)))
  }
  invisible(TRUE)
}

check_proportions <- function(p, k, arg = "proportions") {
  if (!is.matrix(p) || !is.numeric(p) || ncol(p) != k) {
    qm_abort(sprintf("`%s` must be a numeric matrix with %d columns (one per topic).",
                 arg, k))
  }
  if (anyNA(p) || any(p < 0)) {
    qm_abort(sprintf("`%s` must hold non-negative proportions without NA.", arg))
  }
  bad <- abs(rowSums(p) - 1) > 1e-6
  if (any(bad)) {
    qm_abort(sprintf("`%s` has %d rows that do not sum to 1.", arg, sum(bad)))
  }
  invisible(p)
}
