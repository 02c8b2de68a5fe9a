# Four topics in two pairs: a document draws its text from topics 1 and 2
# or from topics 3 and 4, so the pairs share documents and nothing else.
# Four topics; a document is one topic alone, or an even mix of topics 1
# and 2 or of topics 3 and 4, so the pairs share documents and nothing else.
paired_fit <- local({
  set.seed(11)
  vocab <- lapply(1:4, function(j) paste0("t", j, "w", 1:10))
  docs <- lapply(1:480, function(d) {
    kind <- d %% 6
    pair <- if (kind < 4) rep(kind + 1, 2) else if (kind == 4) 1:2 else 3:4
    n <- stats::rbinom(1, 30, 0.5)
    c(sample(vocab[[pair[1]]], n, TRUE),
      sample(vocab[[pair[2]]], 30 - n, TRUE))
  })
  names(docs) <- sprintf("d%03d", 1:480)
  # 60 sweeps: well-separated topics settle quickly.
  quiet(qm_fit(tokens_to_dense(docs), stats::runif(480), k = 4, n_iter = 60,
               verbose = FALSE))
})

test_that("qm_topic_cor() links the topics that share documents", {
  own <- apply(paired_fit$phi, 1, function(p) {
    as.integer(substr(names(which.max(p)), 2, 2))
  })
  expect_setequal(own, 1:4)
  pair_of <- ifelse(own <= 2, 1, 2)
  together <- outer(pair_of, pair_of, "==")
  diag(together) <- FALSE
  # Raw correlations are all negative with four topics (the unit sum's
  # share); beyond it the pairs stand out.
  for (args in list(list(), list(method = "partial",
                                 estimator = "shrinkage"))) {
    tc <- do.call(qm_topic_cor, c(list(paired_fit), args))
    expect_true(all(tc$raw[upper.tri(tc$raw)] < 0))
    expect_identical(unname(tc$linked), unname(together))
    tab <- as.data.frame(tc)
    expect_identical(tab$linked, together[upper.tri(together)])
  }
  skip_if_not_installed("glasso")
  tc <- qm_topic_cor(paired_fit, "partial", estimator = "glasso")
  expect_false(any(tc$linked & !together))
})

test_that("qm_topic_cor() refuses what it cannot estimate, and draws", {
  set.seed(2)
  small <- qm_fit(sotu_dtm[1:60, ], sotu_docs$year[1:60], k = 2, n_iter = 5,
                  verbose = FALSE)
  expect_error(qm_topic_cor(small), "has 2 topics")
  expect_error(qm_topic_cor(paired_fit, "pairs"), "`method` must be one of")
  expect_error(qm_topic_cor(paired_fit, cutoff = 2), "`cutoff`")
  tc <- qm_topic_cor(paired_fit)
  expect_output(print(tc), "2 of 6 pairs linked")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(tc)
  plot(tc, type = "heatmap")
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(tc)
  expect_s3_class(p, "ggplot")
  ggplot2::ggplot_build(p)
  expect_s3_class(generics::tidy(tc), "data.frame")
})
