#' The documents that hold a topic most
#'
#' The evidence for what a topic is: the training documents with the largest
#' proportion of the topic, with their time stamps, to be read next to the
#' topic's top terms.
#'
#' @inheritParams qm_params
#' @param n_docs Number of documents per topic.
#' @param min_length Only documents with at least this many tokens are
#'   ranked: in a very short document one token can make a proportion near
#'   1, which says little.
#' @param topic,n Deprecated names of `topics` and `n_docs`.
#'
#' @return A data frame with `n_docs` rows per topic (fewer when fewer documents
#'   qualify), ordered by topic and rank: `topic`, `rank`, `document` (its
#'   name), `time` (its time stamp, in the units given to [qm_fit()]) and
#'   `proportion` (the topic's share of the document, `theta`). Ties are
#'   broken by document order.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' qm_documents(fit, topics = 1, n_docs = 3)
#' @export
qm_documents <- function(fit, topics = NULL, n_docs = 10, min_length = 1,
                         topic, n) {
  take_renamed_args("qm_documents()", c(topic = "topics", n = "n_docs"))
  check_model(fit, "fit")
  topics <- check_topics(topics, fit$k)
  check_count(n_docs, "n_docs")
  n <- n_docs
  check_count(min_length, "min_length", lower = 0)
  eligible <- which(fit$doc_lengths >= min_length)
  rows <- lapply(topics, function(k) {
    p <- fit$theta[eligible, k]
    best <- eligible[order(-p, method = "radix")[seq_len(min(n, length(p)))]]
    data.frame(topic = rep(k, length(best)), rank = seq_along(best),
               document = fit$documents[best], time = fit$time[best],
               proportion = unname(fit$theta[best, k]),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}
