test_that("plot() draws prevalence, takes main = NULL and zooms with xlim", {
  p <- planted_fit()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(p$fit, main = NULL))
  expect_silent(plot(p$fit, xlim = c(1850, 1900), main = ""))
  expect_silent(plot(p$fit, type = "prevalence", by = 25, xlim = c(1800, 1950)))
  expect_silent(plot(p$fit, type = "prevalence", topics = 1:2, main = NULL))
  expect_silent(plot(p$fit, type = "prevalence", smooth = TRUE,
                     fits = list(p$fit), topics = 1:2))
  expect_error(plot(p$fit, type = "bogus"), "`type` must be one of")
  expect_error(plot(p$fit, xlim = c(1900, 1850)), "`xlim` must be two increasing")
  expect_error(plot(p$fit, xlim = as.Date(c("1900-01-01", "1950-01-01"))),
               "`xlim` must be numeric")
})

test_that("prevalence panels come in the order of `topics`", {
  p <- planted_fit()
  for (topics in list(c(2L, 1L), c(1L, 2L))) {
    d <- prevalence_for_plot(p$fit, NULL, 0.95, topics, 3, FALSE, NULL, NULL,
                             NULL, "x")
    expect_identical(match(levels(d$label),
                           sprintf("%d: %s", 1:2, topic_labels(p$fit))),
                     topics)
  }
  skip_if_not_installed("ggplot2")
  g <- ggplot2::autoplot(p$fit, type = "prevalence", topics = 2:1)
  expect_identical(substr(levels(g$data$label), 1, 3), c("2: ", "1: "))
})

test_that("autoplot_prevalence() returns a ggplot", {
  skip_if_not_installed("ggplot2")
  p <- planted_fit()
  g <- quillmere:::autoplot_prevalence(p$fit, by = 25, topics = 1:2)
  expect_s3_class(g, "ggplot")
  expect_identical(sort(unique(g$data$topic)), 1:2)
  g <- quillmere:::autoplot_prevalence(p$fit, smooth = TRUE, topics = 1,
                                       fits = p$fit)
  # Grid points with no document within the kernel's reach are left out,
  # like empty bins.
  expect_true(nrow(g$data) > 100 && nrow(g$data) < 200)
  expect_identical(g$data$prevalence,
                   qm_prevalence(p$fit, smooth = TRUE, topics = 1)$prevalence)
})
