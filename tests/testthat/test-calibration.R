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
               "^dating: calibrated on 45 units and 90 parts: evidence", all = FALSE)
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

test_that("calibration takes Date groups, lone stamps, and refuses too few units", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  fit <- qm_fit(p$docs, p$year, k = 2, n_iter = 10, verbose = FALSE)
  group <- rep(1:12, each = 2)
  by_number <- qm_calibrate_dating(fit, group = group)$dating
  by_day <- qm_calibrate_dating(fit, group = as.Date("2001-01-01") +
                                  group)$dating
  expect_false(is.null(by_day))
  by_day$group <- by_number$group
  expect_identical(by_day, by_number)
  # Asked for a calibration that cannot be made, an error: the model keeps
  # the one it has.
  expect_error(qm_calibrate_dating(fit, group = rep(1:3, 8)),
               "cannot be calibrated on 3 units with tokens .* at least 10")
  # A fold that takes out the one document of the other stamp smooths at
  # the model's resolution, not an infinite one.
  stamp <- rep(2000, 24)
  stamp[24] <- 2001
  expect_no_warning(lone <- quiet(qm_fit(p$docs, stamp, k = 2, n_iter = 10,
                                         verbose = FALSE)))
  expect_s3_class(lone$dating, "qm_dating")
})
