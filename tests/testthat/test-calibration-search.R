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
    # 100 sweeps: a short chain on purpose.
    fit <- quiet(qm_fit(corpus$docs, corpus$year, k = case$k, n_iter = 100,
                        time_weight = 0, verbose = FALSE))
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
