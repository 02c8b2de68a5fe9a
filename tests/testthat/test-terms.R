# A fixture whose scores can be checked by hand: three topics over six
# terms, with term "c" common to all and "f" rare but only in topic 3.
label_fit <- function() {
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 30, doc_len = 10,
                           n_terms = 5)
  fit <- qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 10,
                verbose = FALSE)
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
  expect_error(terms(fit, 3, type = "tfidf"), "should be one of")
  expect_error(terms(fit, 3, frex_weight = -1), "`frex_weight`",
               class = "quillmere_error")
})
