#' quillmere: topic models of time-stamped text
#'
#' Every topic carries a distribution over words and a Beta distribution over
#' the documents' time stamps (rescaled into the open interval (0, 1)), so a
#' fitted model shows what was talked about and when it rose and fell.
#' Training is collapsed Gibbs sampling in compiled code; every draw comes
#' from R's uniform generator, so results are reproducible under
#' [set.seed()].
#'
#' Start with [qm_fit()] on a document-term matrix and one time stamp per
#' document; read the model with [terms()][terms.qm_model],
#' [qm_topic_time()], [qm_time_density()], [qm_tidy()] and
#' [plot()][plot.qm_model]; fold new documents in with
#' [predict()][predict.qm_model] and date them with [qm_predict_time()].
#' `vignette("quillmere")` walks through the bundled State of the Union
#' corpus ([sotu_dtm], [sotu_docs]).
#'
#' @keywords internal
#' @useDynLib quillmere, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
