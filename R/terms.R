#' Top terms of each topic
#'
#' @inheritParams qm_params
#' @param n_terms Number of terms per topic.
#' @param n Deprecated name of `n_terms`.
#' @param type How terms are ranked within a topic:
#'   \describe{
#'     \item{`"probability"`}{by the topic's word probability `phi_kw`: the
#'       topic's most frequent terms, which for broad topics are often
#'       common words shared with other topics;}
#'     \item{`"frex"`}{by FREX (Roberts et al. 2016, as stm's
#'       `labelTopics()`): the weighted harmonic mean
#'       `1 / (w / F_kw + (1 - w) / E_kw)` of the term's frequency rank
#'       `F_kw` (rank of `phi_kw` among the topic's terms over the
#'       vocabulary size) and exclusivity rank `E_kw` (the same for
#'       `phi_kw / sum_j phi_jw`), with `w = frex_weight`: terms both
#'       frequent in and particular to the topic;}
#'     \item{`"lift"`}{by lift, `phi_kw / p_w` with `p_w` the term's share
#'       of all training tokens: terms much more frequent in the topic than
#'       in the corpus, often rare ones.}
#'   }
#' @param frex_weight For `type = "frex"`, the weight `w` of frequency
#'   against exclusivity (stm's default 0.5).
#' @return A character matrix with `n` rows and one column per topic, each
#'   column the topic's top terms in decreasing order of the chosen score
#'   (ties in vocabulary order).
#' @references Roberts, M. E., Stewart, B. M. and Airoldi, E. M. (2016). A
#'   model of text for experimentation in the social sciences. *JASA* 111,
#'   988-1003.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' terms(fit, 8)
#' terms(fit, 8, type = "frex")
#' @importFrom stats terms
#' @export
terms.qm_model <- function(x, n_terms = 10,
                           type = c("probability", "frex", "lift"),
                           frex_weight = 0.5, ..., n) {
  take_renamed_args("terms()", c(n = "n_terms"))
  check_model(x, "x")
  check_count(n_terms, "n_terms")
  type <- match.arg(type)
  check_number(frex_weight, "frex_weight", lower = 0, upper = 1)
  n <- min(as.integer(n_terms), length(x$vocab))
  score <- term_scores(x, type, frex_weight)
  top <- vapply(seq_len(nrow(score)), function(k) {
    x$vocab[order(-score[k, ], method = "radix")[seq_len(n)]]
  }, character(n))
  top <- matrix(top, nrow = n)
  dimnames(top) <- list(NULL, rownames(x$phi))
  top
}

# Topics x terms matrix of the score terms are ranked by.
term_scores <- function(x, type, frex_weight = 0.5) {
  phi <- unclass(x$phi)
  switch(type,
    probability = phi,
    frex = {
      v <- ncol(phi)
      share <- sweep(phi, 2, colSums(phi), "/")
      fr <- t(apply(phi, 1, rank)) / v
      ex <- t(apply(share, 1, rank)) / v
      1 / (frex_weight / fr + (1 - frex_weight) / ex)
    },
    lift = {
      totals <- colSums(x$nkw)
      sweep(phi, 2, totals / sum(totals), "/")
    })
}

# "word1 word2 word3" for every topic.
topic_labels <- function(x, n = 3, sep = " ") {
  top <- terms.qm_model(x, n)
  apply(top, 2, paste, collapse = sep)
}
