test_that("plot() and autoplot() draw the trace; the old names still do", {
  set.seed(7)
  cp <- planted_corpus(n_docs = 40, doc_len = 12, n_terms = 8)
  set.seed(3)
  fit <- suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 40,
                                 trace_every = 4, verbose = FALSE))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(withVisible(plot(fit, type = "trace"))$visible, FALSE)
  expect_silent(plot(fit, type = "trace", terms = c("total", "time"),
                     col = 2))
  expect_error(plot(fit, type = "trace", terms = "likelihood"),
               "`terms` must name")
  expect_warning(old <- plot_trace(fit), "plot_trace\\(\\) is deprecated",
                 class = "quillmere_deprecated")
  expect_identical(old, fit)
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(fit, type = "trace", terms = c("words", "topics"))
  expect_s3_class(p, "ggplot")
  expect_identical(levels(p$data$term), c("words", "topics"))
  expect_identical(nrow(p$data), 2L * sum(fit$trace$sweep >= 8))
  expect_warning(q <- autoplot_trace(fit, terms = c("words", "topics")),
                 class = "quillmere_deprecated")
  expect_identical(q$data, p$data)
})

test_that("the trace is drawn from a fifth of the sweeps on, where the late drift shows", {
  tr <- data.frame(sweep = seq(0L, 100L, by = 10L), total = -1000 + 0:10)
  cases <- list(list(from = NULL, first = 20L), list(from = 0, first = 0L),
                list(from = 55, first = 60L))
  for (case in cases) {
    expect_identical(trace_from(tr, 100L, case$from)$sweep[1], case$first)
  }
  # A trace too short to cut is drawn whole; a `from` past its end is refused.
  expect_identical(trace_from(tr[1:2, ], 10L, NULL), tr[1:2, ])
  expect_error(trace_from(tr, 100L, 100), "`from` is 100, but the trace has")
  expect_error(trace_from(tr, 100L, -1), "`from`")
})
