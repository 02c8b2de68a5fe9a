test_that("a small corpus's dating is held against a ridge regression on its words", {
  # Three periods with words of their own: the regression dates a unit to
  # its period, as the topics do.
  set.seed(1)
  corpus <- planted_corpus(n_docs = 90, doc_len = 20)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 30,
                      verbose = FALSE))
  reg <- fit$dating$regression
  expect_identical(reg$units, fit$dating$units)
  expect_true(is.logical(reg$better) && length(reg$better) == 1)
  expect_true(reg$mae_dating >= 0 && reg$mae_dating < 1)

  # Held out fold by fold, the regression against a perfect dating and a
  # mirrored one: it is not fitted on the units it dates, or it would
  # date them exactly.
  time <- quillmere:::time_to_unit(fit$time_scale, corpus$year)
  units <- list(docs = as.list(1:60), time = time[1:60], unit_rows = 1:60,
                fold = rep_len(1:3, 60))
  exact <- quillmere:::regression_check(fit, units, time[1:60], NULL)
  mirrored <- quillmere:::regression_check(fit, units, 1 - time[1:60], NULL)
  expect_false(exact$better)
  expect_true(mirrored$better)
  expect_gt(exact$mae, 0.005)
  expect_lt(exact$mae, 0.15)
  expect_identical(exact$mae, mirrored$mae)

  # What the fit's print says when the regression dates better.
  cal <- fit$dating
  cal$regression <- mirrored
  expect_match(utils::capture.output(print(cal)),
               "too small to date better than a ridge regression", all = FALSE)
  cal$regression <- exact
  expect_no_match(paste(utils::capture.output(print(cal)), collapse = "\n"),
                  "too small")
})
