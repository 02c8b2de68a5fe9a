# The held-out designs of bench/dating.R, shared with bench/dating-fit.R.
# sotu: every tenth address (24 of 240) held out whole, paragraphs and all.
# blog: stm's poliblog5k (2008 US political blog posts, `day` of the year),
# every tenth post held out.
dating_corpus <- function(name) {
  if (name == "sotu") {
    x <- quillmere::sotu_dtm
    meta <- quillmere::sotu_docs
    held_units <- seq(5, 240, by = 10)
    held <- meta$address %in% held_units
    list(name = name, k = 50L,
         train_x = x[!held, ], train_time = meta$year[!held],
         test_x = x[held, ], test_time = meta$year[held],
         test_unit = meta$address[held])
  } else {
    blog <- poliblog5k_counts()
    x <- blog$x
    day <- blog$day
    held <- seq_len(nrow(x)) %% 10 == 5
    list(name = name, k = 50L,
         train_x = x[!held, ], train_time = day[!held],
         test_x = x[held, ], test_time = day[held],
         test_unit = which(held))
  }
}

# stm's poliblog5k as counts (posts x terms) and the posts' days.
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

# corpus, time weight and seed of a fit file written by bench/dating-fit.R
# (<corpus>-tw<weight>-s<seed>.rds), as regmatches() gives them.
fit_meta <- function(file) {
  regmatches(basename(file),
             regexec("^(.*)-tw([0-9.]+)-s([0-9]+)\\.rds$", basename(file)))[[1]]
}

# A time in the fit's units as a number: years, or days for Date stamps.
year_of <- function(fit, unit) {
  as.numeric(quillmere:::unit_to_number(fit$time_scale, unit))
}

# Share of true stamps inside a dating's intervals (a stamp counts half a
# unit either side, as stamps are whole years or days), and the intervals'
# median width.
interval_cover <- function(fit, s, truth) {
  mean(year_of(fit, s$lower) - 0.5 <= truth &
         truth <= year_of(fit, s$upper) + 0.5)
}
interval_width <- function(fit, s) {
  median(year_of(fit, s$upper) - year_of(fit, s$lower))
}
