# Documents whose topics are drawn from the mix of topics of their time,
# over disjoint vocabularies. When every token draws its own topic, a
# document of n tokens carries n draws' worth of evidence about its date
# (evidence = length, growth 1); when a document draws one topic for all its
# tokens, it carries one draw whatever its length (evidence 1, growth 0).
planted_evidence_corpus <- function(k, per_token, n_docs = 400, seed = 5) {
  set.seed(seed)
  vocab <- lapply(seq_len(k), function(j) paste0("t", j, "w", 1:15))
  year <- sample(1801:2000, n_docs, replace = TRUE)
  s <- (year - 1800) / 200
  mix <- if (k == 2) cbind(1 - s, s) else
    cbind((1 - s)^2, 2 * s * (1 - s), s^2)
  mix <- 0.9 * mix + 0.1 / k
  len <- sample(8:40, n_docs, replace = TRUE)
  docs <- lapply(seq_len(n_docs), function(d) {
    topic <- sample(k, if (per_token) len[d] else 1, replace = TRUE,
                    prob = mix[d, ])
    vapply(rep_len(topic, len[d]), function(j) sample(vocab[[j]], 1), "")
  })
  names(docs) <- sprintf("d%03d", seq_len(n_docs))
  list(docs = docs, year = year)
}

test_that("the calibration finds the evidence planted in a corpus", {
  # Fold-in proportions hold the prior's one token besides the document's
  # n, so the evidence of n tokens drawn one by one is about n + 1 at the
  # median length.
  cases <- list(
    list(k = 2, per_token = TRUE, evidence = function(n) n + 1,
         growth = c(0.6, 1)),
    list(k = 3, per_token = FALSE, evidence = function(n) 1,
         growth = c(0, 0.25)))
  for (case in cases) {
    corpus <- planted_evidence_corpus(case$k, case$per_token)
    set.seed(1)
    fit <- qm_fit(corpus$docs, corpus$year, k = case$k, n_iter = 100,
                  time_weight = 0, verbose = FALSE)
    expect_s3_class(fit$dating, "qm_dating")
    expect_gt(fit$dating$log_score, fit$dating$log_score_before)
    # A read-out of the proportions would take part of the evidence.
    cal <- qm_calibrate_dating(fit, readout = FALSE)$dating
    label <- paste(case$k, "topics, per token:", case$per_token)
    ratio <- cal$evidence / case$evidence(cal$length_ref)
    # Within a factor 1.5 of the planted evidence.
    expect_gt(ratio, 1 / 1.5, label = label)
    expect_lt(ratio, 1.5, label = label)
    expect_gte(cal$growth, case$growth[1], label = label)
    expect_lte(cal$growth, case$growth[2], label = label)
    if (case$per_token) {
      # New documents' intervals hold their dates at the nominal rate.
      new <- planted_evidence_corpus(case$k, TRUE, n_docs = 200, seed = 6)
      for (level in c(0.5, 0.9)) {
        set.seed(2)
        when <- qm_predict_time(fit, new$docs, level = level)
        inside <- mean(when$lower - 0.5 <= new$year &
                         new$year <= when$upper + 0.5)
        expect_gt(inside, level - 0.08)
        expect_lt(inside, level + 0.08)
      }
    }
  }
})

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
    fit <- qm_fit(train$docs, train$year, k = 3, n_iter = 40,
                  verbose = FALSE, group = group)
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

test_that("calibration is a function of the chain and leaves R's stream alone", {
  p <- planted_corpus(n_docs = 90)
  group <- rep(1:45, each = 2)
  fits <- lapply(1:2, function(i) {
    set.seed(3)
    fit <- qm_fit(p$docs, p$year, k = 3, n_iter = 20, verbose = FALSE,
                  group = group)
    list(fit = fit, after = runif(1))
  })
  expect_identical(fits[[1]], fits[[2]])
  fit <- fits[[1]]$fit
  expect_identical(fit$dating$group, group)
  # The generator is left where the chain left it: calibrating again neither
  # moves it nor changes the calibration.
  set.seed(9)
  before <- .Random.seed
  again <- qm_calibrate_dating(fit, group = group)
  expect_identical(.Random.seed, before)
  expect_identical(again, fit)
  expect_match(utils::capture.output(print(fit)),
               "^dating: calibrated on 45 units and 90 parts: evidence", all = FALSE)
  # The fixed rule of before stays at hand, and `evidence` still overrides.
  set.seed(4)
  theta <- predict(fit, p$docs[1:5])
  fixed <- qm_predict_time(fit, proportions = theta, calibrated = FALSE)
  bare <- fit
  bare$dating <- NULL
  expect_identical(fixed, qm_predict_time(bare, proportions = theta))
  expect_false(identical(fixed, qm_predict_time(fit, proportions = theta)))
  width <- vapply(c(1, 8), function(m) {
    w <- qm_predict_time(fit, proportions = theta, evidence = m)
    mean(w$upper - w$lower)
  }, 0)
  expect_gt(width[1], width[2])
  expect_error(qm_fit(p$docs, p$year, k = 3, group = 1:3),
               "`group` must have one value per document")
})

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
  fit <- qm_fit(train$docs, train$year, k = 2, n_iter = 30, verbose = FALSE)
  expect_gt(fit$dating$words$weight, 0)
  expect_match(utils::capture.output(print(fit)), "word evidence",
               all = FALSE)
  new <- planted_word_corpus(120, 12)
  set.seed(2)
  by_words <- qm_predict_time(fit, new$docs)
  set.seed(2)
  theta <- predict(fit, new$docs)
  by_topics <- qm_predict_time(fit, proportions = theta)
  err <- function(d) mean(abs(d$time - new$year))
  # Within an era of 20 years against a posterior the topics leave flat.
  expect_lt(err(by_words), 12)
  expect_gt(err(by_topics), 3 * err(by_words))
  inside <- mean(by_words$lower - 0.5 <= new$year &
                   new$year <= by_words$upper + 0.5)
  expect_gt(inside, 0.8)
  expect_lt(inside, 0.98)
})

test_that("an aligned chain's read-out of the proportions follows its topics", {
  p <- planted_corpus(n_docs = 60)
  set.seed(3)
  m <- suppressWarnings(qm_fit(p$docs, p$year, k = 3, n_iter = 10,
                               verbose = FALSE))
  m$dating$readout <- list(coef = c(0.5, 1, 2, 3), center = c(-1, -2, -3),
                           sd = 0.1, weight = 1)
  chains <- list(chains = list(m), alignment = cbind(c(3L, 1L, 2L)))
  a <- quillmere:::aligned_chain(chains, 1)
  expect_identical(a$dating$readout$coef, c(0.5, 3, 1, 2))
  expect_identical(a$dating$readout$center, c(-3, -1, -2))
  # The proportions read out the same date before and after.
  theta <- m$theta[1:4, ]
  expect_equal(quillmere:::readout_predict(a$dating$readout,
                                           theta[, c(3, 1, 2)]),
               quillmere:::readout_predict(m$dating$readout, theta))
})

test_that("the recalibration map places PITs where expected, within [0, 1]", {
  # The i-th smallest of n PITs has expectation i / (n + 1); placed there,
  # a map taken as (i - 1/2) / n would narrow the tails for nothing.
  map_of <- function(pit, unit_rows, parts = NULL) {
    units <- list(unit_rows = unit_rows, parts = parts,
                  lengths = rep(100, length(pit)),
                  weight = rep(1, length(pit)))
    quillmere:::pit_quantiles(pit, units)$quantiles
  }
  probs <- seq(0.01, 0.99, by = 0.01)
  expect_equal(map_of(sample(probs), seq_along(probs))[, 1], probs)
  # Units and parts apart, each of its own size.
  pit <- c((1:49) / 50, (1:79) / 80)
  q <- map_of(pit, 1:49, parts = list())
  expect_equal(q[probs >= 0.02 & probs <= 0.98, 2],
               probs[probs >= 0.02 & probs <= 0.98])
  expect_equal(q[probs >= 1 / 80 & probs <= 79 / 80, 1],
               probs[probs >= 1 / 80 & probs <= 79 / 80])
  # Truths at the top of the span: a PIT of 1 up to rounding, never more
  # (the map, and the model's validation, would take it).
  set.seed(1)
  lp <- matrix(stats::rnorm(200 * 16, sd = 3), 200)
  top <- quillmere:::held_out_pit(lp, rep(16L, 200), rep(1, 200), 0, 1 / 16)
  expect_true(all(top <= 1))
  expect_equal(top, rep(1, 200))
})

test_that("calibration takes Date groups, lone stamps, and refuses too few units", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  fit <- qm_fit(p$docs, p$year, k = 2, n_iter = 10, verbose = FALSE)
  group <- rep(1:12, each = 2)
  by_number <- qm_calibrate_dating(fit, group = group)$dating
  by_day <- qm_calibrate_dating(fit, group = as.Date("2001-01-01") +
                                  group)$dating
  expect_false(is.null(by_day))
  by_day$group <- by_number$group
  expect_identical(by_day, by_number)
  # Asked for a calibration that cannot be made, an error: the model keeps
  # the one it has.
  expect_error(qm_calibrate_dating(fit, group = rep(1:3, 8)),
               "cannot be calibrated on 3 units with tokens .* at least 10")
  # A fold that takes out the one document of the other stamp smooths at
  # the model's resolution, not an infinite one.
  stamp <- rep(2000, 24)
  stamp[24] <- 2001
  expect_no_warning(lone <- qm_fit(p$docs, stamp, k = 2, n_iter = 10,
                                   verbose = FALSE))
  expect_s3_class(lone$dating, "qm_dating")
})
