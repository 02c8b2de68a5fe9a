#' Long data frames of a fitted model
#'
#' Turns the model's matrices into long ("tidy") data frames, one row per
#' pair, ready for dplyr, ggplot2 or base R's own tools; neither package is
#' needed. `tidy()` of the generics package (as re-exported by broom or
#' tidytext) dispatches here as well.
#'
#' @param x A model fitted by [qm_fit()].
#' @param matrix Which table: `"terms"` gives topic, term, probability (from
#'   `phi`); `"documents"` gives document, topic, proportion (from `theta`);
#'   `"time"` gives topic, time, density (see [qm_time_density()]).
#' @param ... Passed to [qm_time_density()] for `matrix = "time"`.
#' @return A data frame. For `"terms"`: columns `topic` (integer), `term`,
#'   `probability`, ordered by topic and then by decreasing probability.
#'   For `"documents"`: columns `document`, `topic` (integer),
#'   `proportion`, ordered by document (in corpus order) and then topic.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' words <- qm_tidy(fit, "terms")
#' head(words[words$topic == 2, ])
#' docs <- qm_tidy(fit, "documents")
#' head(docs)
#' @export
qm_tidy <- function(x, matrix = c("terms", "documents", "time"), ...) {
  check_model(x, "x")
  matrix <- match.arg(matrix)
  switch(matrix,
         terms = tidy_terms(x),
         documents = tidy_documents(x),
         time = qm_time_density(x, ...))
}

#' @rdname qm_tidy
#' @exportS3Method generics::tidy
tidy.qm_model <- function(x, matrix = c("terms", "documents", "time"), ...) {
  qm_tidy(x, matrix, ...)
}

tidy_terms <- function(x) {
  phi <- x$phi
  k <- nrow(phi)
  v <- ncol(phi)
  # Column-major order of t(phi) runs through the terms of one topic.
  prob <- as.vector(t(phi))
  topic <- rep(seq_len(k), each = v)
  ord <- order(topic, -prob, method = "radix")
  data.frame(topic = topic[ord], term = rep(x$vocab, times = k)[ord],
             probability = prob[ord], stringsAsFactors = FALSE)
}

tidy_documents <- function(x) {
  theta <- x$theta
  d <- nrow(theta)
  k <- ncol(theta)
  data.frame(document = rep(x$documents, each = k),
             topic = rep(seq_len(k), times = d),
             proportion = as.vector(t(theta)),
             stringsAsFactors = FALSE)
}
