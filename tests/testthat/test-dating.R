# A planted fit whose time stamps are numbers, Dates or date-times.
dated_fit <- function(type, seed = 7) {
  set.seed(seed)
  corpus <- planted_corpus(c(1820, 1900, 1980), n_docs = 120)
  time <- switch(type,
                 numeric = corpus$year,
                 Date = as.Date(sprintf("%d-06-15", corpus$year)),
                 POSIXct = as.POSIXct("2020-01-01", tz = "UTC") +
                   (corpus$year - 1800) * 3600)
  fit <- quiet(qm_fit(corpus$docs[1:80], time[1:80], k = 3, n_iter = 40,
                      verbose = FALSE))
  list(fit = fit, corpus = corpus, time = time, test = 81:120)
}

test_that("predicted times and intervals stay inside the training span", {
  for (type in c("numeric", "Date", "POSIXct")) {
    d <- dated_fit(type)
    span <- range(as.numeric(d$time[1:80]))
    set.seed(1)
    when <- qm_predict_time(d$fit, d$corpus$docs[d$test])
    train <- qm_predict_time(d$fit, level = 0.99)
    expect_identical(names(when),
                     c("document", "time", "lower", "upper", "mean", "sd"))
    for (res in list(when, train)) {
      for (col in c("time", "lower", "upper")) {
        v <- as.numeric(res[[col]])
        expect_true(all(v >= span[1] & v <= span[2]), label = paste(type, col))
        expect_identical(class(res[[col]]), class(d$time), label = type)
      }
      expect_true(all(res$lower <= res$time & res$time <= res$upper))
    }
  }
})

test_that("intervals hold held-out time stamps at about their nominal rate", {
  # Four eras of fifty years, each with its own vocabulary; documents
  # written at any time of their era.
  set.seed(11)
  vocab <- lapply(1:4, function(j) paste0("t", j, "w", 1:12))
  year <- sample(1800:1999, 600, replace = TRUE)
  era <- (year - 1800) %/% 50 + 1
  docs <- lapply(era, function(j) {
    sample(c(sample(vocab[[j]], 20, TRUE), sample(unlist(vocab), 5, TRUE)))
  })
  fit <- quiet(qm_fit(docs[1:400], year[1:400], k = 4, n_iter = 60,
                      verbose = FALSE))
  truth <- year[401:600]
  set.seed(2)
  theta <- predict(fit, docs[401:600])
  for (level in c(0.5, 0.9)) {
    when <- qm_predict_time(fit, proportions = theta, level = level,
                            lengths = lengths(docs[401:600]))
    inside <- mean(when$lower - 0.5 <= truth & truth <= when$upper + 0.5)
    expect_gt(inside, level - 0.1)
    expect_lt(inside, level + 0.08)
  }
})

test_that("a few percent of a spike topic does not date a document", {
  set.seed(8)
  corpus <- planted_corpus(c(1820, 1900, 1980, 1950), n_docs = 160,
                           spread = 10)
  # The fourth topic's documents all come from one year: a spike.
  corpus$year[corpus$topic == 4] <- 1950
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 4, n_iter = 60,
                      verbose = FALSE))
  own <- vapply(corpus$vocab, function(v) {
    which.max(rowSums(fit$phi[, v, drop = FALSE]))
  }, integer(1))
  expect_identical(qm_topic_time(fit)$shape[own[4]], "spike")
  prop <- matrix(0.0015, 2, 4)
  prop[, own[1]] <- c(0.967, 0.897)
  prop[, own[4]] <- c(0.03, 0.1)
  when <- qm_predict_time(fit, proportions = prop, lengths = c(25, 25))
  expect_true(all(abs(when$time - 1820) < 15))
  expect_true(all(when$upper < 1900))
})

test_that("texts far longer than any unit calibrated are dated with a warning", {
  p <- planted_fit()
  docs <- p$corpus$docs[p$test]
  texts <- list(a = unlist(docs[1:8]), b = docs[[9]])
  set.seed(5)
  expect_warning(when <- qm_predict_time(p$fit, texts, n_iter = 20),
                 "1 of 2 documents are longer .* give `group`",
                 class = "quillmere_dating_extrapolated")
  expect_true(all(is.finite(c(when$lower, when$upper))))
  # A given evidence is the user's: nothing extrapolated.
  expect_silent(qm_predict_time(p$fit, texts, n_iter = 20, evidence = 2))
})

test_that("documents that share a time stamp are dated as one", {
  p <- planted_fit()
  set.seed(3)
  theta <- predict(p$fit, p$corpus$docs[p$test[1:6]])
  group <- c("a", "a", "b", "a", "b", "c")
  pooled <- qm_predict_time(p$fit, proportions = theta, group = group,
                            evidence = 2)
  expect_identical(pooled$document, c("a", "b", "c"))
  merged <- rbind(colMeans(theta[c(1, 2, 4), ]), colMeans(theta[c(3, 5), ]),
                  theta[6, ])
  rownames(merged) <- c("a", "b", "c")
  expect_equal(pooled, qm_predict_time(p$fit, proportions = merged,
                                       evidence = 2))
  # Given as documents, a group is folded in as one document of all its
  # tokens, so splitting a text into parts does not change its date.
  docs <- p$corpus$docs[p$test[1:6]]
  joined <- list(a = unlist(docs[c(1, 2, 4)]), b = unlist(docs[c(3, 5)]),
                 c = docs[[6]])
  set.seed(4)
  by_group <- qm_predict_time(p$fit, docs, group = group, n_iter = 20)
  set.seed(4)
  expect_identical(by_group, qm_predict_time(p$fit, joined, n_iter = 20))
  # Many documents are dated in blocks, each as if alone.
  many <- theta[rep(1:6, 800), ]
  rownames(many) <- NULL
  alone <- qm_predict_time(p$fit, proportions = theta, lengths = rep(20, 6))
  all <- qm_predict_time(p$fit, proportions = many, lengths = rep(20, 4800))
  expect_identical(nrow(all), 4800L)
  expect_equal(all[4795:4800, -1], alone[, -1], ignore_attr = TRUE)
  expect_error(qm_predict_time(p$fit, proportions = theta, group = 1:2),
               "`group` must have one value per document")
  expect_error(qm_predict_time(p$fit, level = 1), "`level` must be less than 1")
})

test_that("no tokens, zero shares and Date groups give honest dates", {
  set.seed(2)
  p <- planted_corpus(c(1850, 1950), n_docs = 45, doc_len = 10, n_terms = 5)
  docs <- p$docs
  docs[[3]] <- character(0)
  fit <- suppressWarnings(qm_fit(docs, p$year, k = 2, n_iter = 15,
                                 verbose = FALSE))
  expect_false(is.null(fit$dating$readout))
  # Without tokens, the flat prior over the span: its mean and sd are the
  # uniform's (the recalibration moves only the median and the interval).
  span <- range(p$year)
  flat <- c(mean(span), diff(span) / sqrt(12))
  set.seed(5)
  new <- suppressMessages(qm_predict_time(
    fit, list(a = character(0), b = "unknown", c = docs[[1]]), n_iter = 10))
  train <- qm_predict_time(fit)[3, ]
  for (d in list(train, new[1, ], new[2, ])) {
    expect_equal(c(d$mean, d$sd), flat, tolerance = 1e-6)
  }
  expect_lt(new$sd[3], flat[2] / 2)
  # A share of 0 (or far below any seen in training) is read out within
  # the span, not hundreds of spans away with the posterior piled into
  # the span's first cell.
  shares <- rbind(c(0, 1), c(1e-9, 1 - 1e-9))
  edge <- qm_predict_time(fit, proportions = shares[, 2:1], lengths = c(10, 10))
  expect_true(all(edge$sd > 2))
  expect_true(all(edge$upper - edge$lower > 10))
  # Dates and date-times group as other values do.
  set.seed(6)
  by_number <- qm_predict_time(fit, p$docs[1:4], group = c(1, 1, 2, 2),
                               n_iter = 10)
  day <- as.Date("2001-01-01") + c(0, 0, 1, 1)
  for (g in list(day, as.POSIXct(day))) {
    set.seed(6)
    by_day <- qm_predict_time(fit, p$docs[1:4], group = g, n_iter = 10)
    expect_identical(by_day$document, as.character(unique(g)))
    expect_identical(by_day[, -1], by_number[, -1])
  }
})

test_that("named proportions are matched to the topics by name", {
  d <- dated_fit("numeric")
  set.seed(1)
  pr <- predict(d$fit, d$corpus$docs[d$test])
  n <- lengths(d$corpus$docs[d$test])
  ref <- qm_predict_time(d$fit, proportions = pr, lengths = n)
  labelled <- d$fit
  qm_labels(labelled) <- c("early", "middle", "late")
  by_label <- pr
  colnames(by_label) <- c("early", "middle", "late")
  for (case in list(list(d$fit, pr[, 3:1]), list(labelled, pr[, c(2, 3, 1)]),
                    list(labelled, by_label[, 3:1]))) {
    expect_identical(qm_predict_time(case[[1]], proportions = case[[2]],
                                     lengths = n), ref)
  }
  # Unnamed columns are the topics in order.
  expect_false(identical(qm_predict_time(d$fit, proportions = unname(pr[, 3:1]),
                                         lengths = n), ref))
  renamed <- pr
  colnames(renamed) <- c("topic1", "topic2", "topic9")
  expect_error(qm_predict_time(d$fit, proportions = renamed),
               "not the model's topics \\(\"topic9\"\\)", class = "quillmere_error")
  # Without lengths every document is taken for a median training one,
  # and the result says so; wrong lengths are refused.
  expect_warning(assumed <- qm_predict_time(d$fit, proportions = pr),
                 "median training length", class = "quillmere_dating_lengths_assumed")
  expect_identical(assumed, qm_predict_time(d$fit, proportions = pr,
                                            lengths = rep(median(d$fit$doc_lengths), 40)))
  expect_error(qm_predict_time(d$fit, proportions = pr, lengths = 1:3),
               "`lengths` must be 40", class = "quillmere_error")
  expect_error(qm_predict_time(d$fit, d$corpus$docs[d$test], lengths = n),
               "`lengths` goes with `proportions`", class = "quillmere_error")
  colnames(renamed) <- c("topic1", "topic1", "topic2")
  expect_error(qm_predict_time(d$fit, proportions = renamed),
               "not the model's topics", class = "quillmere_error")
})
