# Degenerate shapes and arguments get an empty answer of the right shape
# or an error naming the argument, never an error from deep inside R.
shapes_fit <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      set.seed(6)
      cp <- planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
      cache <<- list(cp = cp, fit = quiet(qm_fit(cp$docs, cp$year, k = 3,
                                                 n_iter = 5, verbose = FALSE)))
    }
    cache
  }
})

test_that("zero new documents give empty answers of the right shape", {
  fit <- shapes_fit()$fit
  x <- tokens_to_dense(shapes_fit()$cp$docs)
  none <- list(dense = x[0, , drop = FALSE], list = list(),
               sparse = methods::as(x, "CsparseMatrix")[0, ])
  for (name in names(none)) {
    p <- predict(fit, none[[name]], n_iter = 2)
    expect_identical(dim(p), c(0L, 3L), label = name)
    expect_identical(colnames(p), colnames(fit$theta), label = name)
    expect_identical(length(predict(fit, none[[name]], n_iter = 2,
                                    type = "class")), 0L, label = name)
    d <- qm_predict_time(fit, none[[name]], n_iter = 2)
    expect_identical(nrow(d), 0L, label = name)
    expect_identical(names(d), c("document", "time", "lower", "upper", "mean",
                                 "sd"), label = name)
    expect_error(qm_perplexity(fit, none[[name]]), "`newdata` holds no documents",
                 class = "quillmere_error", label = name)
  }
})

test_that("out-of-range arguments are refused with the argument's name", {
  fit <- shapes_fit()$fit
  cases <- list(
    list(function() qm_time_density(fit, n_grid = 1e9), "`n_grid` must be at most"),
    list(function() terms(fit, type = "foo"), "`type` must be one of"),
    list(function() qm_quality(fit, x = list()), "`x` holds no documents"),
    list(function() qm_explore(fit, file = tempdir(), open = FALSE),
         "`file` must name a file, not the folder")
  )
  if (!requireNamespace("jsonlite", quietly = TRUE)) cases[[3]] <- NULL
  for (case in cases) {
    expect_error(case[[1]](), case[[2]], class = "quillmere_error")
  }
})

test_that("qm_ldavis() gives a map for two topics and refuses what LDAvis cannot show", {
  skip_if_not_installed("LDAvis")
  cp <- shapes_fit()$cp
  set.seed(1)
  two <- quiet(qm_fit(cp$docs, cp$year, k = 2, n_iter = 5, verbose = FALSE))
  map <- jsonlite::fromJSON(qm_ldavis(two))$mdsDat
  expect_length(map$x, 2)
  expect_true(all(is.finite(c(map$x, map$y))))
  one_topic <- quiet(qm_fit(cp$docs, cp$year, k = 1, n_iter = 2,
                            verbose = FALSE))
  one_term <- quiet(qm_fit(lapply(cp$docs, function(d) rep("a", 3)), cp$year,
                           k = 3, n_iter = 2, verbose = FALSE))
  expect_error(qm_ldavis(one_topic), "a single topic", class = "quillmere_error")
  expect_error(qm_ldavis(one_term), "one term", class = "quillmere_error")
  expect_identical(qm_ldavis(one_topic, json = FALSE)$vocab, one_topic$vocab)
})

test_that("a broad topic whose maximum barely stands above an end is not peaked", {
  # Beta(1.53, 1.05): sd about a quarter of the span, highest near the end.
  shapes <- topic_shape(c(1.53, 1.05, 8), c(1.05, 1.53, 8), 0.004, 0.02)
  expect_identical(shapes, c("rising", "falling", "peaked"))
})

test_that("qm_perplexity() prints one line, not its table", {
  fit <- shapes_fit()$fit
  cp <- shapes_fit()$cp
  set.seed(1)
  p <- qm_perplexity(fit, cp$docs[1:12], n_iter = 3)
  out <- capture.output(print(p))
  expect_length(out, 1)
  expect_match(out, "^Held-out perplexity [0-9.]+: 12 of 12 documents scored")
  expect_identical(nrow(attr(p, "documents")), 12L)
})
