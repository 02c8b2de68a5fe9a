# Two topics mixed alike at all times, so their shares over time say
# nothing; each document also holds three tokens of the marker word of its
# twenty-year era, which only the words' shares over time can read.
planted_word_corpus <- function(n_docs, seed) {
  set.seed(seed)
  year <- sample(1801:2000, n_docs, replace = TRUE)
  era <- sprintf("era%02d", (year - 1801) %/% 20 + 1)
  docs <- lapply(seq_len(n_docs), function(d) {
    topic <- sample(2, 17, replace = TRUE)
    c(paste0("t", topic, "w", sample(15, 17, replace = TRUE)),
      rep(era[d], 3))
  })
  names(docs) <- sprintf("d%03d", seq_len(n_docs))
  list(docs = docs, year = year)
}

test_that("the words' shares over time date what the topics cannot", {
  train <- planted_word_corpus(240, 11)
  set.seed(1)
  fit <- quiet(qm_fit(train$docs, train$year, k = 2, n_iter = 30,
                      verbose = FALSE))
  expect_gt(fit$dating$words$weight, 0)
  expect_match(utils::capture.output(print(fit)), "word evidence",
               all = FALSE)
  new <- planted_word_corpus(120, 12)
  set.seed(2)
  by_words <- qm_predict_time(fit, new$docs)
  set.seed(2)
  theta <- predict(fit, new$docs)
  by_topics <- qm_predict_time(fit, proportions = theta,
                               lengths = lengths(new$docs))
  err <- function(d) mean(abs(d$time - new$year))
  # Within an era of 20 years against a posterior the topics leave flat.
  expect_lt(err(by_words), 12)
  expect_gt(err(by_topics), 3 * err(by_words))
  inside <- mean(by_words$lower - 0.5 <= new$year &
                   new$year <= by_words$upper + 0.5)
  expect_gt(inside, 0.8)
  expect_lt(inside, 0.98)
})
