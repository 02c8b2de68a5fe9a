#' The documents that hold a topic most
#'
#' The evidence for what a topic is: the training documents with the largest
#' proportion of the topic, with their time stamps, to be read next to the
#' topic's top terms.
#'
#' @inheritParams qm_params
#' @param n_docs Number of documents per topic.
#' @param texts The documents' texts, to read beside the topic's terms:
#'   one per document, in the order of the documents given to [qm_fit()],
#'   or named by the document names (then every document needs a text of
#'   its name; others are ignored). For a model of the bundled paragraphs
#'   ([sotu_dtm] or rows of it) their texts, [sotu_paragraphs], are taken
#'   by default; `FALSE` for none.
#' @param min_length Only documents with at least this many tokens are
#'   ranked: in a very short document one token can make a proportion near
#'   1, which says little.
#' @param topic,n Deprecated names of `topics` and `n_docs`.
#'
#' @return A data frame with `n_docs` rows per topic (fewer when fewer documents
#'   qualify), ordered by topic and rank: `topic`, `rank`, `document` (its
#'   name), `time` (its time stamp, in the units given to [qm_fit()]) and
#'   `proportion` (the topic's share of the document, `theta`), and `text`
#'   when there are texts. Ties are broken by document order.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' top <- qm_documents(fit, topics = 1, n_docs = 3)
#' top[, c("document", "time", "proportion")]
#' strtrim(top$text, 70)
#' @export
qm_documents <- function(fit, topics = NULL, n_docs = 10, min_length = 1,
                         texts = NULL, topic, n) {
  take_renamed_args("qm_documents()", c(topic = "topics", n = "n_docs"))
  check_model(fit, "fit")
  topics <- check_topics(topics, fit$k)
  check_count(n_docs, "n_docs")
  n <- n_docs
  check_count(min_length, "min_length", lower = 0)
  texts <- document_texts(fit, texts)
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
  if (!is.null(texts)) {
    out$text <- texts[match(out$document, fit$documents)]
  }
  rownames(out) <- NULL
  out
}

# The texts of the model's documents, one per document in its order: the
# user's `texts` (in order, or named by document), or for a model of the
# bundled paragraphs their own; NULL for none.
document_texts <- function(fit, texts, arg = "texts") {
  if (isFALSE(texts)) return(NULL)
  if (is.null(texts)) return(bundled_texts(fit$documents))
  n <- length(fit$documents)
  if (is.factor(texts)) texts <- as.character(texts)
  if (!is.character(texts)) {
    qm_abort(sprintf("`%s` must be a character vector or FALSE, not %s.",
                     arg, describe_class(texts)))
  }
  nm <- names(texts)
  if (!is.null(nm) && any(nzchar(nm) & !is.na(nm))) {
    # Named texts go by name only: taken by position, a single missing
    # name would put every text beside the wrong document.
    if (anyDuplicated(nm[!is.na(nm)])) {
      qm_abort(sprintf("`%s` has duplicated names (the first is \"%s\").",
                       arg, nm[!is.na(nm)][anyDuplicated(nm[!is.na(nm)])]))
    }
    missing <- setdiff(fit$documents, nm)
    if (length(missing) > 0) {
      qm_abort(sprintf(paste0(
        "`%s` is named, but %d of the model's %d documents have no text ",
        "of their name (the first is \"%s\"); name the texts after the ",
        "documents, or remove the names to take them in order."),
        arg, length(missing), n, missing[1]))
    }
    texts <- texts[fit$documents]
  } else if (length(texts) != n) {
    qm_abort(sprintf(paste0("`%s` has %d values but the model has %d ",
                            "documents; give one text per document, in ",
                            "order or named by document."), arg,
                     length(texts), n))
  }
  unname(texts)
}

# The bundled paragraphs' texts for documents that are all bundled
# paragraphs (by their ids, "1790-washington-p002"), else NULL. The ids'
# form is checked first, so that other corpora never load the texts.
bundled_texts <- function(documents) {
  if (length(documents) == 0 ||
      !all(grepl("^[0-9]{4}-[a-z]+(-[0-9])?-p[0-9]{3}$", documents))) {
    return(NULL)
  }
  paragraphs <- getExportedValue("quillmere", "sotu_paragraphs")
  at <- match(documents, names(paragraphs))
  if (anyNA(at)) return(NULL)
  unname(paragraphs[at])
}
