#' Top terms of each topic
#'
#' @param x A model fitted by [qm_fit()].
#' @param n Number of terms per topic.
#' @param ... Unused.
#' @return A character matrix with `n` rows and one column per topic, each
#'   column the topic's most probable terms in decreasing order of
#'   probability (ties in vocabulary order).
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' terms(fit, 8)
#' @importFrom stats terms
#' @export
terms.qm_model <- function(x, n = 10, ...) {
  check_count(n, "n")
  n <- min(as.integer(n), length(x$vocab))
  top <- vapply(seq_len(nrow(x$phi)), function(k) {
    x$vocab[order(-x$phi[k, ], method = "radix")[seq_len(n)]]
  }, character(n))
  top <- matrix(top, nrow = n)
  dimnames(top) <- list(NULL, rownames(x$phi))
  top
}

# "word1 word2 word3" for every topic.
topic_labels <- function(x, n = 3, sep = " ") {
  top <- terms.qm_model(x, n)
  apply(top, 2, paste, collapse = sep)
}
