# Every accepted corpus format is turned into one canonical form: a
# documents x terms dgCMatrix of integer counts whose terms are unique and
# sorted in C-locale order and all occur somewhere. Tokens are then laid out
# document by document, terms in that order, so that the sampler sees exactly
# the same input whichever format the corpus arrived in.

# Returns list(counts = dgCMatrix, dropped_terms = count of all-zero terms).
# With `columns = TRUE` the matrix keeps its own columns (stored zeros and
# empty terms included) and `columns` gives the canonical terms' columns in
# order: all the token layout needs, without a reordered copy of the corpus.
as_counts <- function(x, arg = "x", drop_empty_terms = TRUE, columns = FALSE) {
  if (is.data.frame(x)) qm_abort(data_frame_advice(x, arg))
  counts <- if (is_stm_input(x)) {
    counts_from_stm(x, arg)
  } else if (inherits(x, "Matrix")) {
    if (inherits(x, "dfm")) check_dfm_unweighted(x, arg)
    counts_from_matrix_pkg(x, arg)
  } else if (inherits(x, "simple_triplet_matrix")) {
    counts_from_triplets(x, arg)
  } else if (is.matrix(x)) {
    counts_from_dense(x, arg)
  } else if (is.list(x) || inherits(x, "tokens")) {
    counts_from_tokens(x, arg)
  } else {
    qm_abort(sprintf(paste0(
      "`%s` must be a document-term matrix (Matrix sparse matrix, quanteda ",
      "dfm, dense count matrix, tm DocumentTermMatrix or slam triplet ",
      "matrix) or a list of character token vectors, not %s."),
      arg, describe_class(x)))
  }
  counts <- drop_padding(counts, arg)
  if (ncol(counts) > 0) check_term_names(colnames(counts), arg)
  check_count_values(counts@x, arg)
  # The counts are known to be whole; only what needs changing is copied.
  if (!is.double(counts@x)) counts@x <- as.double(counts@x)
  if (!columns && count_where(counts@x, function(s) s == 0) > 0) {
    counts <- Matrix::drop0(counts)
  }
  keep <- seq_len(ncol(counts))
  if (drop_empty_terms) keep <- which(Matrix::colSums(counts) > 0)
  dropped <- ncol(counts) - length(keep)
  if (length(keep) > 1) {
    keep <- keep[order(colnames(counts)[keep], method = "radix")]
  }
  if (columns) {
    return(list(counts = counts, dropped_terms = dropped, columns = keep))
  }
  if (!identical(keep, seq_len(ncol(counts)))) {
    counts <- counts[, keep, drop = FALSE]
  }
  list(counts = counts, dropped_terms = dropped)
}

describe_class <- function(x) {
  paste0("an object of class \"", class(x)[1], "\"")
}

counts_from_matrix_pkg <- function(x, arg) {
  if (length(dim(x)) != 2) {
    qm_abort(sprintf("`%s` must be a two-dimensional matrix.", arg))
  }
  out <- methods::as(x, "CsparseMatrix")
  out <- methods::as(out, "generalMatrix")
  out <- methods::as(out, "dMatrix")
  # A plain dgCMatrix (a dfm is a subclass) on the same slot vectors: a
  # corpus already in this form is not copied.
  methods::new("dgCMatrix", i = out@i, p = out@p, x = out@x, Dim = out@Dim,
               Dimnames = dimnames(x))
}

# A dfm that quanteda has weighted (dfm_weight(), dfm_tfidf(),
# dfm_smooth()) no longer holds counts, even where its values are whole
# (scheme = "boolean"); quanteda records the weighting in the dfm's meta.
check_dfm_unweighted <- function(x, arg) {
  meta <- if (has_package("quanteda")) {
    tryCatch(quanteda::meta(x, type = "object"), error = function(e) NULL)
  } else {
    tryCatch(x@meta$object, error = function(e) NULL)
  }
  tf <- meta$weight_tf$scheme
  df <- meta$weight_df$scheme
  smooth <- meta$smooth
  how <- c(
    if (is.character(tf) && length(tf) == 1 && tf != "count")
      sprintf("term weights \"%s\"", tf),
    if (is.character(df) && length(df) == 1 && df != "unary")
      sprintf("document-frequency weights \"%s\"", df),
    if (is.numeric(smooth) && length(smooth) == 1 && !is.na(smooth) &&
        smooth != 0)
      sprintf("smoothing by %s", format(smooth)))
  if (length(how) == 0) return(invisible())
  qm_abort(sprintf(paste0(
    "`%s` is a dfm weighted by quanteda (%s), not a dfm of counts: ",
    "quillmere models word counts. Give the dfm as it was before ",
    "dfm_weight(), dfm_tfidf() or dfm_smooth()."), arg,
    paste(how, collapse = ", ")))
}

# tm's DocumentTermMatrix and TermDocumentMatrix are slam triplet matrices;
# reading their fields directly keeps slam and tm optional.
counts_from_triplets <- function(x, arg) {
  i <- x$i
  j <- x$j
  dims <- c(x$nrow, x$ncol)
  dn <- x$dimnames
  if (inherits(x, "TermDocumentMatrix")) {
    tmp <- i
    i <- j
    j <- tmp
    dims <- rev(dims)
    if (!is.null(dn)) dn <- rev(dn)
  }
  if (is.null(dn)) dn <- list(NULL, NULL)
  v <- x$v
  if (!is.numeric(v) && !is.logical(v)) {
    qm_abort(sprintf("`%s` must hold numeric counts, not %s values.", arg,
                 typeof(v)))
  }
  Matrix::sparseMatrix(i = i, j = j, x = as.double(v), dims = dims,
                       dimnames = unname(dn))
}

counts_from_dense <- function(x, arg) {
  if (!is.numeric(x) && !is.logical(x)) {
    qm_abort(sprintf("`%s` must be a numeric count matrix, not a %s matrix.",
                 arg, typeof(x)))
  }
  storage.mode(x) <- "double"
  if (anyNA(x)) {
    qm_abort(sprintf("`%s` holds %d missing (NA) counts.", arg, sum(is.na(x))))
  }
  methods::as(Matrix::Matrix(x, sparse = TRUE), "generalMatrix")
}

counts_from_tokens <- function(x, arg) {
  if (inherits(x, "tokens")) x <- as.list(x)
  is_chr <- vapply(x, function(d) is.character(d) || length(d) == 0,
                   logical(1))
  if (!all(is_chr)) {
    bad <- which(!is_chr)[1]
    qm_abort(sprintf(paste0("`%s` must be a list of character token vectors; ",
                        "element %d is %s."), arg, bad,
                 describe_class(x[[bad]])))
  }
  tokens <- unlist(x, use.names = FALSE)
  if (is.null(tokens)) tokens <- character()
  if (anyNA(tokens)) {
    qm_abort(sprintf("`%s` holds %d missing (NA) tokens.", arg,
                 sum(is.na(tokens))))
  }
  vocab <- sort(unique(tokens), method = "radix")
  doc <- rep.int(seq_along(x), lengths(x))
  Matrix::sparseMatrix(i = doc, j = match(tokens, vocab), x = 1,
                       dims = c(length(x), length(vocab)),
                       dimnames = list(names(x), vocab))
}

# quanteda's tokens_remove(padding = TRUE) and friends leave "" where a
# token was removed, and dfm() counts it as a term. Such a pad stands for
# no word; as a term it would head topics and lengthen documents, so it is
# dropped, with a message saying how many tokens it held.
drop_padding <- function(counts, arg) {
  terms <- colnames(counts)
  pad <- which(!is.na(terms) & terms == "")
  if (length(pad) == 0) return(counts)
  n <- sum(counts[, pad, drop = FALSE]@x)
  message(sprintf(paste0("Dropped the empty-string term (padding) of `%s`, ",
                         "%s tokens."), arg,
                  format(n, big.mark = ",", scientific = FALSE)))
  counts[, -pad, drop = FALSE]
}

check_term_names <- function(terms, arg) {
  if (is.null(terms)) {
    qm_abort(sprintf(paste0("`%s` must have column names: the terms are ",
                        "needed to read topics and to align new documents."),
                 arg))
  }
  bad <- is.na(terms)
  if (any(bad)) {
    qm_abort(sprintf("`%s` has %d missing (NA) term names.", arg, sum(bad)))
  }
  dup <- anyDuplicated(terms)
  if (dup > 0) {
    qm_abort(sprintf("`%s` has duplicated term names, the first is \"%s\".",
                 arg, terms[dup]))
  }
}

# The range comes from min() and max(), which make no temporaries; only
# the whole-number check reads the counts a slice at a time, and the
# offenders are counted only once a check has failed.
check_count_values <- function(v, arg) {
  if (anyNA(v)) {
    qm_abort(sprintf("`%s` holds %d missing (NA) counts.", arg, sum(is.na(v))))
  }
  if (length(v) == 0) return(invisible())
  lowest <- min(v)
  if (!is.finite(lowest) || !is.finite(max(v))) {
    qm_abort(sprintf("`%s` holds %d infinite counts.", arg, sum(!is.finite(v))))
  }
  if (lowest < 0) {
    qm_abort(sprintf("`%s` holds %d negative counts; counts must be >= 0.", arg,
                 sum(v < 0)))
  }
  if (is.double(v) && count_where(v, function(s) s != round(s)) > 0) {
    qm_abort(sprintf(paste0("`%s` holds %d fractional counts; the model needs ",
                        "whole token counts (not tf-idf or other weights)."),
                 arg, sum(v != round(v))))
  }
  total <- sum(v)
  if (total > .Machine$integer.max) {
    qm_abort(sprintf("`%s` holds %.0f tokens, more than the %d the sampler takes.",
                 arg, total, .Machine$integer.max))
  }
}

# How many elements of `v` pass `test`, a vectorised predicate, taken a
# slice at a time: on a large corpus whole-length temporaries would cost
# more than its tokens.
count_where <- function(v, test, slice = 2^20) {
  n <- length(v)
  if (n <= slice) return(as.double(sum(test(v))))
  total <- 0
  for (start in seq(1, n, by = slice)) {
    total <- total + sum(test(v[start:min(n, start + slice - 1)]))
  }
  total
}

# Document names: the corpus' own, else "doc1", "doc2", ... A filled-in
# name never takes one the corpus already uses ("doc2" becomes "doc2_1").
document_names <- function(counts) {
  nm <- rownames(counts)
  fill <- sprintf("doc%d", seq_len(nrow(counts)))
  if (is.null(nm)) return(fill)
  blank <- is.na(nm) | !nzchar(nm)
  if (!any(blank)) return(nm)
  taken <- nm[!blank]
  nm[blank] <- make.unique(c(taken, fill[blank]), sep = "_")[-seq_along(taken)]
  nm
}

# Results are looked up by document name (the explorer's texts, augment(),
# named time stamps), so two documents of one name would be confused.
check_document_names <- function(counts, arg) {
  nm <- rownames(counts)
  if (is.null(nm)) return(invisible())
  nm <- nm[!is.na(nm) & nzchar(nm)]
  dup <- anyDuplicated(nm)
  if (dup > 0) {
    qm_abort(sprintf(paste0(
      "`%s` has %d duplicated document names (the first is \"%s\"); ",
      "documents are told apart by name, so give each its own (for ",
      "example with make.unique())."), arg, sum(duplicated(nm)), nm[dup]))
  }
  invisible()
}

# Lays the tokens out for the sampler: 0-based word indices, document by
# document, terms in vocabulary order, each repeated by its count; term t is
# column columns[t] of `counts` (a dgCMatrix of whole counts, as as_counts()
# gives it). Built natively from the matrix's slots, without a transposed
# or reordered copy.
expand_tokens <- function(counts, columns = seq_len(ncol(counts))) {
  qm_layout_tokens_cpp(counts@i, counts@p, counts@x, nrow(counts),
                       as.integer(columns) - 1L)
}
