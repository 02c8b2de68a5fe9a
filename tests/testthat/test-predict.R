test_that("predict() returns proportions that sum to 1 and find the topics", {
  p <- planted_fit()
  held_out <- p$corpus$docs[p$test]
  set.seed(1)
  theta <- predict(p$fit, held_out)
  expect_identical(dim(theta), c(100L, 4L))
  expect_identical(dimnames(theta), list(names(held_out), paste0("topic", 1:4)))
  expect_equal(rowSums(theta), rep(1, 100), ignore_attr = TRUE)
  set.seed(1)
  expect_identical(predict(p$fit, held_out), theta)
  # Each held-out document lands mostly on the topic that owns its planted
  # words.
  own <- vapply(p$corpus$vocab, function(v) {
    which.max(rowSums(p$fit$phi[, v, drop = FALSE]))
  }, integer(1))
  expect_gte(mean(max.col(theta) == own[p$corpus$topic[p$test]]), 0.95)

  # Dated documents too, and NA for the undated ones.
  years <- p$corpus$year[p$test]
  years[1:10] <- NA
  set.seed(1)
  dated <- predict(p$fit, held_out, time = years)
  expect_equal(rowSums(dated), rep(1, 100), ignore_attr = TRUE)
})

test_that("predict() is the fold-in of the aligned documents", {
  # Scalar priors: compared with the scalar fold-in routines below.
  p <- planted_fit(alpha = 1 / 4, beta = 0.01, time_weight = 10)
  held_out <- p$corpus$docs[p$test[1:20]]
  dense <- tokens_to_dense(held_out)
  # Unknown terms and a scrambled term order must not change the result.
  messy <- cbind(unknown1 = 3L, dense[, rev(colnames(dense))], unknown2 = 1L)
  set.seed(3)
  expect_message(a <- predict(p$fit, messy, time = p$corpus$year[p$test[1:20]]),
                 "Dropped 2 terms \\(80 tokens\\) of `newdata`")
  set.seed(3)
  b <- predict(p$fit, held_out, time = p$corpus$year[p$test[1:20]])
  expect_identical(a, b)

  # The same fold-in by hand.
  idx <- lapply(held_out, function(d) {
    sort(match(d, p$fit$vocab)) - 1L
  })
  lengths <- lengths(idx)
  scale <- p$fit$time_scale
  times <- 0.02 + 0.96 * (p$corpus$year[p$test[1:20]] - scale$lo) /
    (scale$hi - scale$lo)
  args <- list(words = unlist(idx), offsets = c(0L, cumsum(lengths)),
               times = times, weights = pmin(1, p$fit$time_weight / lengths),
               phi = unclass(p$fit$phi), psi = unclass(p$fit$psi),
               alpha = p$fit$alpha, n_iter = 100L)
  theta_of <- function(ndk) t(ndk + p$fit$alpha) / (lengths + 4 * p$fit$alpha)
  # The final state of one chain, the estimate of before.
  set.seed(3)
  ndk <- do.call(foldin, args)
  set.seed(3)
  final <- predict(p$fit, held_out, time = p$corpus$year[p$test[1:20]],
                   burnin = 99, chains = 1)
  expect_equal(unname(final), theta_of(ndk))
  # By default the mean over the last 50 of 100 sweeps of four chains run one
  # after the other.
  set.seed(3)
  means <- lapply(1:4, function(i) {
    do.call(foldin_mean, c(args, list(burnin = 50L)))$ndk_mean
  })
  expect_equal(unname(a), theta_of(Reduce(`+`, means) / 4))
  expect_equal(rowSums(a), rep(1, 20), ignore_attr = TRUE)
  # Thinning and the number of chains reach the routine.
  set.seed(4)
  thinned <- predict(p$fit, held_out, n_iter = 30, burnin = 10, thin = 5,
                     chains = 2)
  set.seed(4)
  untimed <- modifyList(args, list(times = rep(NA_real_, 20), n_iter = 30L))
  means <- lapply(1:2, function(i) {
    do.call(foldin_mean, c(untimed, list(burnin = 10L, thin = 5L)))$ndk_mean
  })
  expect_equal(unname(thinned), theta_of((means[[1]] + means[[2]]) / 2))
})

test_that("documents without known terms get uniform proportions", {
  # A symmetric prior: its proportions are uniform.
  p <- planted_fit(alpha = 1 / 4, beta = 0.01, time_weight = 10)
  docs <- list(known = p$corpus$docs[[2]], unknown = c("foo", "bar"),
               empty = character())
  set.seed(1)
  expect_message(theta <- predict(p$fit, docs), "Dropped 2 terms \\(2 tokens\\)")
  expect_equal(unname(theta["unknown", ]), rep(0.25, 4))
  expect_equal(unname(theta["empty", ]), rep(0.25, 4))
})

test_that("predicted years of held-out documents follow their true years", {
  p <- planted_fit()
  set.seed(2)
  when <- qm_predict_time(p$fit, p$corpus$docs[p$test])
  truth <- p$corpus$year[p$test]
  expect_identical(names(when), c("document", "time", "lower", "upper", "mean",
                                  "sd"))
  expect_gt(stats::cor(when$time, truth), 0.9)
  expect_gt(stats::cor(when$mean, truth), 0.9)
  expect_lt(stats::median(abs(when$time - truth)), 15)
  # The same from proportions computed first, where the words (which
  # proportions do not carry) are out of the calibration.
  fit <- p$fit
  fit$dating$words <- NULL
  set.seed(2)
  by_docs <- qm_predict_time(fit, p$corpus$docs[p$test])
  set.seed(2)
  theta <- predict(fit, p$corpus$docs[p$test])
  expect_identical(qm_predict_time(fit, proportions = theta,
                                   lengths = lengths(p$corpus$docs[p$test])),
                   by_docs)
})

test_that("predict() and qm_predict_time() refuse bad arguments", {
  p <- planted_fit()
  docs <- p$corpus$docs[1:3]
  expect_error(predict(p$fit), "`newdata` is required")
  expect_error(predict(p$fit, docs, time = 1900), "`time` has 1 values but `newdata` has 3")
  expect_error(predict(p$fit, docs, time = c(1900, 1700, 1900)),
               "`time` holds 1 time stamps outside the span")
  expect_error(predict(p$fit, docs, time = as.Date(rep("1900-01-01", 3))),
               "`time` must be numeric")
  expect_error(predict(p$fit, docs, time = c(1900, Inf, 1900)), "`time` holds 1 infinite")
  expect_error(predict(p$fit, docs, n_iter = 0), "`n_iter` must be at least 1")
  expect_error(predict(p$fit, docs, n_iter = 10, burnin = 10),
               "`burnin` \\(10\\) must be less than `n_iter` \\(10\\)")
  expect_error(predict(p$fit, docs, burnin = -1), "`burnin` must be at least 0")
  expect_error(predict(p$fit, docs, thin = 0), "`thin` must be at least 1")
  expect_error(predict(p$fit, docs, chains = 1.5), "`chains` must be a whole")
  expect_error(qm_predict_time(p$fit, docs, burnin = 200), "`burnin` \\(200\\)")
  expect_error(qm_predict_time(p$fit, docs, group = 1:2),
               "`group` must have one value per document \\(3\\)")
  expect_error(predict(p$fit, "text"), "`newdata` must be a document-term matrix")
  expect_error(qm_predict_time(p$fit, docs, proportions = p$fit$theta), "either")
  expect_error(qm_predict_time(p$fit, proportions = matrix(0.5, 2, 2)),
               "`proportions` must be a numeric matrix with 4 columns")
  expect_error(qm_predict_time(p$fit, proportions = matrix(0.5, 2, 4)),
               "2 rows that do not sum to 1")
  expect_error(qm_predict_time(list(), docs), "`fit` must be a model fitted by qm_fit")
})

test_that("held-out State of the Union paragraphs are dated near their year", {
  keep <- which(sotu_docs$year %in% c(1840:1849, 1900:1915))
  set.seed(4)
  test <- sort(sample(keep, 150))
  train <- setdiff(keep, test)
  # 40 sweeps, short on purpose: dating needs only the eras' topics.
  expect_message(
    fit <- quiet(qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 6,
                        n_iter = 40, verbose = FALSE)),
    "Dropped [0-9]+ terms that occur in no document")
  expect_message(when <- qm_predict_time(fit, sotu_dtm[test, ], n_iter = 30),
                 "that the model does not know")
  truth <- sotu_docs$year[test]
  expect_gt(stats::cor(when$time, truth), 0.6)
  # Most paragraphs land in the right one of the two eras.
  expect_gt(mean((when$time < 1875) == (truth < 1875)), 0.8)
})

test_that("predict() folds in on the model's threads or the ones asked for", {
  p <- planted_fit()
  held_out <- p$corpus$docs[p$test[1:30]]
  at <- function(fit, ...) {
    set.seed(6)
    predict(fit, held_out, ...)
  }
  one <- at(p$fit)
  expect_identical(at(p$fit, threads = 1), one)
  three <- at(p$fit, threads = 3)
  expect_false(identical(three, one))
  # Above one thread the draws do not depend on the number of threads, so a
  # model fitted on two predicts on its own threads by default.
  threaded <- p$fit
  threaded$threads <- 2L
  expect_identical(at(threaded), three)
  expect_identical(at(threaded, threads = 1), one)
  expect_equal(rowSums(three), rep(1, 30), ignore_attr = TRUE)
  expect_lt(mean(abs(three - one)), 0.05)
  set.seed(6)
  expect_identical(qm_perplexity(threaded, held_out, n_iter = 10),
                   {set.seed(6); qm_perplexity(p$fit, held_out, n_iter = 10,
                                               threads = 5)})
  expect_error(predict(p$fit, held_out, threads = 0),
               "`threads` must be at least 1")
  expect_error(qm_predict_time(p$fit, held_out, threads = "a"), "`threads`")
})
