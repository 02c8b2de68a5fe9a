test_that("a time falls in the cell around it, the span's ends in its end cells", {
  lo <- 0.05
  n_grid <- 16
  centre <- quillmere:::cell_centres(lo, n_grid)
  width <- quillmere:::cell_width(lo, n_grid)
  # Inside the span, at both its ends, and beyond them (times of new
  # documents may fall outside the training span).
  time <- c(0, lo / 2, seq(lo, 1 - lo, length.out = 97), 1 - lo / 2, 1)
  cell <- quillmere:::time_cell(time, lo, n_grid)
  expect_identical(range(cell), c(1, n_grid))
  inside <- time >= lo & time < 1 - lo
  expect_true(all(abs(time[inside] - centre[cell[inside]]) <=
                    width / 2 * (1 + 1e-12)))
  expect_identical(cell[time <= lo], rep(1, 3))
  expect_identical(cell[time >= 1 - lo], rep(n_grid, 3))
})

test_that("dating reads a share model's prevalence, a Beta model's counts as before", {
  s <- small_fit(1)
  fit <- s$fit
  beta <- quillmere:::dating_profile(fit, 64)
  fit$time_model <- "beta"
  expect_identical(quillmere:::dating_profile(fit, 64), beta)
  # A share model whose first topic holds the first half of its cells and
  # the second the rest: the dating's shares follow its table, at any
  # kernel (it has none to choose).
  table <- cbind(rep(c(2, -2), each = 128), rep(c(-2, 2), each = 128))
  fit$time_model <- "share"
  fit$share <- list(cells = 256L, margin = 0.02, table = table)
  prof <- quillmere:::dating_profile(fit, 64)
  lead <- apply(prof$log_h, 2, which.max)
  first <- prof$centre < 0.5
  expect_true(all(lead[first] == 1) && all(lead[!first] == 2))
  fit$dating$bandwidth <- 0.16
  expect_identical(quillmere:::dating_profile(fit, 64), prof)
  units <- list(models = list(fit), fold = rep(1L, 3),
                theta = matrix(c(0.9, 0.5, 0.1, 0.1, 0.5, 0.9), 3))
  lik <- function(bw) quillmere:::held_out_log_lik(units, 64, bw, 0.05,
                                                   "tokens", new.env())
  expect_identical(lik(0.01), lik(0.16))
  top <- apply(lik(0.02), 1, which.max)
  expect_true(top[1] <= 32 && top[3] > 32)
})

test_that("a share fit is calibrated and dated on its own prevalence", {
  # A short chain on three planted periods: enough for the dates to land
  # in their periods, which is what the share path must not lose.
  set.seed(3)
  train <- planted_corpus(n_docs = 90, doc_len = 20)
  new <- planted_corpus(n_docs = 12, doc_len = 20)
  fit <- quiet(qm_fit(train$docs, train$year, k = 3, n_iter = 30,
                      verbose = FALSE, time_model = "share"))
  expect_identical(fit$time_model, "share")
  expect_false(is.null(fit$dating))
  # Without the calibration's word read-out, the topics' prevalence alone.
  for (calibrated in c(TRUE, FALSE)) {
    set.seed(4)
    when <- qm_predict_time(fit, new$docs, calibrated = calibrated)
    expect_lt(stats::median(abs(when$time - new$year)), 25)
  }
})
