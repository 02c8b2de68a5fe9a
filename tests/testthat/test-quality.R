planted_split <- function(seed = 1) {
  set.seed(seed)
  corpus <- planted_corpus(c(1820, 1870, 1920, 1970), n_docs = 160,
                           doc_len = 20, n_terms = 10)
  test <- seq(1, 160, by = 5)
  list(corpus = corpus, test = test, train = setdiff(seq_len(160), test))
}

fit_planted <- function(p, k, seed = k, n_iter = 40, ...) {
  set.seed(seed)
  quiet(qm_fit(p$corpus$docs[p$train], p$corpus$year[p$train], k = k,
               n_iter = n_iter, verbose = FALSE, ...))
}

test_that("held-out perplexity is lowest near the planted number of topics", {
  p <- planted_split()
  perp <- vapply(1:6, function(k) {
    fit <- fit_planted(p, k)
    set.seed(1)
    qm_perplexity(fit, p$corpus$docs[p$test], n_iter = 30)
  }, numeric(1))
  expect_true(all(perp[1:3] > 1.15 * perp[4]))
  expect_lte(perp[4], 1.05 * min(perp[5:6]))
})

test_that("qm_perplexity() is document completion, reproducible", {
  p <- planted_split()
  # Scalar priors: compared with the scalar fold-in routine below.
  fit <- fit_planted(p, 4, alpha = 1 / 4, beta = 0.01, time_weight = 10)
  held <- p$corpus$docs[p$test]
  span <- range(p$corpus$year[p$train])
  years <- pmin(pmax(p$corpus$year[p$test], span[1] + 1), span[2] - 1)
  set.seed(9)
  a <- qm_perplexity(fit, held, time = years, n_iter = 20)
  set.seed(9)
  b <- qm_perplexity(fit, held, time = years, n_iter = 20)
  expect_identical(a, b)
  docs <- attr(a, "documents")
  expect_identical(docs$document, names(held))
  expect_identical(docs$observed, rep(10L, length(held)))
  expect_identical(docs$scored, rep(10L, length(held)))

  # The same estimate by hand: shuffle each document's tokens (laid out in
  # vocabulary order), fold in the first half, score the second.
  set.seed(9)
  idx <- lapply(held, function(d) sort(match(d, fit$vocab)))
  order_d <- lapply(idx, function(w) w[sample.int(length(w))])
  first <- lapply(order_d, function(w) w[seq_len(length(w) %/% 2)])
  second <- lapply(order_d, function(w) w[-seq_len(length(w) %/% 2)])
  first_sorted <- lapply(first, sort)
  len <- lengths(first_sorted)
  scale <- fit$time_scale
  unit <- 0.02 + 0.96 * (years - scale$lo) /
    (scale$hi - scale$lo)
  ndk <- quillmere:::qm_foldin_cpp(unlist(first_sorted) - 1L,
                                   c(0L, cumsum(len)), unit,
                                   pmin(1, fit$time_weight / len),
                                   unclass(fit$phi), unclass(fit$psi),
                                   fit$alpha, 20L)
  theta <- t(ndk + fit$alpha) / (len + 4 * fit$alpha)
  ll <- vapply(seq_along(second), function(d) {
    sum(log(theta[d, ] %*% fit$phi[, second[[d]], drop = FALSE]))
  }, numeric(1))
  expect_equal(docs$loglik, ll)
  expect_equal(as.numeric(a), exp(-sum(ll) / sum(lengths(second))))

  # Documents too short to split are skipped, not scored as zero.
  short <- c(held[1:3], list(tiny = "t1w1"))
  set.seed(2)
  s <- qm_perplexity(fit, short, n_iter = 5)
  expect_identical(attr(s, "documents")$scored[4], 0L)
  expect_true(is.na(attr(s, "documents")$loglik[4]))
  expect_error(qm_perplexity(fit), "`newdata` is required",
               class = "quillmere_error")
  expect_error(qm_perplexity(list(), held), "`fit` must be a model",
               class = "quillmere_error")
})

test_that("qm_perplexity() of a chain set averages the chains' probabilities", {
  skip_if_not_installed("clue")
  p <- planted_split()
  # A short set of two chains: what is checked is the scoring, not the fit.
  fit <- fit_planted(p, 4, n_iter = 20, alpha = 1 / 4, beta = 0.01,
                     time_weight = 10, chains = 2)
  held <- p$corpus$docs[p$test]
  set.seed(9)
  a <- qm_perplexity(fit, held, n_iter = 10)
  expect_output(print(a), "the 2 chains' average")

  # By hand: one split, then each chain folds in the same first halves from
  # the stream that follows, and a token's probability is the chains' mean.
  set.seed(9)
  idx <- lapply(held, function(d) sort(match(d, fit$vocab)))
  order_d <- lapply(idx, function(w) w[sample.int(length(w))])
  first <- lapply(order_d, function(w) sort(w[seq_len(length(w) %/% 2)]))
  second <- lapply(order_d, function(w) w[-seq_len(length(w) %/% 2)])
  len <- lengths(first)
  probs <- lapply(fit$chains, function(m) {
    ndk <- quillmere:::qm_foldin_cpp(unlist(first) - 1L, c(0L, cumsum(len)),
                                     rep(NA_real_, length(len)),
                                     pmin(1, m$time_weight / len),
                                     unclass(m$phi), unclass(m$psi),
                                     m$alpha, 10L)
    theta <- t(ndk + m$alpha) / (len + 4 * m$alpha)
    lapply(seq_along(second), function(d) {
      as.vector(theta[d, ] %*% m$phi[, second[[d]], drop = FALSE])
    })
  })
  ll <- vapply(seq_along(second), function(d) {
    sum(log((probs[[1]][[d]] + probs[[2]][[d]]) / 2))
  }, numeric(1))
  n <- sum(lengths(second))
  expect_equal(attr(a, "documents")$loglik, ll)
  expect_equal(as.numeric(a), exp(-sum(ll) / n))
  expect_equal(attr(a, "chains"), vapply(probs, function(pr) {
    exp(-sum(log(unlist(pr))) / n)
  }, numeric(1)))

  # The set's model alone is scored as any single model is.
  set.seed(9)
  m <- qm_perplexity(fit, held, n_iter = 10, chains = "model")
  set.seed(9)
  single <- quillmere:::completion_perplexity(
    fit, quillmere:::align_counts(fit, held), rep(NA_real_, length(held)),
    quillmere:::foldin_final(10))
  expect_identical(as.numeric(m), as.numeric(single))
  expect_output(print(m), "the set's model alone")
  expect_error(qm_perplexity(fit, held, chains = "best"),
               "`chains` must be one of", class = "quillmere_error")
  expect_error(qm_perplexity(fit, held, chains = 2),
               "`chains` must be one of", class = "quillmere_error")
})

test_that("qm_perplexity() of a single chain is the same under either `chains`", {
  p <- planted_split()
  fit <- fit_planted(p, 4, n_iter = 20)
  held <- p$corpus$docs[p$test]
  set.seed(3)
  a <- qm_perplexity(fit, held, n_iter = 10)
  set.seed(3)
  b <- qm_perplexity(fit, held, n_iter = 10, chains = "model")
  expect_identical(a, b)
  expect_null(attr(a, "chains"))
  expect_output(print(a), "^Held-out perplexity [0-9.]+: ")
})

test_that("coherence, NPMI and exclusivity match a direct computation", {
  set.seed(3)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 40, doc_len = 12,
                           n_terms = 6)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 20,
                      verbose = FALSE))
  x <- tokens_to_dense(corpus$docs)
  q <- qm_quality(fit, x, n_terms = 4)
  expect_identical(names(q), c("topic", "label", "size", "share",
                               "coherence", "npmi", "exclusivity", "time_sd"))
  expect_identical(q$size, unname(as.numeric(fit$nk)))
  has <- x > 0
  m <- nrow(x)
  top <- terms(fit, 4)
  for (k in 1:3) {
    v <- top[, k]
    umass <- 0
    npmi <- numeric()
    for (a in 2:4) for (b in 1:(a - 1)) {
      both <- sum(has[, v[a]] & has[, v[b]])
      umass <- umass + log((both + 1) / sum(has[, v[b]]))
      pj <- both / m
      pa <- sum(has[, v[a]]) / m
      pb <- sum(has[, v[b]]) / m
      npmi <- c(npmi, if (both == 0) -1 else log(pj / (pa * pb)) / -log(pj))
    }
    expect_equal(q$coherence[k], umass)
    expect_equal(q$npmi[k], mean(npmi))

    # stm's exclusivity with frexw = 0.7, ranks by counting.
    phi <- fit$phi
    ex <- phi[k, ] / colSums(phi)
    avg_rank <- function(z) {
      vapply(z, function(u) sum(z < u) + (sum(z == u) + 1) / 2, numeric(1))
    }
    e_rank <- avg_rank(ex) / ncol(phi)
    f_rank <- avg_rank(phi[k, ]) / ncol(phi)
    w <- match(v, fit$vocab)
    expect_equal(q$exclusivity[k],
                 sum(1 / (0.7 / e_rank[w] + 0.3 / f_rank[w])))
  }
  expect_equal(q$time_sd, qm_topic_time(fit)$sd)

  # Without a reference corpus the co-occurrence figures are missing.
  bare <- qm_quality(fit, n_terms = 4)
  expect_true(all(is.na(bare$coherence) & is.na(bare$npmi)))
  expect_identical(bare$exclusivity, q$exclusivity)
})

test_that("planted topics are more coherent than shuffled ones", {
  p <- planted_split()
  fit <- fit_planted(p, 4)
  x <- p$corpus$docs[p$train]
  planted <- qm_quality(fit, x, n_terms = 5)
  shuffled <- fit
  set.seed(5)
  shuffled$phi <- fit$phi[, sample(ncol(fit$phi))]
  colnames(shuffled$phi) <- colnames(fit$phi)
  noise <- qm_quality(shuffled, x, n_terms = 5)
  expect_gt(min(planted$coherence), max(noise$coherence))
  expect_gt(min(planted$npmi), max(noise$npmi))
})

test_that("qm_quality() checks its arguments", {
  p <- planted_split()
  fit <- fit_planted(p, 2, n_iter = 5)
  expect_error(qm_quality(fit, n_terms = 0), "`n_terms` must be at least 1",
               class = "quillmere_error")
  expect_error(qm_quality(fit, frex_weight = 2), "`frex_weight`",
               class = "quillmere_error")
  expect_error(qm_quality(fit, fits = fit), "`fits` must be a list",
               class = "quillmere_error")
  expect_error(qm_quality(fit, fits = list(fit, "a")), "`fits\\[\\[2\\]\\]`",
               class = "quillmere_error")
})

test_that("a reference corpus lacking top terms gives NA scores with a warning", {
  set.seed(3)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 40, doc_len = 12,
                           n_terms = 6)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 20,
                      verbose = FALSE))
  whole <- qm_quality(fit, corpus$docs, n_terms = 4)
  top <- terms(fit, 4)
  gone <- top[, 2]
  hit <- colSums(matrix(top %in% gone, 4)) > 0
  lacking <- lapply(corpus$docs, function(d) d[!d %in% gone])
  expect_warning(q <- qm_quality(fit, lacking, n_terms = 4),
                 sprintf("lacks %d of the 12 topics' top terms.* %d of the 3",
                         sum(top %in% gone), sum(hit)),
                 class = "quillmere_quality_absent_terms")
  expect_identical(is.na(q$coherence), hit)
  expect_identical(is.na(q$npmi), hit)
  # Another vocabulary altogether: nothing to score, and said so.
  other <- lapply(corpus$docs, function(d) paste0("other_", d))
  expect_warning(none <- suppressMessages(qm_quality(fit, other, n_terms = 4)),
                 "coherence and npmi are NA for 3 of the 3 topics",
                 class = "quillmere_quality_absent_terms")
  expect_true(all(is.na(none$coherence) & is.na(none$npmi)))
  expect_false(anyNA(whole$npmi))
})
