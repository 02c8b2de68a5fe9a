test_that("every accepted corpus format gives the identical model", {
  set.seed(11)
  corpus <- planted_corpus(n_docs = 40, doc_len = 15)
  dense <- tokens_to_dense(corpus$docs)
  # The matrix formats get their terms in a scrambled order and one term
  # that never occurs: both must be normalised away.
  scrambled <- cbind(dense, zzz = 0L)[, c(ncol(dense) + 1, rev(seq_len(ncol(dense))))]
  sparse <- Matrix::Matrix(scrambled, sparse = TRUE)
  formats <- list(
    tokens = corpus$docs,
    dense_integer = scrambled,
    dense_double = scrambled * 1.0,
    dgCMatrix = methods::as(sparse, "CsparseMatrix"),
    dgTMatrix = methods::as(sparse, "TsparseMatrix"),
    dgeMatrix = Matrix::Matrix(scrambled * 1.0, sparse = FALSE),
    DocumentTermMatrix = dense_to_triplet(scrambled),
    TermDocumentMatrix = dense_to_triplet(t(scrambled), "TermDocumentMatrix")
  )
  # A quanteda dfm is a dgCMatrix subclass with extra slots; a stand-in of
  # that shape keeps quanteda out of the test dependencies.
  where <- new.env()
  methods::setClass("dfm_standin", contains = "dgCMatrix",
                    slots = c(docvars = "data.frame"), where = where)
  formats$dfm <- methods::new("dfm_standin", formats$dgCMatrix,
                              docvars = data.frame(year = corpus$year))
  if (requireNamespace("slam", quietly = TRUE)) {
    formats$slam <- slam::as.simple_triplet_matrix(scrambled)
  }
  fits <- lapply(formats, function(x) {
    set.seed(5)
    suppressMessages(quiet(qm_fit(x, corpus$year, k = 3, n_iter = 20,
                                  verbose = FALSE)))
  })
  reference <- fits$tokens[model_fields]
  for (name in names(fits)) {
    expect_identical(fits[[name]][model_fields], reference, label = name)
  }
  expect_identical(reference$vocab, sort(unique(unlist(corpus$docs))))
})

test_that("qm_fit passes the documented rescaled times and weights", {
  set.seed(3)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10)
  dense <- tokens_to_dense(corpus$docs)
  set.seed(9)
  fit <- quiet(qm_fit(dense, corpus$year, k = 3, alpha = 0.2, beta = 0.05,
                      n_iter = 15, time_weight = 7, verbose = FALSE))
  # The same call by hand: tokens by document in vocabulary order, times
  # mapped to [0.02, 0.98], the time weight spread over each document and
  # capped at 1 per token.
  by_doc <- Matrix::t(Matrix::Matrix(dense, sparse = TRUE))
  words <- rep(by_doc@i, by_doc@x)
  lengths <- rowSums(dense)
  times <- 0.02 + 0.96 * (corpus$year - min(corpus$year)) /
    diff(range(corpus$year))
  set.seed(9)
  raw <- quillmere:::qm_gibbs_cpp(words, c(0L, cumsum(lengths)), times,
                                  pmin(1, 7 / lengths), 3L, ncol(dense), 0.2, 0.05,
                                  15L, FALSE)
  expect_identical(unname(fit$ndk), raw$ndk)
  expect_identical(unname(fit$nkw), raw$nkw)
  expect_identical(unname(fit$psi), raw$psi)
  m <- unname(fit$nkw_mean)
  expect_equal(unname(fit$phi), (m + 0.05) / (rowSums(m) + ncol(dense) * 0.05))
  expect_equal(unname(fit$theta), t(raw$ndk + 0.2) / (lengths + 3 * 0.2))
  expect_equal(rowSums(fit$phi), rep(1, 3), ignore_attr = TRUE)
  expect_equal(rowSums(fit$theta), rep(1, 30), ignore_attr = TRUE)
  expect_identical(dimnames(fit$theta), list(names(corpus$docs),
                                             paste0("topic", 1:3)))
})

test_that("fits are reproducible under set.seed() and report progress", {
  set.seed(1)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10)
  # (Sixty sweeps need not level off: beside the point here.)
  set.seed(2)
  a <- suppressWarnings(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 60,
                               verbose = FALSE))
  set.seed(2)
  out <- capture.output(b <- suppressWarnings(
    qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 60, verbose = TRUE)))
  expect_identical(a[model_fields], b[model_fields])
  expect_identical(out, c("iteration 50 / 60", "iteration 60 / 60"))
})

test_that("the topics' Beta modes land near the planted times", {
  set.seed(42)
  centres <- c(1820, 1900, 1980)
  corpus <- planted_corpus(centres, n_docs = 150)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 100,
                      verbose = FALSE))
  tt <- qm_topic_time(fit)
  # Match each planted topic to the fitted topic that holds its words.
  own <- vapply(corpus$vocab, function(v) {
    which.max(rowSums(fit$phi[, v, drop = FALSE]))
  }, integer(1))
  expect_setequal(own, 1:3)
  expect_true(all(abs(tt$mode[own] - centres) < 6))
  expect_true(all(abs(tt$mean[own] - centres) < 6))
})

test_that("Date and POSIXct time stamps come back in their own class", {
  set.seed(42)
  corpus <- planted_corpus(c(1820, 1980), n_docs = 60)
  dates <- as.Date(sprintf("%d-07-01", corpus$year))
  fit <- quiet(qm_fit(corpus$docs, dates, k = 2, n_iter = 60, verbose = FALSE))
  tt <- qm_topic_time(fit)
  expect_s3_class(tt$mode, "Date")
  expect_s3_class(tt$mean, "Date")
  expect_true(all(abs(as.numeric(sort(tt$mode) - as.Date(c("1820-07-01", "1980-07-01")))) < 6 * 366))

  stamps <- as.POSIXct("2024-03-01", tz = "UTC") + (corpus$year - 1800) * 3600
  fit <- quiet(qm_fit(corpus$docs, stamps, k = 2, n_iter = 60, verbose = FALSE))
  tt <- qm_topic_time(fit)
  expect_s3_class(tt$mode, "POSIXct")
  expect_identical(attr(tt$mode, "tzone"), "UTC")
  hours <- sort(as.numeric(difftime(tt$mode, stamps[1] - (corpus$year[1] - 1800) * 3600, units = "hours")))
  expect_true(all(abs(hours - c(20, 180)) < 6))
})

test_that("empty documents are kept, reported and get uniform proportions", {
  docs <- list(a = c("x", "y", "x"), b = character(), c = c("y", "z"),
               d = character())
  set.seed(1)
  expect_warning(fit <- without_calibration(qm_fit(docs, 1:4, k = 2,
                                                   n_iter = 5,
                                                   verbose = FALSE)),
                 "`x` has 2 empty documents")
  expect_identical(fit$doc_lengths, c(3L, 0L, 2L, 0L))
  expect_equal(unname(fit$theta[c("b", "d"), ]), matrix(0.5, 2, 2))
})

test_that("bad arguments are refused with a message naming them", {
  docs <- list(a = c("x", "y"), b = c("y", "z"), c = c("x", "z"))
  dense <- tokens_to_dense(docs)
  bad_counts <- function(value) {
    m <- dense * 1.0
    m[1, 1] <- value
    m
  }
  cases <- list(
    list(list(x = docs, time = c(1, NA, 3)), "`time` holds 1 missing or non-finite.*document 2"),
    list(list(x = docs, time = c(1, Inf, 3)), "`time` holds 1 missing or non-finite"),
    list(list(x = docs, time = c(2, 2, 2)), "`time` holds a single distinct value"),
    list(list(x = docs, time = 1:2), "`time` has 2 values but the corpus has 3 documents"),
    list(list(x = docs, time = c("1", "2", "3")), "`time` must be numeric, Date or POSIXct"),
    list(list(x = docs), "`time` is required"),
    list(list(x = bad_counts(-1), time = 1:3), "`x` holds 1 negative counts"),
    list(list(x = bad_counts(0.5), time = 1:3), "`x` holds 1 fractional counts"),
    list(list(x = bad_counts(NA), time = 1:3), "`x` holds 1 missing \\(NA\\) counts"),
    list(list(x = Matrix::Matrix(bad_counts(-2), sparse = TRUE), time = 1:3), "`x` holds 1 negative counts"),
    list(list(x = unname(dense), time = 1:3), "`x` must have column names"),
    list(list(x = dense[, c(1, 1, 2)], time = 1:3), "`x` has duplicated term names"),
    list(list(x = list("a", 1), time = 1:2), "element 2 is"),
    list(list(x = list(c("a", NA), "b"), time = 1:2), "`x` holds 1 missing \\(NA\\) tokens"),
    list(list(x = data.frame(a = 1:3), time = 1:3), "`x` must be a document-term matrix or a list of token vectors, not a data frame"),
    list(list(x = docs[1], time = 1), "`x` must hold at least two documents"),
    list(list(x = list(character(), character()), time = 1:2), "`x` holds no tokens"),
    list(list(x = docs, time = 1:3, k = 0), "`k` must be at least 1, not 0"),
    list(list(x = docs, time = 1:3, k = 2.5), "`k` must be a whole number"),
    list(list(x = docs, time = 1:3, k = NA), "`k` must be a single finite number"),
    list(list(x = docs, time = 1:3, k = 1:2), "`k` must be a single finite number"),
    list(list(x = docs, time = 1:3, alpha = 0), "`alpha` must be greater than 0"),
    list(list(x = docs, time = 1:3, beta = -1), "`beta` must be greater than 0"),
    list(list(x = docs, time = 1:3, n_iter = 0), "`n_iter` must be at least 1"),
    list(list(x = docs, time = 1:3, time_weight = -1), "`time_weight` must be at least 0"),
    list(list(x = docs, time = 1:3, time_weight = NaN), "`time_weight` must be a single finite number"),
    list(list(x = docs, time = 1:3, verbose = NA), "`verbose` must be TRUE or FALSE")
  )
  for (case in cases) {
    args <- utils::modifyList(list(k = 2, n_iter = 2, verbose = FALSE), case[[1]])
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(qm_fit, args), case[[2]])
    # Refused before any draw.
    expect_identical(.Random.seed, before)
  }
  expect_error(qm_fit(time = 1:3, k = 2), "`x` is required")
  expect_error(qm_fit(docs, 1:3), "`k` is required")
})

test_that("the time weight is spread over a document's tokens, at most 1 each", {
  expect_identical(quillmere:::doc_time_weights(15, c(5L, 30L, 0L, 15L)),
                   c(1, 0.5, 1, 1))
  expect_identical(quillmere:::doc_time_weights(0, c(5L, 0L)), c(0, 0))
})
