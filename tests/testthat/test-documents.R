test_that("qm_documents() lists the documents holding a topic most", {
  set.seed(8)
  corpus <- planted_corpus(c(1820, 1980), n_docs = 40, doc_len = 12)
  corpus$docs[[3]] <- "t1w1"
  fit <- qm_fit(corpus$docs, as.Date(paste0(corpus$year, "-06-01")), k = 2,
                n_iter = 30, verbose = FALSE)
  d <- qm_documents(fit, n_docs = 4)
  expect_identical(names(d), c("topic", "rank", "document", "time",
                               "proportion"))
  expect_identical(d$topic, rep(1:2, each = 4))
  expect_identical(d$rank, rep(1:4, 2))
  expect_s3_class(d$time, "Date")
  for (k in 1:2) {
    rows <- d[d$topic == k, ]
    best <- order(-fit$theta[, k], method = "radix")[1:4]
    expect_identical(rows$document, fit$documents[best])
    expect_identical(rows$time, fit$time[best])
    expect_identical(rows$proportion, unname(fit$theta[best, k]))
  }
  long <- qm_documents(fit, topics = 2, n_docs = 100, min_length = 5)
  expect_identical(nrow(long), 39L)
  expect_false("d003" %in% long$document)
  expect_error(qm_documents(fit, topics = 3), "`topics` must be topic numbers",
               class = "quillmere_error")
  expect_error(qm_documents(fit, n_docs = 0), "`n_docs` must be at least 1",
               class = "quillmere_error")
})
