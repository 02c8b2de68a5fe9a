#' quillmere: topic models of time-stamped text
#'
#' Every topic carries a distribution over words and a Beta distribution over
#' the documents' time stamps (rescaled into the open interval (0, 1)), so a
#' fitted model shows what was talked about and when it rose and fell.
#' Training is collapsed Gibbs sampling in compiled code; every draw comes
#' from R's uniform generator, so results are reproducible under
#' [set.seed()].
#'
#' @keywords internal
#' @useDynLib quillmere, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
