# Texts whose own mix of topics is a noisy draw around the mix of their
# year, cut into parts of 10-30 tokens drawn from that mix: a part's
# evidence grows with its length, a whole text's stops at its mix, so the
# parts' growth carried to whole texts gives intervals too narrow.
parted_corpus <- function(n_texts, seed, parts = 6) {
  set.seed(seed)
  vocab <- lapply(1:3, function(j) paste0("t", j, "w", 1:15))
  year <- sample(1801:2000, n_texts)
  s <- (year - 1800) / 200
  mix <- cbind((1 - s)^2, 2 * s * (1 - s), s^2)
  docs <- unlist(lapply(seq_len(n_texts), function(i) {
    g <- stats::rgamma(3, 3 * mix[i, ] + 0.05)
    lapply(seq_len(parts), function(p) {
      topic <- sample(3, sample(10:30, 1), replace = TRUE, prob = g)
      vapply(topic, function(j) sample(vocab[[j]], 1), "")
    })
  }), recursive = FALSE)
  names(docs) <- sprintf("p%04d", seq_along(docs))
  list(docs = docs, year = rep(year, each = parts),
       text = rep(seq_len(n_texts), each = parts))
}

test_that("whole texts fitted in parts without `group` get honest intervals", {
  train <- parted_corpus(70, 1)
  new <- parted_corpus(60, 2)
  truth <- tapply(new$year, new$text, min)
  widths <- vapply(list(NULL, train$text), function(group) {
    set.seed(1)
    fit <- quiet(qm_fit(train$docs, train$year, k = 3, n_iter = 40,
                        verbose = FALSE, group = group))
    if (is.null(group)) {
      # The parts of a year, joined, are the long units the texts are.
      expect_gte(fit$dating$long$units, 40)
      expect_gt(fit$dating$longest, 100)
      expect_match(utils::capture.output(print(fit$dating)),
                   "beyond \\d+ tokens, growth .* more")
    }
    set.seed(2)
    when <- qm_predict_time(fit, new$docs, group = new$text)
    inside <- mean(when$lower - 0.5 <= truth & truth <= when$upper + 0.5)
    expect_gt(inside, 0.8)
    stats::median(when$upper - when$lower)
  }, 0)
  # As wide as with `group`: the parts' growth is not carried to the texts.
  expect_gt(widths[1] / widths[2], 0.8)
  expect_lt(widths[1] / widths[2], 1.25)
})

test_that("a corpus of few long texts is joined by its stamps as well", {
  # 48 speeches of 6 paragraphs, each 2.1% of the corpus, as inaugural
  # addresses are: above the 2% a stamp of a larger corpus may hold.
  year <- rep(seq(1800, by = 4, length.out = 48), each = 6)
  object <- list(doc_lengths = rep(40L, length(year)), time = year,
                 time_scale = quillmere:::new_time_scale(year))
  set.seed(1)
  long <- quillmere:::stamp_units(object, rep(40, 100), 100, Inf)
  expect_length(long$docs, 48)
  expect_true(all(long$lengths == 240))
  # One speech of four times the others' length is left out.
  object$doc_lengths[1:6] <- 160L
  long <- quillmere:::stamp_units(object, rep(40, 100), 100, Inf)
  expect_length(long$docs, 47)
})
