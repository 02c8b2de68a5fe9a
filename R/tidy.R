#' Long data frames of a fitted model
#'
#' Turns the model's matrices into long ("tidy") tables, one row per pair,
#' with the column names of tidytext's `tidy()` for topic models, ready for
#' dplyr and ggplot2. `tidy()` of the generics package (as re-exported by
#' broom or tidytext) dispatches here as well.
#'
#' @inheritParams qm_params
#' @param matrix Which table: `"beta"` gives topic, term, beta (the word
#'   probabilities `phi`); `"gamma"` gives document, topic, gamma (the topic
#'   proportions `theta`); `"time"` gives topic, time, density (see
#'   [qm_time_density()]). `"terms"` and `"documents"` are the same tables
#'   as `"beta"` and `"gamma"` with the columns named `probability` and
#'   `proportion` instead.
#' @param x For `tidy()`, a model fitted by [qm_fit()]; for `qm_tidy()`,
#'   the deprecated name of `fit`.
#' @param ... Passed to [qm_time_density()] for `matrix = "time"`.
#' @return A tibble when the tibble package is installed, else a data
#'   frame. For `"beta"`: columns `topic` (integer), `term`, `beta`, ordered
#'   by topic and then by decreasing probability. For `"gamma"`: columns
#'   `document`, `topic` (integer), `gamma`, ordered by document (in corpus
#'   order) and then topic.
#' @seealso [augment()][augment.qm_model] and [glance()][glance.qm_model].
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' words <- qm_tidy(fit, "beta")
#' head(words[words$topic == 2, ])
#' docs <- qm_tidy(fit, "gamma")
#' head(docs)
#' @export
qm_tidy <- function(fit, matrix = "beta", ..., x) {
  take_renamed_args("qm_tidy()", c(x = "fit"))
  check_model(fit, "fit")
  matrix <- check_choice(matrix,
                         c("beta", "gamma", "time", "terms", "documents"),
                         "matrix")
  out <- switch(matrix,
                beta = tidy_terms(fit, "beta"),
                terms = tidy_terms(fit, "probability"),
                gamma = tidy_documents(fit, "gamma"),
                documents = tidy_documents(fit, "proportion"),
                time = qm_time_density(fit, ...))
  as_tidy_table(out)
}

#' @rdname qm_tidy
#' @exportS3Method generics::tidy
tidy.qm_model <- function(x, matrix = "beta", ...) {
  qm_tidy(x, matrix, ...)
}

tidy_terms <- function(x, value) {
  phi <- x$phi
  k <- nrow(phi)
  v <- ncol(phi)
  # Column-major order of t(phi) runs through the terms of one topic.
  prob <- as.vector(t(phi))
  topic <- rep(seq_len(k), each = v)
  ord <- order(topic, -prob, method = "radix")
  out <- data.frame(topic = topic[ord], term = rep(x$vocab, times = k)[ord],
                    prob[ord], stringsAsFactors = FALSE)
  names(out)[3] <- value
  out
}

tidy_documents <- function(x, value) {
  theta <- x$theta
  d <- nrow(theta)
  k <- ncol(theta)
  out <- data.frame(document = rep(x$documents, each = k),
                    topic = rep(seq_len(k), times = d),
                    as.vector(t(theta)), stringsAsFactors = FALSE)
  names(out)[3] <- value
  out
}
