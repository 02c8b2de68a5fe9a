#' Topic proportions of new documents
#'
#' Folds new documents into a fitted model: the topics' word probabilities
#' and time densities stay fixed while the new documents' topic assignments
#' are sampled.
#'
#' @inheritParams qm_params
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
#' @param chains Number of independent fold-in chains, whose means are
#'   averaged: one after the other on one thread, side by side on more.
#' @param covariates For a model fitted with `prevalence` (see [qm_fit()]):
#'   the new documents' covariates, a data frame with one row per document
#'   of `newdata`. `NULL`, the default, reads the docvars of `newdata` (a
#'   quanteda object); without either, the documents get the fit's average
#'   document prior, as a message says. Ignored by other models.
#' @param threads Number of threads the fold-in runs on; by default the
#'   model's (`fit$threads`, see [qm_fit()]). One runs the chains one after
#'   the other; more sample every chain's documents in blocks side by side,
#'   each block on a stream of its own seeded from R's generator, which
#'   gives the same proportions on any number of threads above one (though
#'   not the same as one thread's) and no more threads than the machine's
#'   cores are started. 7,621 paragraphs fold in 3.2 times as fast on 4
#'   threads and 5.9 times on 8 (bench: PAR-22).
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
#'   one chain (bench: DAT-02, a row of the benchmark register bench/CLAIMS.md
#'   in the package's source).
#'
#'   Reproducible under [set.seed()], like [qm_fit()]: each chain's draws are
#'   those of a chain of `n_iter` sweeps whatever `burnin` and `thin` are,
#'   and the means are exact.
#' @seealso [qm_predict_time()] to date undated documents.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' train <- which(keep)[c(TRUE, FALSE)]
#' test <- which(keep)[c(FALSE, TRUE)][1:5]
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 4,
#'               verbose = FALSE)
#' round(predict(fit, sotu_dtm[test, ]), 2)
#' round(predict(fit, sotu_dtm[test, ], time = sotu_docs$year[test]), 2)
#' predict(fit, sotu_dtm[test, ], type = "class")
#' @export
predict.qm_model <- function(object, newdata, time = NULL, n_iter = 100,
                             type = c("prob", "class"),
                             burnin = n_iter %/% 2, thin = 1, chains = 4,
                             covariates = NULL, threads = NULL, ...) {
  check_model(object, "object")
  if (missing(newdata)) {
    qm_abort("`newdata` is required: the documents to fold in.")
  }
  estimator <- foldin_mean(n_iter, burnin, thin, chains, threads)
  type <- check_choice(type, c("prob", "class"), "type")
  check_dots_unused(list(...))
  counts <- align_counts(object, newdata)
  unit_time <- new_unit_time(object, match_time(newdata, time, counts,
                                                corpus = "newdata"),
                             nrow(counts))
  doc_alpha <- new_doc_alpha(object, newdata, covariates, nrow(counts),
                           "covariates")
  theta <- fold_in(object, counts, unit_time, estimator, doc_alpha)
  if (type == "class") {
    return(stats::setNames(max.col(theta, ties.method = "first"),
                           rownames(theta)))
  }
  theta
}

