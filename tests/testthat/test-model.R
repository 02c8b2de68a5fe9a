# A model's topic proportions are computed natively, from whole counts or
# from a fold-in's mean counts; they must be R's
# (t(ndk) + alpha) / (n_d + K alpha) to the last bit.

test_that("native topic proportions are R's arithmetic, bit for bit", {
  proportions <- function(ndk, lengths, alpha) {
    quillmere:::qm_topic_proportions_cpp(ndk, lengths, alpha)
  }
  set.seed(5)
  ndk <- matrix(sample.int(50L, 7 * 40, replace = TRUE) - 1L, 7)
  with_na <- ndk
  with_na[3, 5] <- NA
  cases <- list(
    list(ndk = ndk, lengths = colSums(ndk), alpha = 1 / 7),
    list(ndk = ndk, lengths = colSums(ndk), alpha = 1e-300),
    list(ndk = with_na, lengths = replace(colSums(ndk), 9, NA), alpha = 0.3),
    list(ndk = ndk[, 0, drop = FALSE], lengths = integer(), alpha = 0.1),
    list(ndk = ndk[0, , drop = FALSE], lengths = colSums(ndk), alpha = 0.1),
    # mean counts of an averaged fold-in are fractional
    list(ndk = ndk / 3, lengths = colSums(ndk) %/% 3L, alpha = 0.1)
  )
  for (case in cases) {
    r <- (t(case$ndk) + case$alpha) /
      (case$lengths + nrow(case$ndk) * case$alpha)
    expect_identical(proportions(case$ndk, case$lengths, case$alpha),
                     unname(r))
  }
  expect_error(proportions(ndk, 1:3, 0.1),
               "`doc_lengths` has 3 entries, but `ndk` has 40 documents")
  expect_error(proportions(as.character(ndk), colSums(ndk), 0.1),
               "`ndk` must be an integer or double matrix")
})

test_that("every model is one shape: k stored, tables checked on the way in", {
  small <- small_fit(3)
  fit <- small$fit
  corpus <- small$corpus
  expect_identical(fit$k, 2L)
  more <- suppressWarnings(qm_continue(fit, 5, verbose = FALSE))
  expect_identical(names(more), names(fit))
  expect_identical(more$k, 2L)
  # Damaged or older models are refused with the argument's name, by
  # functions that read the model and by those that draw from it.
  no_k <- fit
  no_k$k <- NULL
  bad_k <- replace(fit, "k", list(3L))
  short_theta <- fit
  short_theta$theta <- fit$theta[-1, ]
  cases <- list(
    list(quote(terms(no_k)), "`x` is not a well-formed model",
         "older version"),
    list(quote(predict(bad_k, corpus$docs[1:2])),
         "`object` is not a well-formed model", "3 topics"),
    list(quote(qm_topic_time(short_theta)), "is not a well-formed model",
         "20 documents")
  )
  for (case in cases) {
    seed <- .Random.seed
    err <- expect_error(eval(case[[1]]), case[[2]], class = "quillmere_error")
    expect_match(conditionMessage(err), case[[3]])
    expect_identical(.Random.seed, seed)
  }
})

test_that("the trace has one form in the chain, the model and checkpoints", {
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 20, doc_len = 10,
                           n_terms = 4)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  # Scalar priors: a trace of the five columns alone.
  fit <- qm_fit(corpus$docs, corpus$year, k = 2, n_iter = 20,
                alpha = 1 / 2, beta = 0.01, time_weight = 10,
                trace_every = 5, checkpoint = path, checkpoint_every = 10,
                verbose = FALSE)
  saved <- read_cp(path)$chain$state$trace
  expect_identical(saved, fit$trace)
  expect_identical(names(fit$trace), c("sweep", "words", "topics", "time",
                                       "total"))
  expect_identical(fit$trace$sweep, seq(0L, 20L, by = 5L))
  none <- quillmere:::empty_trace()
  expect_identical(names(none), names(fit$trace))
  expect_identical(vapply(none, typeof, ""), vapply(fit$trace, typeof, ""))
})
