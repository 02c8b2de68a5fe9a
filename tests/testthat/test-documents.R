test_that("qm_documents() lists the documents holding a topic most", {
  set.seed(8)
  corpus <- planted_corpus(c(1820, 1980), n_docs = 40, doc_len = 12)
  corpus$docs[[3]] <- "t1w1"
  fit <- quiet(qm_fit(corpus$docs, as.Date(paste0(corpus$year, "-06-01")),
                      k = 2, n_iter = 30, verbose = FALSE))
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

test_that("qm_documents() gives the documents' texts, the bundled ones by default", {
  keep <- which(sotu_docs$year %in% 1900:1901)
  set.seed(2)
  # A short chain on purpose: only the texts beside the documents are tested.
  expect_message(fit <- quiet(qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep],
                                     k = 2, n_iter = 5, verbose = FALSE)),
                 "Dropped [0-9]+ terms")
  own <- unname(sotu_paragraphs[keep])
  cases <- list(
    list(texts = NULL, want = own),
    list(texts = paste("text", seq_along(keep)),
         want = paste("text", seq_along(keep))),
    list(texts = stats::setNames(rev(own), rev(fit$documents)), want = own))
  for (case in cases) {
    d <- qm_documents(fit, n_docs = 3, texts = case$texts)
    expect_identical(d$text, case$want[match(d$document, fit$documents)])
  }
  expect_false("text" %in% names(qm_documents(fit, texts = FALSE)))
  # Only the bundled paragraphs get texts without being given them.
  other <- small_fit(1)$fit
  expect_false("text" %in% names(qm_documents(other)))
  expect_error(qm_documents(fit, texts = "one"), "`texts` has 1 values",
               class = "quillmere_error")
  expect_error(qm_documents(fit, texts = c(a = "x")), "`texts` is named, but",
               class = "quillmere_error")
  expect_true(explorer_data(fit, n_docs = 2)$has_texts)
})
