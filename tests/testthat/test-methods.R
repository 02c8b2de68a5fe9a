small_fit <- function(k = 3) {
  set.seed(42)
  corpus <- planted_corpus(c(1820, 1900, 1980)[seq_len(min(k, 3))], n_docs = 90)
  list(fit = qm_fit(corpus$docs, corpus$year, k = k, n_iter = 60,
                    alpha = 1 / k, beta = 0.01, time_weight = 10,
                    verbose = FALSE), corpus = corpus)
}

test_that("terms() lists each topic's most probable terms", {
  s <- small_fit()
  top <- terms(s$fit, 4)
  expect_identical(dim(top), c(4L, 3L))
  expect_identical(colnames(top), paste0("topic", 1:3))
  for (k in 1:3) {
    expect_identical(top[, k], names(sort(s$fit$phi[k, ], decreasing = TRUE))[1:4])
  }
  expect_identical(nrow(terms(s$fit, 1000)), length(s$fit$vocab))
  expect_error(terms(s$fit, 0), "`n_terms` must be at least 1")
})

test_that("print() and summary() show topics with their peak times", {
  s <- small_fit()
  out <- capture.output(print(s$fit))
  expect_match(out[1], "3 topics, 90 documents, 36 terms, 2,250 tokens")
  expect_match(out[2], "time: 1800 to 2000|time: 18[0-9]{2} to (19|20)[0-9]{2}")
  peaks <- round(qm_topic_time(s$fit)$mode)
  for (k in 1:3) expect_true(any(grepl(paste0("^", k, " +", peaks[k]), out)))
  sm <- summary(s$fit)
  expect_s3_class(sm, "summary.qm_model")
  expect_false(is.unsorted(sm$topics$mode))
  expect_output(print(sm), "in order of their peak time")
})

test_that("time densities are Beta densities in user units", {
  s <- small_fit()
  d <- qm_time_density(s$fit, n_grid = 2001)
  expect_identical(names(d), c("topic", "time", "density"))
  expect_identical(nrow(d), 3L * 2001L)
  expect_equal(range(d$time), range(s$corpus$year))
  # The peak of the curve is the reported mode.
  at_max <- vapply(split(d, d$topic), function(x) x$time[which.max(x$density)], 1)
  expect_equal(unname(at_max), qm_topic_time(s$fit)$mode, tolerance = 0.2 / 1900)
  # Per user unit: each density integrates to 1 over the span the model's
  # (0, 1) axis covers, a little wider than the corpus' own.
  scale <- s$fit$time_scale
  ends <- scale$lo + c(-1, 1) * 0.02 / 0.96 * (scale$hi - scale$lo) +
    c(0, scale$hi - scale$lo)
  grid <- seq(ends[1], ends[2], length.out = 4001)
  full <- qm_time_density(s$fit, time = grid)
  area <- tapply(full$density, full$topic, sum) * diff(grid[1:2])
  expect_equal(as.vector(area), rep(1, 3), tolerance = 1e-3)
  pts <- qm_time_density(s$fit, time = c(1850, 1950), topics = 2)
  expect_identical(pts$topic, c(2L, 2L))
  expect_error(qm_time_density(s$fit, topics = 4), "`topics` must be topic numbers between 1 and 3")
  expect_error(qm_time_density(s$fit, time = NA_real_), "`time` holds 1 missing")
})

test_that("tidy data frames hold the model's matrices in long form", {
  s <- small_fit()
  words <- qm_tidy(s$fit, "terms")
  expect_identical(names(words), c("topic", "term", "probability"))
  expect_identical(nrow(words), 3L * 36L)
  expect_equal(as.vector(tapply(words$probability, words$topic, sum)), rep(1, 3))
  expect_equal(words$probability, s$fit$phi[cbind(words$topic, match(words$term, s$fit$vocab))])
  expect_identical(words$term[words$topic == 2][1:4], unname(terms(s$fit, 4)[, 2]))

  docs <- qm_tidy(s$fit, "documents")
  expect_identical(names(docs), c("document", "topic", "proportion"))
  expect_identical(nrow(docs), 90L * 3L)
  expect_equal(docs$proportion, s$fit$theta[cbind(match(docs$document, s$fit$documents), docs$topic)])
  expect_equal(as.data.frame(qm_tidy(s$fit, "time", n_grid = 5)), qm_time_density(s$fit, n_grid = 5))
})

test_that("plot() draws the topics a default png holds legibly, the largest, with a message", {
  s <- small_fit(k = 30)
  grDevices::pdf(NULL, width = 480 / 72, height = 480 / 72)
  on.exit(grDevices::dev.off())
  expect_message(plot(s$fit), "Drawing the [0-9]+ topics of the largest share: all 30")
  tt <- qm_topic_time(s$fit)
  shown <- suppressMessages(legible_topics(tt, 1.6, TRUE))
  expect_lt(length(shown), 30)
  expect_identical(shown, sort(order(-tt$share)[seq_along(shown)]))
  # Topics chosen by the user are drawn whatever the device.
  expect_silent(plot(s$fit, topics = 1:30))
  grDevices::pdf(NULL, width = 8, height = 12)
  expect_identical(suppressMessages(legible_topics(tt, 1.6, TRUE)), 1:30)
  grDevices::dev.off()
})

test_that("plot() draws 30 topics without error", {
  s <- small_fit(k = 30)
  grDevices::pdf(NULL, width = 8, height = 10)
  on.exit(grDevices::dev.off())
  expect_identical(plot(s$fit), s$fit)
  expect_silent(plot(s$fit, topics = 1:5, n_terms = 2, main = ""))
  expect_error(plot(s$fit, topics = 31), "`topics` must be topic numbers")
})

test_that("tidy() of the generics package dispatches to qm_tidy()", {
  skip_if_not_installed("generics")
  s <- small_fit()
  expect_identical(generics::tidy(s$fit), qm_tidy(s$fit, "beta"))
  expect_identical(generics::tidy(s$fit, matrix = "documents"),
                   qm_tidy(s$fit, "documents"))
})

test_that("terms() still reaches the model once seededlda is attached", {
  skip_if_not_installed("seededlda")
  s <- small_fit()
  # Called from the global environment, as a user's script calls it: there
  # only the registration of the method for seededlda's generic finds it.
  out <- eval(quote(seededlda::terms(fit, 4)),
              list(fit = s$fit), globalenv())
  expect_identical(out, terms(s$fit, 4))
})
