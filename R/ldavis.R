#' Explore a model with LDAvis
#'
#' Prepares a fitted model for the LDAvis package's interactive view of
#' topics and their terms.
#'
#' @inheritParams qm_params
#' @param json `TRUE` for the JSON text of `LDAvis::createJSON()`, ready for
#'   `LDAvis::serVis()`; `FALSE` for the list of its five inputs (`phi`,
#'   `theta`, `doc.length`, `vocab`, `term.frequency`), which needs no
#'   LDAvis.
#' @param ... Further arguments of `LDAvis::createJSON()`, such as `R` (the
#'   number of terms shown, at most the vocabulary's size by default 30) or
#'   `lambda.step`.
#' @param x Deprecated name of `fit`.
#' @return A character string of JSON, or a named list.
#' @details LDAvis numbers topics by their size, largest first (its
#'   `reorder.topics`), not as the model does.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' inputs <- qm_ldavis(fit, json = FALSE)
#' str(inputs)
#' if (requireNamespace("LDAvis", quietly = TRUE)) {
#'   json <- qm_ldavis(fit)
#'   # LDAvis::serVis(json)  # opens the view in a browser
#' }
#' @export
qm_ldavis <- function(fit, json = TRUE, ..., x) {
  take_renamed_args("qm_ldavis()", c(x = "fit"))
  check_model(fit, "fit")
  check_flag(json, "json")
  inputs <- list(phi = unclass(fit$phi), theta = unclass(fit$theta),
                 doc.length = as.integer(fit$doc_lengths),
                 vocab = fit$vocab,
                 term.frequency = as.integer(round(colSums(fit$nkw))))
  if (!json) return(inputs)
  need_package("LDAvis", "qm_ldavis() for JSON",
               "`json = FALSE` for its inputs")
  args <- list(...)
  if (is.null(args$R)) args$R <- min(30L, length(fit$vocab))
  do.call(LDAvis::createJSON, c(inputs, args))
}
