test_that("prevalence shows a theme that comes back in a later period", {
  set.seed(5)
  vocab <- lapply(1:3, function(j) paste0("t", j, "w", 1:12))
  # Theme 1 in 1810-1830 and again in 1950-1970, theme 2 in between,
  # theme 3 throughout.
  years <- rep(seq(1800, 1990, by = 2), each = 3)
  theme <- ifelse(years %in% c(1810:1830, 1950:1970), 1L,
                  ifelse(years %in% 1850:1930, 2L, 3L))
  theme[seq(3, length(theme), by = 3)] <- 3L
  docs <- lapply(theme, function(j) {
    sample(c(sample(vocab[[j]], 23, TRUE), sample(unlist(vocab), 2)))
  })
  fit <- qm_fit(docs, years, k = 3, n_iter = 60, verbose = FALSE)
  own <- which.max(rowSums(fit$phi[, vocab[[1]]]))
  prev <- qm_prevalence(fit, by = 10)
  expect_true(all(c("topic", "time", "prevalence", "lower", "upper") %in%
                    names(prev)))
  expect_s3_class(prev, "data.frame")
  a <- prev[prev$topic == own, ]
  at <- function(y) a$prevalence[a$start <= y & a$end > y]
  expect_gt(at(1815), 0.5)
  expect_gt(at(1955), 0.5)
  expect_lt(at(1890), 0.1)
  expect_true(all(a$lower <= a$prevalence & a$prevalence <= a$upper))
  expect_true(all(a$lower >= 0 & a$upper <= 1))
  # Shares of all topics in a bin add up to one.
  expect_equal(as.vector(tapply(prev$prevalence, prev$time, sum)),
               rep(1, length(unique(prev$time))))
  # Exact: the same table on every call, random numbers or not.
  set.seed(99)
  expect_identical(qm_prevalence(fit, by = 10), prev)
})

test_that("prevalence bins follow `by` for numbers, Dates and date-times", {
  p <- planted_fit()
  d <- qm_prevalence(p$fit)
  expect_true(all(d$end - d$start == d$end[1] - d$start[1]))
  expect_identical(class(d$time), "numeric")
  dates <- as.Date("2001-01-01") + (p$fit$time - 1800) * 10
  set.seed(1)
  fit <- qm_fit(p$corpus$docs[p$test], dates, k = 2, n_iter = 10,
                verbose = FALSE)
  for (by in c("year", "quarter", "decade")) {
    m <- qm_prevalence(fit, by = by)
    expect_s3_class(m$time, "Date")
    expect_true(all(format(m$start, "%m-%d") %in%
                      c("01-01", "04-01", "07-01", "10-01")), label = by)
  }
  expect_identical(nrow(qm_prevalence(fit, by = 365.25 * 10, topics = 2)),
                   nrow(qm_prevalence(fit, by = "decade", topics = 2)))
  expect_error(qm_prevalence(p$fit, by = "year"), "`by` must be a positive number")
  expect_error(qm_prevalence(fit, by = "fortnight"), "`by` must be a calendar unit")
  expect_error(qm_prevalence(p$fit, by = -1), "`by` must be greater than 0")
  expect_error(qm_prevalence(p$fit, level = 2), "`level` must be at most 1")
})

test_that("plot() draws prevalence, takes main = NULL and zooms with xlim", {
  p <- planted_fit()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(p$fit, main = NULL))
  expect_silent(plot(p$fit, xlim = c(1850, 1900), main = ""))
  expect_silent(plot(p$fit, type = "prevalence", by = 25, xlim = c(1800, 1950)))
  expect_silent(plot(p$fit, type = "prevalence", topics = 1:2, main = NULL))
  expect_error(plot(p$fit, type = "bogus"), "`type` must be one of")
  expect_error(plot(p$fit, xlim = c(1900, 1850)), "`xlim` must be two increasing")
  expect_error(plot(p$fit, xlim = as.Date(c("1900-01-01", "1950-01-01"))),
               "`xlim` must be numeric")
})

test_that("autoplot_prevalence() returns a ggplot", {
  skip_if_not_installed("ggplot2")
  p <- planted_fit()
  g <- quillmere:::autoplot_prevalence(p$fit, by = 25, topics = 1:2)
  expect_s3_class(g, "ggplot")
  expect_identical(sort(unique(g$data$topic)), 1:2)
})
