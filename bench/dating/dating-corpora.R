# Held-out designs for the dating calibration (bench/dating-calibration.R):
# real corpora from CRAN packages, each with whole units held out.
# Every corpus is a list: x (documents x terms counts), time, unit (one
# value per document: the text it belongs to), k, and folds (a list of
# logical vectors over units: the units held out by each fit).

suppressPackageStartupMessages(library(Matrix))
source(file.path(here, "dating-setup.R"))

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

# Every `every`-th unit (in order of time) held out, from `first`.
every_nth <- function(n_units, every, first = 1) {
  list(seq_len(n_units) %% every == first %% every)
}

bench_corpus <- function(name) {
  switch(name,
    # Bundled State of the Union paragraphs, every tenth address held out
    # whole (the first fit as in bench/dating-setup.R; two more fits hold
    # out other tenths).
    sotu = {
      meta <- quillmere::sotu_docs
      list(x = quillmere::sotu_dtm, time = meta$year, unit = meta$address,
           k = 50L, folds = lapply(c(5, 8, 2), function(first) {
             unique(meta$address) %in% seq(first, 240, by = 10)
           }))
    },
    # The bundled corpus with each tenth of its addresses held out in turn
    # (the first three fits as `sotu`'s): all 240 dated once as new texts.
    sotu10 = {
      cp <- bench_corpus("sotu")
      address <- unique(quillmere::sotu_docs$address)
      cp$folds <- lapply(c(5, 8, 2, 1, 3, 4, 6, 7, 9, 10), function(first) {
        address %in% seq(first, 240, by = 10)
      })
      cp
    },
    # Inaugural addresses 1789-2021, paragraphs grouped by address; five
    # fits, each holding out every fifth address.
    inaugural = {
      corp <- quanteda::data_corpus_inaugural
      paras <- quanteda::corpus_reshape(corp, to = "paragraphs")
      year <- quanteda::docvars(paras, "Year")
      unit <- match(quanteda::docid(paras), quanteda::docnames(corp))
      x <- text_counts(as.character(paras), quanteda::docnames(paras), 3)
      n <- length(unique(unit))
      list(x = x, time = year, unit = unit, k = 10L,
           folds = lapply(0:4, function(f) seq_len(n) %% 5 == f))
    },
    # Friends, one document per episode (all its lines), dated by air date:
    # long documents of everyday vocabulary. Five fits, each holding out every
    # fifth episode.
    friends = {
      lines <- friends::friends
      info <- friends::friends_info
      key <- paste(lines$season, lines$episode)
      text <- tapply(lines$text, key, paste, collapse = " ")
      ikey <- paste(info$season, info$episode)
      air <- info$air_date[match(names(text), ikey)]
      ok <- !is.na(air)
      text <- text[ok][order(air[ok])]
      air <- sort(air[ok])
      x <- text_counts(unname(text), names(text))
      list(x = x, time = air, unit = seq_along(air), k = 20L,
           folds = lapply(0:4, function(f) seq_along(air) %% 5 == f))
    },
    # The Office, one document per episode, air dates. Five fits, each
    # holding out every fifth episode.
    office = {
      o <- schrute::theoffice
      key <- sprintf("s%02de%02d", o$season, o$episode)
      text <- tapply(o$text, key, paste, collapse = " ")
      air <- as.Date(tapply(as.character(o$air_date), key, `[`, 1))
      ord <- order(air)
      x <- text_counts(unname(text[ord]), names(text)[ord])
      list(x = x, time = air[ord], unit = seq_along(ord), k = 20L,
           folds = lapply(0:4, function(f) seq_along(ord) %% 5 == f))
    },
    # UN General Assembly roll calls 1946-2019, the resolution's
    # description, dated by the vote. Every tenth roll call held out.
    unvotes = {
      rc <- unvotes::un_roll_calls
      rc <- rc[!is.na(rc$descr) & nchar(rc$descr) > 0 & !is.na(rc$date), ]
      rc <- rc[order(rc$date, rc$rcid), ]
      x <- text_counts(rc$descr, paste0("rc", rc$rcid))
      keep <- Matrix::rowSums(x) > 0
      list(x = x[keep, ], time = rc$date[keep], unit = seq_len(sum(keep)),
           k = 20L, folds = every_nth(sum(keep), 10))
    },
    # stm's poliblog5k: 2008 US political blog posts, by day. Every tenth
    # post held out.
    blog = {
      blog <- poliblog5k_counts()
      x <- blog$x
      day <- blog$day
      ord <- order(day)
      list(x = x[ord, ], time = day[ord], unit = seq_along(ord), k = 25L,
           folds = every_nth(length(ord), 10, 5))
    })
}

# A fit's calibration units, cross-fitted, and their words' data, made as
# the package's calibration makes them (its internals), for scripts that
# vary what the calibration does next.
calibration_inputs <- function(fit, group) {
  ns <- asNamespace("quillmere")
  units <- ns$with_seed(ns$fit_stream_seed(fit$z), {
    u <- ns$calibration_units(fit, group, 400, NULL)
    ns$cross_fit(fit, u, min(100L, fit$n_iter))
  })
  list(units = units, words = ns$word_calibration_data(fit, units, 256L))
}
