# Dated corpora from CRAN packages that quillmere does not ship, each with
# one held-out design of whole units. Sourced by the other scripts here;
# `Rscript bench/time-model/corpora.R` prints their sizes to corpora.out.
#
# tm_corpus(name) returns a list:
#   x     documents x terms counts (dgCMatrix), terms in training documents
#         only, no empty documents;
#   time  one stamp per document (numeric years or Date);
#   unit  one value per document: the text it belongs to (a song, a paper,
#         an episode, an address); documents of one unit share one stamp;
#   held  logical per document: its unit is held out (every fifth unit in
#         order of time, so the held-out units spread over the whole span);
#   k     topics fitted; kind, source: what the corpus is.
#
# Preparation, the same for all: quanteda tokens lower-cased, punctuation,
# numbers, symbols and English stop words (plus a few lyric fillers)
# removed, terms kept that occur in at least `min_docfreq` training
# documents.

tm_corpus_names <- c("taylor", "friends", "inaugural", "billboard", "nberwp")
tm_corpus_packages <- c("quanteda", "taylor", "friends", "billboard",
                        "nberwp")

tm_fillers <- c("oh", "ooh", "ah", "yeah", "la", "na", "da", "uh", "hey",
                "ha", "mmm", "whoa", "eh", "yo")

tm_tokens <- function(text, names) {
  toks <- quanteda::tokens(quanteda::corpus(text, docnames = names),
                           remove_punct = TRUE, remove_numbers = TRUE,
                           remove_symbols = TRUE)
  toks <- quanteda::tokens_tolower(toks)
  quanteda::tokens_remove(toks, c(quanteda::stopwords("en"), tm_fillers))
}

# Counts of the texts with whole units held out: the vocabulary is trimmed
# on the training documents only, so no held-out text chooses a term.
tm_design <- function(text, names, time, unit, k, kind, source,
                      min_docfreq = 5) {
  ord <- order(as.numeric(time), seq_along(time))
  text <- text[ord]
  names <- names[ord]
  time <- time[ord]
  unit <- unit[ord]
  units <- unique(unit)
  held <- unit %in% units[seq_along(units) %% 5 == 3]
  d <- quanteda::dfm(tm_tokens(text, names))
  x <- methods::as(d, "CsparseMatrix")
  df_train <- Matrix::colSums(x[!held, , drop = FALSE] > 0)
  x <- x[, df_train >= min_docfreq, drop = FALSE]
  keep <- Matrix::rowSums(x) > 0
  list(x = x[keep, ], time = time[keep], unit = unit[keep],
       held = held[keep], k = as.integer(k), kind = kind, source = source)
}

tm_corpus <- function(name) {
  switch(name,
    # Taylor Swift's songs with their release dates: a few hundred short
    # documents. Re-recordings ("Taylor's Version") repeat old lyrics with
    # a new date and are left out; other repeats of a title keep the first.
    taylor = {
      s <- taylor::taylor_all_songs
      s <- s[!grepl("Taylor.s Version", s$album_name) &
               !grepl("Taylor.s Version", s$track_name), ]
      base <- tolower(trimws(sub("\\s*[\\(\\[].*$", "", s$track_name)))
      text <- vapply(s$lyrics, function(l) {
        if (is.null(l) || !NROW(l)) NA_character_ else
          paste(l$lyric, collapse = "\n")
      }, "")
      ok <- !is.na(text) & !is.na(s$track_release)
      s <- s[ok, ]
      text <- text[ok]
      base <- base[ok]
      o <- order(s$track_release)
      first <- o[!duplicated(base[o])]
      tm_design(text[first], make.unique(base[first]),
                s$track_release[first], base[first], k = 10,
                kind = "song lyrics, release dates (2006-2025)",
                source = "taylor::taylor_all_songs", min_docfreq = 3)
    },
    # Friends, one document per episode (all its lines), air dates.
    friends = {
      lines <- friends::friends
      info <- friends::friends_info
      key <- sprintf("s%02de%02d", lines$season, lines$episode)
      text <- tapply(lines$text, key, paste, collapse = " ")
      ikey <- sprintf("s%02de%02d", info$season, info$episode)
      air <- info$air_date[match(names(text), ikey)]
      ok <- !is.na(air)
      tm_design(unname(text[ok]), names(text)[ok], air[ok],
                names(text)[ok], k = 20,
                kind = "TV episode scripts, air dates (1994-2004)",
                source = "friends::friends, friends::friends_info")
    },
    # Inaugural addresses, one document per paragraph, held out by address.
    inaugural = {
      corp <- quanteda::data_corpus_inaugural
      paras <- quanteda::corpus_reshape(corp, to = "paragraphs")
      year <- quanteda::docvars(paras, "Year")
      unit <- quanteda::docnames(corp)[
        match(quanteda::docid(paras), quanteda::docnames(corp))]
      tm_design(as.character(paras), quanteda::docnames(paras), year,
                unit, k = 10,
                kind = "speeches by paragraph, years (1789-2025)",
                source = "quanteda::data_corpus_inaugural", min_docfreq = 3)
    },
    # Billboard Hot 100 lyrics by chart year; a song charting in several
    # years counts once, at its first.
    billboard = {
      l <- billboard::lyrics
      l <- l[!is.na(l$lyrics) & nchar(l$lyrics) > 0, ]
      l$year <- as.numeric(l$year)
      key <- tolower(paste(l$title, l$artist, sep = " / "))
      l <- l[order(l$year), ]
      key <- tolower(paste(l$title, l$artist, sep = " / "))
      first <- !duplicated(key)
      tm_design(l$lyrics[first], make.unique(key[first]), l$year[first],
                key[first], k = 20,
                kind = "pop song lyrics, chart years (1960-2016)",
                source = "billboard::lyrics")
    },
    # NBER working paper titles by month of issue: many very short texts.
    nberwp = {
      p <- nberwp::papers
      p <- p[!is.na(p$title) & !is.na(p$year) & !is.na(p$month), ]
      date <- as.Date(sprintf("%d-%02d-15", p$year, p$month))
      tm_design(p$title, p$paper, date, p$paper, k = 25,
                kind = "working-paper titles, months (1973-2021)",
                source = "nberwp::papers")
    },
    stop("unknown corpus ", name))
}

# Sizes of every corpus, as a table.
tm_corpus_table <- function(names = tm_corpus_names) {
  do.call(rbind, lapply(names, function(n) {
    cp <- tm_corpus(n)
    len <- Matrix::rowSums(cp$x)
    data.frame(corpus = n, docs = nrow(cp$x),
               units = length(unique(cp$unit)),
               held_units = length(unique(cp$unit[cp$held])),
               held_docs = sum(cp$held), terms = ncol(cp$x),
               tokens = sum(len), median_len = stats::median(len),
               distinct_stamps = length(unique(cp$time)),
               first = format(min(cp$time)), last = format(max(cp$time)),
               k = cp$k, kind = cp$kind)
  }))
}

if (sys.nframe() == 0L) {
  source(file.path("bench", "time-model", "common.R"))
  tab <- tm_corpus_table()
  tm_write("corpora.out", c("", tm_fmt(tab),
                            "", "Sources:",
                            vapply(tm_corpus_names, function(n) {
                              sprintf("  %s: %s", n, tm_corpus(n)$source)
                            }, "")),
           tm_corpus_packages)
}
