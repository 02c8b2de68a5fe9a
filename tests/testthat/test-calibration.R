# Tokens whose topics are drawn independently from the mix of their time:
# a document of n tokens then carries exactly n tokens of evidence about its
# date, so the right evidence is the length itself (growth 1).
independent_tokens_corpus <- function(n_docs, seed) {
  set.seed(seed)
  vocab <- lapply(1:3, function(j) paste0("t", j, "w", 1:15))
  year <- sample(1801:2000, n_docs, replace = TRUE)
  s <- (year - 1800) / 200
  mix <- 0.85 * cbind((1 - s)^2, 2 * s * (1 - s), s^2) + 0.05
  len <- sample(8:40, n_docs, replace = TRUE)
  docs <- lapply(seq_len(n_docs), function(d) {
    topic <- sample(3, len[d], replace = TRUE, prob = mix[d, ])
    vapply(topic, function(j) sample(vocab[[j]], 1), "")
  })
  names(docs) <- sprintf("d%03d", seq_len(n_docs))
  list(docs = docs, year = year, length = len)
}

test_that("the calibration finds the evidence of independent tokens", {
  corpus <- independent_tokens_corpus(700, seed = 5)
  set.seed(1)
  fit <- qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 30,
                time_weight = 0, verbose = FALSE)
  expect_s3_class(fit$dating, "qm_dating")
  expect_gt(fit$dating$log_score, fit$dating$log_score_before)
  # A read-out of the proportions takes part of the evidence; without it,
  # the evidence at the median length is about that length (fold-in
  # proportions hold the prior's one token besides the n_d of the document).
  cal <- qm_calibrate_dating(fit, readout = FALSE)$dating
  expect_gt(cal$evidence / (cal$length_ref + 1), 0.7)
  expect_lt(cal$evidence / (cal$length_ref + 1), 1.3)
  expect_gte(cal$growth, 0.75)
  # The intervals of new documents hold their dates at the nominal rate.
  new <- independent_tokens_corpus(300, seed = 6)
  for (level in c(0.5, 0.9)) {
    set.seed(2)
    when <- qm_predict_time(fit, new$docs, level = level)
    inside <- mean(when$lower - 0.5 <= new$year & new$year <= when$upper + 0.5)
    expect_gt(inside, level - 0.08)
    expect_lt(inside, level + 0.08)
  }
})

test_that("calibration is a function of the chain and leaves R's stream alone", {
  p <- planted_corpus(n_docs = 90)
  group <- rep(1:45, each = 2)
  fits <- lapply(1:2, function(i) {
    set.seed(3)
    fit <- qm_fit(p$docs, p$year, k = 3, n_iter = 20, verbose = FALSE,
                  group = group)
    list(fit = fit, after = runif(1))
  })
  expect_identical(fits[[1]], fits[[2]])
  fit <- fits[[1]]$fit
  expect_identical(fit$dating$group, group)
  # The generator is left where the chain left it: calibrating again neither
  # moves it nor changes the calibration.
  set.seed(9)
  before <- .Random.seed
  again <- qm_calibrate_dating(fit, group = group)
  expect_identical(.Random.seed, before)
  expect_identical(again, fit)
  expect_match(utils::capture.output(print(fit)),
               "^dating: calibrated on 45 units: evidence", all = FALSE)
  # The fixed rule of before stays at hand, and `evidence` still overrides.
  set.seed(4)
  theta <- predict(fit, p$docs[1:5])
  fixed <- qm_predict_time(fit, proportions = theta, calibrated = FALSE)
  bare <- fit
  bare$dating <- NULL
  expect_identical(fixed, qm_predict_time(bare, proportions = theta))
  expect_false(identical(fixed, qm_predict_time(fit, proportions = theta)))
  width <- vapply(c(1, 8), function(m) {
    w <- qm_predict_time(fit, proportions = theta, evidence = m)
    mean(w$upper - w$lower)
  }, 0)
  expect_gt(width[1], width[2])
  expect_error(qm_fit(p$docs, p$year, k = 3, group = 1:3),
               "`group` must have one value per document")
})
