test_that("time stamps map into (0, 1) with a margin and back", {
  cases <- list(
    numeric = c(1790, 1850, 2020),
    Date = as.Date(c("2001-01-01", "2001-06-30", "2003-12-31")),
    POSIXct = as.POSIXct(c("2020-01-01 00:00", "2020-01-01 12:00",
                           "2020-01-02 00:00"), tz = "America/New_York")
  )
  for (name in names(cases)) {
    time <- cases[[name]]
    scale <- quillmere:::new_time_scale(time)
    unit <- quillmere:::time_to_unit(scale, time)
    expect_equal(unit[c(1, 3)], c(0.02, 0.98), label = name)
    back <- quillmere:::unit_to_time(scale, unit)
    expect_equal(as.numeric(back), as.numeric(time), label = name)
    expect_identical(class(back), class(time), label = name)
    expect_identical(attr(back, "tzone"), attr(time, "tzone"), label = name)
  }
})

test_that("Beta modes cover interior, boundary and flat densities", {
  expect_equal(quillmere:::beta_mode(c(3, 1, 2, 1), c(3, 2, 1, 1)),
               c(0.5, 0, 1, NA))
})

test_that("topic shapes are read from the Beta parameters", {
  cases <- data.frame(
    a = c(5, 3, 1, 1, 1e6, 50, 1.5, 1.2),
    b = c(5, 1, 3, 1, 1e6, 1.5, 50, 1.1),
    shape = c("peaked", "rising", "falling", "flat", "spike", "rising",
              "falling", "flat"),
    stringsAsFactors = FALSE)
  # Time stamps one year apart over 1800-2000.
  res <- 0.96 / 200
  expect_identical(quillmere:::topic_shape(cases$a, cases$b, res, 0.02),
                   cases$shape)
  p <- planted_fit()
  fit <- p$fit
  fit$psi[] <- cbind(c(5, 50, 1, 1e6), c(5, 1.5, 1, 1e6))
  tt <- qm_topic_time(fit)
  expect_identical(tt$shape, c("peaked", "rising", "flat", "spike"))
  expect_identical(is.na(tt$mode), c(FALSE, TRUE, TRUE, FALSE))
  out <- capture.output(print(fit))
  expect_true(any(grepl("rising", out)) && any(grepl("spike", out)))
})
