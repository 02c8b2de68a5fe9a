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
#'   (ties in vocabulary order). Columns are named `topic1`, `topic2`, ...,
#'   or by the names given with [qm_labels()]. For a model with `keywords`,
#'   the matrix has class `qm_terms` and an attribute `"seed"`, a logical
#'   matrix of the same shape that is `TRUE` where the term is a seed word of
#'   its topic; printed, seed words carry a `*`. The values are the terms
#'   alone either way.
#' @references Roberts, M. E., Stewart, B. M. and Airoldi, E. M. (2016). A
#'   model of text for experimentation in the social sciences. *JASA* 111,
#'   988-1003.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' terms(fit, 8)
#' terms(fit, 8, type = "frex")
#' @importFrom stats terms
#' @export
#' @exportS3Method seededlda::terms
terms.qm_model <- function(x, n_terms = 10,
                           type = c("probability", "frex", "lift"),
                           frex_weight = 0.5, ..., n) {
  take_renamed_args("terms()", c(n = "n_terms"))
  check_model(x, "x")
  check_count(n_terms, "n_terms")
  type <- check_choice(type, c("probability", "frex", "lift"), "type")
  check_number(frex_weight, "frex_weight", lower = 0, upper = 1)
  top <- terms_by_score(x, n_terms, type, frex_weight)
  # Topics the user has named are headed by their names.
  user <- model_labels(x)
  named <- !is.na(user)
  colnames(top)[named] <- user[named]
  if (length(x$keywords)) {
    attr(top, "seed") <- seed_word_marks(x, top)
    class(top) <- c("qm_terms", class(top))
  }
  top
}

#' @export
print.qm_terms <- function(x, ...) {
  seed <- attr(x, "seed")
  shown <- unclass(x)
  attr(shown, "seed") <- NULL
  shown[seed] <- paste0(shown[seed], "*")
  print(noquote(shown), ...)
  if (any(seed)) cat("* seed word of the topic\n")
  invisible(x)
}

terms_by_score <- function(x, n, type, frex_weight = 0.5) {
  n <- min(as.integer(n), length(x$vocab))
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

# Every topic's label: the user's name for it where one is set (see
# qm_labels()), else its top `n` terms, "word1 word2 word3". Every view
# labels topics through this one function.
topic_labels <- function(x, n = 3, sep = " ") {
  user <- model_labels(x)
  ifelse(is.na(user), topic_terms(x, n, sep), user)
}

# Every topic's top `n` terms in one string, whatever the topic is named.
topic_terms <- function(x, n = 3, sep = " ") {
  unname(apply(terms_by_score(x, n, "probability"), 2, paste, collapse = sep))
}

#' Name the topics of a model
#'
#' Topics are labelled by their top terms until you name them. Names set
#' here are used by every view of the model: [print()][print.qm_model],
#' [summary()][summary.qm_model], [plot()][plot.qm_model],
#' `autoplot()`, the columns of [terms()][terms.qm_model], the `label`
#' columns of [qm_topic_time()], [qm_quality()], [qm_stability()] and
#' [qm_align()], the prevalence plots and [qm_explore()]. They are kept by
#' [qm_continue()].
#'
#' @param fit A model fitted by [qm_fit()].
#' @param value One name per topic, in topic order, or named by the topics
#'   (`c(topic2 = "war", topic1 = "money")`); `NA` (or `""`) leaves a
#'   topic labelled by its top terms, and `NULL` clears every name. Names
#'   must differ from each other. To name a few topics, assign into the
#'   vector: `qm_labels(fit)[c(2, 5)] <- c("war", "money")`.
#' @return `qm_labels()` gives a character vector with one element per
#'   topic: the name set for it, or `NA`. The replacement form gives the
#'   model with the names set (in `fit$labels`).
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' qm_labels(fit)[2] <- "my topic"
#' qm_labels(fit)
#' qm_topic_time(fit)[, c("topic", "label")]
#' @export
qm_labels <- function(fit) {
  check_model(fit, "fit")
  model_labels(fit)
}

#' @rdname qm_labels
#' @export
`qm_labels<-` <- function(fit, value) {
  check_model(fit, "fit")
  fit$labels <- check_labels(value, fit$k, "value")
  fit
}

# The model with the names a view was given (`labels`, NA for a topic's
# own) in place of its own, for that view only.
relabel <- function(fit, labels, arg = "labels") {
  if (is.null(labels)) return(fit)
  given <- check_labels(labels, fit$k, arg)
  own <- model_labels(fit)
  own[!is.na(given)] <- given[!is.na(given)]
  fit$labels <- check_labels(own, fit$k, arg)
  fit
}

# The names a model stores for its topics, NA where none (models saved
# before topics could be named store none).
model_labels <- function(x) {
  k <- x$k
  labels <- x$labels
  if (is.null(labels)) return(rep(NA_character_, k))
  labels
}

# User labels for `k` topics: NULL for none; NA or "" for a topic left to
# its top terms.
check_labels <- function(labels, k, arg = "labels") {
  if (is.null(labels)) return(rep(NA_character_, k))
  if (is.factor(labels)) labels <- as.character(labels)
  if (!(is.character(labels) || (is.logical(labels) && all(is.na(labels)))) ||
      length(labels) != k) {
    qm_abort(sprintf(paste0("`%s` must be a character vector of %d topic ",
                            "names (NA for none), not %s."), arg, k,
                     describe_value(labels)))
  }
  # Named by the topics' own names ("topic3" = ...): taken by name, in any
  # order, rather than by position.
  given <- names(labels)
  if (!is.null(given) && setequal(given, topic_names(k)) &&
      !anyDuplicated(given)) {
    labels <- labels[topic_names(k)]
  }
  labels <- unname(as.character(labels))
  labels[!is.na(labels) & !nzchar(trimws(labels))] <- NA_character_
  dup <- anyDuplicated(labels, incomparables = NA)
  if (dup > 0) {
    qm_abort(sprintf("`%s` names two topics \"%s\"; topic names must differ.",
                     arg, labels[dup]))
  }
  labels
}
