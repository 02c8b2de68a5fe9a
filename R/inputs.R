# Corpus inputs from other packages' workflows: stm-format lists, document
# variables that hold the time stamps, and time stamps matched to documents
# by name.

# stm's own format, as stm::readCorpus(), stm::prepDocuments() and
# quanteda::convert(to = "stm") give it: a list of 2 x n integer matrices
# (1-based vocabulary index, count) with the vocabulary beside them.
is_stm_input <- function(x) {
  is.list(x) && !is.data.frame(x) && is.list(x[["documents"]]) &&
    !is.null(x[["vocab"]]) && all(c("documents", "vocab") %in% names(x))
}

counts_from_stm <- function(x, arg) {
  docs <- x$documents
  vocab <- x$vocab
  if (!is.character(vocab)) {
    qm_abort(sprintf("`%s$vocab` must be a character vector of terms, not %s.",
                     arg, describe_class(vocab)))
  }
  ok <- vapply(docs, function(d) {
    (is.numeric(d) || is.logical(d)) && is.matrix(d) && nrow(d) == 2
  }, logical(1))
  if (!all(ok)) {
    qm_abort(sprintf(paste0("`%s$documents` must be a list of numeric ",
                            "matrices with two rows (term index, count), as ",
                            "stm gives them; element %d is not."),
                     arg, which(!ok)[1]))
  }
  index <- unlist(lapply(docs, function(d) d[1, ]), use.names = FALSE)
  if (is.null(index)) index <- numeric()
  bad <- is.na(index) | index < 1 | index > length(vocab) |
    index != round(index)
  if (any(bad)) {
    qm_abort(sprintf(paste0("`%s$documents` holds %d term indices that are ",
                            "not whole numbers between 1 and %d (the length ",
                            "of `%s$vocab`)."),
                     arg, sum(bad), length(vocab), arg))
  }
  counts <- unlist(lapply(docs, function(d) d[2, ]), use.names = FALSE)
  if (is.null(counts)) counts <- numeric()
  check_count_values(counts, arg)
  Matrix::sparseMatrix(i = rep.int(seq_along(docs),
                                   vapply(docs, ncol, integer(1))),
                       j = as.integer(index), x = as.double(counts),
                       dims = c(length(docs), length(vocab)),
                       dimnames = list(names(docs), vocab))
}

# The document variables of `x` (a data frame, one row per document), or
# NULL when it has none.
document_variables <- function(x) {
  if (inherits(x, c("dfm", "tokens", "corpus")) &&
      has_package("quanteda")) {
    return(quanteda::docvars(x))
  }
  if (is_stm_input(x) && is.data.frame(x$meta)) return(x$meta)
  NULL
}

# The advice for a data frame given as the corpus.
data_frame_advice <- function(x, arg) {
  text_like <- vapply(x, function(col) is.character(col) || is.factor(col),
                      logical(1))
  if (!any(text_like)) {
    return(sprintf(paste0(
      "`%s` must be a document-term matrix or a list of token vectors, not ",
      "a data frame; convert a data frame of counts with as.matrix()."), arg))
  }
  if (any(tolower(names(x)) %in% c("text", "content"))) {
    return(sprintf(paste0(
      "`%s` is a data frame of texts; tokenise it first, for example with ",
      "quanteda (dfm(tokens(corpus(%s)))) or tidytext (unnest_tokens(), ",
      "count(), cast_sparse()), and give the document-term matrix."), arg, arg))
  }
  sprintf(paste0(
    "`%s` is a data frame, not a document-term matrix; for a long data ",
    "frame of (document, term, count) rows, as tidytext's count() gives, ",
    "use tidytext::cast_sparse(%s, document, term, n) with your column ",
    "names."), arg, arg)
}

# The time stamps of the documents of `counts` (converted from `x`): looked
# up among the document variables when `time` names one, matched to the
# documents by name when it is named, and without the stamps of documents
# that a conversion before or inside qm_fit() dropped.
match_time <- function(x, time, counts, arg = "time") {
  if (missing(time) || is.null(time)) return(NULL)
  if (is.character(time) && length(time) == 1) {
    time <- time_variable(x, time, arg)
  }
  n_docs <- nrow(counts)
  removed <- if (is_stm_input(x)) x[["docs.removed"]] else NULL
  if (is.null(names(time)) && length(removed) > 0 &&
      length(time) == n_docs + length(removed) && is.numeric(removed) &&
      all(removed %in% seq_along(time))) {
    message(sprintf(paste0("Dropped the time stamps of the %d documents ",
                           "that `x$docs.removed` lists."), length(removed)))
    time <- time[-removed]
  }
  stamps <- names(time)
  docs <- rownames(counts)
  if (is.null(stamps) || is.null(docs)) return(time)
  if (identical(stamps, docs)) return(unnamed(time))
  dup <- anyDuplicated(stamps)
  if (dup > 0) {
    qm_abort(sprintf(paste0("`%s` has duplicated names (the first is ",
                            "\"%s\"), so it cannot be matched to the ",
                            "documents of `x`."), arg, stamps[dup]))
  }
  pos <- match(docs, stamps)
  if (anyNA(pos)) {
    qm_abort(sprintf(paste0(
      "`%s` is named, but %d of the %d documents of `x` have no time stamp ",
      "of their name (the first is \"%s\"); name the time stamps after the ",
      "documents, or remove the names to match them by position."),
      arg, sum(is.na(pos)), n_docs, docs[is.na(pos)][1]))
  }
  if (length(stamps) > n_docs) {
    extra <- stamps[-pos]
    message(sprintf(paste0("Dropped %d time stamps of `%s` whose documents ",
                           "are not in `x` (the first is \"%s\"), such as ",
                           "documents a conversion dropped as empty."),
                    length(extra), arg, extra[1]))
  }
  unnamed(time[pos])
}

# Once matched, the names repeat the model's document names.
unnamed <- function(x) {
  names(x) <- NULL
  x
}

time_variable <- function(x, name, arg) {
  vars <- document_variables(x)
  if (is.null(vars) || ncol(vars) == 0) {
    qm_abort(sprintf(paste0(
      "`%s` is the string \"%s\", but `x` has no document variables to ",
      "find it among (a quanteda dfm's docvars or the `meta` of stm-format ",
      "input); give one time stamp per document."), arg, name))
  }
  if (!name %in% names(vars)) {
    qm_abort(sprintf(paste0("`%s` names no document variable of `x`: \"%s\" ",
                            "is not among %s."), arg, name,
                     paste0("\"", names(vars), "\"", collapse = ", ")))
  }
  vars[[name]]
}
