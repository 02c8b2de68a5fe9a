# The corpora the benchmarks fit, as counts (documents x terms). Held-out
# designs are in bench/common/heldout.R, not here.
suppressPackageStartupMessages(library(Matrix))

# stm's poliblog5k as counts (posts x terms, in the package's order) and the
# posts' days.
poliblog5k_counts <- function() {
  e <- new.env()
  utils::data("poliblog5k", package = "stm", envir = e)
  docs <- e$poliblog5k.docs
  voc <- e$poliblog5k.voc
  i <- rep(seq_along(docs), vapply(docs, ncol, 1L))
  j <- unlist(lapply(docs, function(d) d[1, ]))
  v <- unlist(lapply(docs, function(d) d[2, ]))
  x <- Matrix::sparseMatrix(i = i, j = j, x = as.double(v),
                            dims = c(length(docs), length(voc)),
                            dimnames = list(sprintf("post%04d",
                                                    seq_along(docs)), voc))
  list(x = x, day = as.Date("2008-01-01") + e$poliblog5k.meta$day - 1)
}

# Tokens of texts as counts: punctuation, numbers and English stop words
# removed, terms in fewer than `min_docfreq` documents dropped.
text_counts <- function(text, names, min_docfreq = 5) {
  toks <- quanteda::tokens(quanteda::corpus(text, docnames = names),
                           remove_punct = TRUE, remove_numbers = TRUE,
                           remove_symbols = TRUE)
  toks <- quanteda::tokens_tolower(toks)
  toks <- quanteda::tokens_remove(toks, quanteda::stopwords("en"))
  d <- quanteda::dfm(toks)
  d <- quanteda::dfm_trim(d, min_docfreq = min_docfreq)
  methods::as(d, "CsparseMatrix")
}
