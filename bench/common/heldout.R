# Every corpus's held-out design, defined once. Units are held out whole (an
# address with all its paragraphs, an episode, a post), never parts of a
# unit that is also in training.
#
# bench_corpus(name): the corpus with its folds, a list of x (documents x
#   terms counts), time, unit (one value per document: the text it belongs
#   to), k and folds (logical vectors over unique(unit), each the units one
#   fit holds out).
# heldout_split(name, fold): one fold as a training and a test set, for the
#   scripts that fit once; fold 1 unless the environment variable
#   QM_HELDOUT_FOLD names another.
#
# sotu (the bundled State of the Union paragraphs) and blog (stm's
# poliblog5k, posts in the package's order, `day` as the stamp): every tenth
# unit held out, ten folds by the unit's number modulo 10, taken in the
# order of the residues 5, 8, 2, 1, 3, 4, 6, 7, 9, 0. Fold 1 is the units
# 5, 15, 25, ...; fold 10 (residue 0) is the set the priors and keywords
# figures of 2026-12-20 were measured on (bench/CLAIMS.md says which
# figures rest on which fold). inaugural, friends, office: every fifth unit,
# five folds. unvotes: every tenth roll call, one fold.
here_common <- file.path("bench", "common")
source(file.path(here_common, "corpora.R"))

tenth_residues <- c(5, 8, 2, 1, 3, 4, 6, 7, 9, 0)

# Folds over units numbered 1..n: fold f holds the units whose number is
# congruent to residues[f] modulo `every`.
residue_folds <- function(n_units, every, residues) {
  lapply(residues, function(r) seq_len(n_units) %% every == r)
}

heldout_fold <- function() as.integer(Sys.getenv("QM_HELDOUT_FOLD", "1"))

bench_corpus <- function(name) {
  switch(name,
    # "sotu" is the first three folds (the calibration's three fits),
    # "sotu10" all ten: all 240 addresses dated once as new texts.
    sotu = {
      cp <- bench_corpus("sotu10")
      cp$folds <- cp$folds[1:3]
      cp
    },
    sotu10 = {
      meta <- quillmere::sotu_docs
      n <- length(unique(meta$address))
      stopifnot(identical(unique(meta$address), seq_len(n)))
      list(x = quillmere::sotu_dtm, time = meta$year, unit = meta$address,
           k = 50L, folds = residue_folds(n, 10, tenth_residues))
    },
    blog10 = {
      b <- poliblog5k_counts()
      list(x = b$x, time = b$day, unit = seq_len(nrow(b$x)), k = 25L,
           folds = residue_folds(nrow(b$x), 10, tenth_residues))
    },
    blog = {
      cp <- bench_corpus("blog10")
      cp$folds <- cp$folds[1]
      cp
    },
    # Inaugural addresses 1789-2021, paragraphs grouped by address.
    inaugural = {
      corp <- quanteda::data_corpus_inaugural
      paras <- quanteda::corpus_reshape(corp, to = "paragraphs")
      year <- quanteda::docvars(paras, "Year")
      unit <- match(quanteda::docid(paras), quanteda::docnames(corp))
      x <- text_counts(as.character(paras), quanteda::docnames(paras), 3)
      n <- length(unique(unit))
      list(x = x, time = year, unit = unit, k = 10L,
           folds = residue_folds(n, 5, 0:4))
    },
    # Friends, one document per episode (all its lines), dated by air date:
    # long documents of everyday vocabulary.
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
           folds = residue_folds(length(air), 5, 0:4))
    },
    # The Office, one document per episode, air dates.
    office = {
      o <- schrute::theoffice
      key <- sprintf("s%02de%02d", o$season, o$episode)
      text <- tapply(o$text, key, paste, collapse = " ")
      air <- as.Date(tapply(as.character(o$air_date), key, `[`, 1))
      ord <- order(air)
      x <- text_counts(unname(text[ord]), names(text)[ord])
      list(x = x, time = air[ord], unit = seq_along(ord), k = 20L,
           folds = residue_folds(length(ord), 5, 0:4))
    },
    # UN General Assembly roll calls 1946-2019, the resolution's
    # description, dated by the vote; in order of date.
    unvotes = {
      rc <- unvotes::un_roll_calls
      rc <- rc[!is.na(rc$descr) & nchar(rc$descr) > 0 & !is.na(rc$date), ]
      rc <- rc[order(rc$date, rc$rcid), ]
      x <- text_counts(rc$descr, paste0("rc", rc$rcid))
      keep <- Matrix::rowSums(x) > 0
      list(x = x[keep, ], time = rc$date[keep], unit = seq_len(sum(keep)),
           k = 20L, folds = residue_folds(sum(keep), 10, 1))
    },
    stop("unknown corpus ", name))
}

# Which documents one fold of sotu or blog holds out (a logical vector over
# the documents).
heldout_documents <- function(name, fold = heldout_fold()) {
  if (!name %in% c("sotu", "blog")) stop("no single split for ", name)
  cp <- bench_corpus(paste0(name, "10"))
  cp$unit %in% unique(cp$unit)[cp$folds[[fold]]]
}

# One fold of sotu or blog as training and test sets, k = 50. With
# `restrict`, the terms are those seen in training and empty training
# documents are dropped (topicmodels refuses them), so that every package
# compared sees the same matrix and every phi is over the same vocabulary.
heldout_split <- function(name, fold = heldout_fold(), restrict = FALSE,
                          k = 50L) {
  cp <- bench_corpus(paste0(name, "10"))
  held <- heldout_documents(name, fold)
  x <- cp$x
  keep_train <- !held
  if (restrict) {
    x <- methods::as(x, "CsparseMatrix")
    x <- x[, Matrix::colSums(x[!held, ]) > 0]
    keep_train <- !held & Matrix::rowSums(x) > 0
  }
  list(name = name, k = k, fold = fold,
       train_x = x[keep_train, ], train_time = cp$time[keep_train],
       train_unit = cp$unit[keep_train],
       test_x = x[held, ], test_time = cp$time[held],
       test_unit = cp$unit[held])
}
