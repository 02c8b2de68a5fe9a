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
#'   its words alone. Time stamps must lie within the model's time span.
#' @param n_iter Number of fold-in sweeps. The topics are fixed, so the
#'   sampler settles much faster than in training; the default 100 is ample
#'   for documents of up to a few hundred tokens.
#' @param ... Unused.
#' @return A documents x topics matrix of topic proportions,
#'   `(n_dk + alpha) / (n_d + K alpha)`; every row sums to 1. Documents left
#'   without known terms get uniform proportions.
#' @details Reproducible under [set.seed()], like [qm_fit()].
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
#' @export
predict.qm_model <- function(object, newdata, time = NULL, n_iter = 100,
                             ...) {
  check_model(object, "object")
  if (missing(newdata)) {
    qm_abort("`newdata` is required: the documents to fold in.")
  }
  check_count(n_iter, "n_iter")
  counts <- align_counts(object, newdata)
  unit_time <- new_unit_time(object, time, nrow(counts))
  fold_in(object, counts, unit_time, as.integer(n_iter))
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
    qm_abort(sprintf(paste0("`%s` holds %d time stamps outside the span the ",
                        "model covers (%s to %s, exclusive); use NA for ",
                        "documents from other times."), arg, sum(outside),
                 format(unit_to_time(scale, 0)),
                 format(unit_to_time(scale, 1))))
  }
  unit
}

fold_in <- function(object, counts, unit_time, n_iter) {
  tokens <- expand_tokens(counts)
  k <- nrow(object$phi)
  ndk <- qm_foldin_cpp(tokens$words, tokens$offsets, unit_time,
                       token_time_weights(object$time_weight, tokens$lengths),
                       unclass(object$phi), unclass(object$psi),
                       as.double(object$alpha), n_iter)
  theta <- t(ndk + object$alpha) / (tokens$lengths + k * object$alpha)
  dimnames(theta) <- list(rownames(counts), colnames(object$theta))
  theta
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
