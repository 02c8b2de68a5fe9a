# Keyword patterns matched against the vocabulary as a quanteda dictionary
# is matched, and the seed words marked where topics are read.

test_that("patterns expand as dictionary globs, with case folded", {
  vocab <- c("naval", "navies", "navy", "new_york", "nav", "a.b", "axb",
             "tax", "taxes")
  m <- function(kw, v = vocab) quillmere:::match_keywords(kw, v)
  cases <- list(
    list(list(sea = "nav*"), c("naval", "navies", "navy", "nav")),
    list(list(sea = "nav?"), "navy"),
    list(list(sea = "Navy"), "navy"),
    list(list(sea = c("navy", "NAV*")), c("navy", "naval", "navies", "nav")),
    list(list(city = "New York"), "new_york"),
    list(list(dot = "a.b"), "a.b"),
    list(list(tax = "tax*", sea = "navy"), c("tax", "taxes"))
  )
  for (case in cases) {
    got <- suppressMessages(m(case[[1]]))
    expect_identical(got[[1]], case[[2]], info = names(case[[1]])[1])
  }
  # What each pattern stood for is kept for the user.
  got <- suppressMessages(m(list(sea = c("navy", "nav?"), tax = "TAX")))
  expect_identical(attr(got, "matches"),
                   data.frame(entry = c("sea", "sea", "tax"),
                              pattern = c("navy", "nav?", "TAX"),
                              term = c("navy", "navy", "tax")))
  expect_message(m(list(sea = "nav*")), "sea: \"nav\\*\" -> \"naval\"")
  expect_message(m(list(sea = "navy")), NA)
  # A vocabulary with capitals is matched case by case.
  expect_warning(got <- m(list(sea = c("Navy", "navy")), c("Navy", "NATO")),
                 "1 keywords .* \"navy\"", class = "quillmere_missing_keywords")
  expect_identical(got$sea, "Navy")
})

test_that("unmatched patterns warn, and ambiguous or empty entries are refused", {
  vocab <- c("naval", "navy", "tax", "taxes")
  m <- function(kw) quillmere:::match_keywords(kw, vocab)
  expect_warning(got <- m(list(sea = c("navy", "fleet*", "ships"))),
                 "2 keywords .*\"fleet\\*\", \"ships\"",
                 class = "quillmere_missing_keywords")
  expect_identical(got$sea, "navy")
  expect_error(suppressWarnings(m(list(sea = "navy", army = "troop*"))),
               "no keyword in the vocabulary: \"army\"",
               class = "quillmere_error")
  expect_error(m(list(sea = "nav*", boats = "naval")),
               "\"naval\" is in sea and boats \\(by \"nav\\*\", \"naval\"\\)",
               class = "quillmere_error")
})

test_that("a dictionary with wildcards seeds the fit and terms() marks it", {
  skip_if_not_installed("quanteda")
  x <- rare_themes_corpus()
  dict <- quanteda::dictionary(list(rare_b = c("b0*"), rare_c = "C01"),
                               tolower = FALSE)
  run <- function(kw) {
    set.seed(2)
    suppressWarnings(qm_fit(x$docs, x$year, k = 3, n_iter = 5,
                            verbose = FALSE, keywords = kw))
  }
  expect_message(seeded <- run(dict), "rare_c: \"C01\" -> \"c01\"")
  plain <- run(list(rare_b = x$themes$B, rare_c = "c01"))
  expect_identical(seeded$z, plain$z)
  expect_identical(as.vector(seeded$keywords$rare_b), x$themes$B)
  top <- terms(seeded, 40)
  expect_s3_class(top, "qm_terms")
  seed <- attr(top, "seed")
  expect_identical(seed[, 1], top[, 1] %in% x$themes$B)
  expect_true(any(seed[, 1]) && !any(seed[, 3]))
  out <- capture.output(print(top))
  expect_true(any(grepl("b0[1-8]\\*", out)))
  expect_false(any(grepl("a[0-9]+\\*", out)))
  # The explorer gets each seeded topic's seed words among its candidates.
  skip_if_not_installed("jsonlite")
  w <- quillmere:::explorer_words(seeded, 10)
  expect_true(all(w$vocab[w$topics[[1]]$s + 1] %in% x$themes$B))
  expect_null(w$topics[[3]]$s)
})

test_that("seed words are kept to their topics unless asked otherwise", {
  x <- rare_themes_corpus()
  kw <- list(rare_b = x$themes$B[1:3], rare_c = x$themes$C[1:3])
  run <- function(...) {
    set.seed(3)
    suppressWarnings(qm_fit(x$docs, x$year, k = 3, n_iter = 30,
                            verbose = FALSE, keywords = kw, ...))
  }
  kept <- run()
  # The learned beta gives way to a fixed one: the seed words' prior in
  # the other topics is next to nothing, so their tokens stay.
  expect_identical(kept$prior$kind[["beta"]], "fixed")
  expect_identical(attr(kept$keywords, "restrict"), 0.05)
  seeds <- unlist(kw)
  own <- rep(1:2, lengths(kw))
  expect_equal(kept$nkw[cbind(own, match(seeds, kept$vocab))],
               unname(colSums(kept$nkw[, seeds])))
  expect_match(capture.output(print(kept)), "seed words kept to them",
               all = FALSE)
  # A given beta is the base; FALSE keeps the boost alone and the learned
  # beta.
  expect_identical(attr(run(beta = 0.02)$keywords, "restrict"), 0.02)
  free <- run(keyword_restrict = FALSE)
  expect_identical(free$prior$kind[["beta"]], "learn")
  expect_null(attr(free$keywords, "restrict"))
  expect_error(run(keyword_restrict = NA), "keyword_restrict",
               class = "quillmere_error")
})
