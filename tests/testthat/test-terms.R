# A fixture whose scores can be checked by hand: three topics over six
# terms, with term "c" common to all and "f" rare but only in topic 3.
label_fit <- function() {
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 30, doc_len = 10,
                           n_terms = 5)
  # A short chain on purpose: its tables are replaced below.
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 10,
                      verbose = FALSE))
  phi <- rbind(c(0.40, 0.30, 0.20, 0.05, 0.04, 0.01),
               c(0.05, 0.40, 0.30, 0.20, 0.04, 0.01),
               c(0.01, 0.04, 0.35, 0.30, 0.20, 0.10))
  vocab <- letters[1:6]
  dimnames(phi) <- list(paste0("topic", 1:3), vocab)
  fit$phi <- phi
  fit$vocab <- vocab
  fit$nkw <- round(phi * 100)
  fit
}

test_that("terms() ranks by probability, FREX or lift", {
  fit <- label_fit()
  expect_identical(terms(fit, 2), terms(fit, 2, type = "probability"))
  expect_identical(unname(terms(fit, 3)[, 3]), c("c", "d", "e"))
  phi <- fit$phi
  share <- t(t(phi) / colSums(phi))
  totals <- colSums(fit$nkw) / sum(fit$nkw)
  for (k in 1:3) {
    frex <- 1 / (0.5 / (rank(phi[k, ]) / 6) + 0.5 / (rank(share[k, ]) / 6))
    expect_identical(unname(terms(fit, 6, type = "frex")[, k]),
                     fit$vocab[order(-frex)])
    frex9 <- 1 / (0.9 / (rank(phi[k, ]) / 6) + 0.1 / (rank(share[k, ]) / 6))
    expect_identical(unname(terms(fit, 6, type = "frex",
                                  frex_weight = 0.9)[, k]),
                     fit$vocab[order(-frex9)])
    lift <- phi[k, ] / totals
    expect_identical(unname(terms(fit, 6, type = "lift")[, k]),
                     fit$vocab[order(-lift)])
  }
  # The common term "c" tops topic 3 by probability, not by exclusivity.
  expect_false(terms(fit, 1, type = "frex")[1, 3] == "c")
  expect_error(terms(fit, 3, type = "tfidf"), "`type` must be one of",
               class = "quillmere_error")
  expect_error(terms(fit, 3, frex_weight = -1), "`frex_weight`",
               class = "quillmere_error")
})

test_that("names set with qm_labels() head every view and survive continuing", {
  set.seed(3)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 10,
                      verbose = FALSE))
  expect_identical(qm_labels(fit), rep(NA_character_, 3))
  words <- qm_topic_time(fit)$label
  qm_labels(fit)[2] <- "second"
  expect_identical(fit$labels, c(NA, "second", NA))
  expect_identical(qm_topic_time(fit)$label, c(words[1], "second", words[3]))
  expect_identical(colnames(terms(fit, 2)), c("topic1", "second", "topic3"))
  # The name stands beside the topic's top terms, not in their place.
  for (shown in list(fit, summary(fit))) {
    expect_match(capture.output(print(shown)), paste0("second: ", words[2]),
                 all = FALSE, fixed = TRUE)
  }
  expect_identical(summary(fit)$topics$terms[summary(fit)$topics$topic == 2],
                   topic_terms(fit, 8)[2])
  expect_identical(qm_labels(quiet(qm_continue(fit, 2, verbose = FALSE))),
                   qm_labels(fit))
  # A view's own names override the model's for that view only; NA keeps
  # the model's.
  expect_identical(explorer_labels(fit, c("one", NA, NA)),
                   c("one", "second", words[3]))
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_no_warning(plot(fit, labels = c("a", "b", "c")))
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    p <- ggplot2::autoplot(fit, labels = c("a", NA, NA))
    expect_setequal(levels(p$data$label),
                    c("1: a", "2: second", paste0("3: ", words[3])))
  }
  for (bad in list(c("x", "x", NA), 1:3, c("a", "b"))) {
    expect_error(qm_labels(fit) <- bad, "`value`", class = "quillmere_error")
  }
  # Names by topic are taken by name, not by position.
  qm_labels(fit) <- c(topic3 = "third", topic1 = "first", topic2 = NA)
  expect_identical(fit$labels, c("first", NA, "third"))
  qm_labels(fit) <- NULL
  expect_identical(qm_topic_time(fit)$label, words)
})
