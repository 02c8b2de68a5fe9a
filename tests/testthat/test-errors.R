# How errors read to a user: the function they called, the argument, what
# was wrong.
test_that("user-facing errors name the function called and the argument", {
  docs <- list(a = c("x", "y"), b = c("y", "z"), c = c("x", "z"))
  expect_snapshot(error = TRUE, {
    qm_fit(docs, c(1900, 1910, 1920), k = 0)
    qm_fit(docs, c(1900, NA, 1920), k = 2)
    qm_fit(docs, c(1900, 1910), k = 2)
    qm_fit(data.frame(x = 1:3), 1:3, k = 2)
  })
  set.seed(1)
  fit <- qm_fit(docs, c(1900, 1910, 1920), k = 2, n_iter = 2, verbose = FALSE)
  expect_snapshot(error = TRUE, {
    predict(fit, docs, time = c(1900, 1700, 1910))
    terms(fit, 0)
    qm_predict_time(fit, docs, proportions = fit$theta)
  })
  # Reported against the user's call, not the helper that found the fault.
  called <- function(expr) {
    err <- tryCatch(expr, error = identity)
    expect_s3_class(err, "quillmere_error")
    deparse(conditionCall(err)[[1]])
  }
  expect_identical(called(qm_fit(docs, 1:3, k = -1)), "qm_fit")
  expect_identical(called(qm_fit(list(1, 2), 1:2, k = 2)), "qm_fit")
  expect_identical(called(qm_predict_time(fit, docs, n_grid = 1)),
                   "qm_predict_time")
  expect_match(called(predict(fit, docs, n_iter = 0)), "^predict")
})
