# The sparse sampler against the dense one: the same per-token conditional,
# the same one-sweep transition, and the R layer's choice and records.

# The training entry on the sparse sampler, with the helper train()'s
# arguments.
sparse_train <- function(...) train(..., settings = list(sampler = "sparse"))

# The training entry on either sampler: alpha_k per topic, a symmetric
# beta, learned as `learn` = (alpha, beta, burnin, every) says.
priors_train <- function(x, K, alpha, beta, learn, n_iter, z, psi, sparse,
                         sweep_offset = 0L, sweep_total = n_iter,
                         trace_every = 0L, index = integer(x$V)) {
  boost <- matrix(1, K, max(c(index, 0L)))
  train(x$words, x$offsets, x$times, x$weights, K, x$V, alpha, beta,
        as.integer(n_iter), FALSE, z, psi, as.integer(trace_every),
        as.integer(sweep_offset), as.integer(sweep_total),
        priors = list(boost = boost, beta_index = index,
                      learn = as.integer(learn), word_topics = integer(x$V)),
        settings = list(sampler = if (sparse) "sparse" else "dense"))
}

sparse_conditional <- function(x, K, alpha, beta, z, psi, token) {
  if (length(alpha) == 1) alpha <- rep(alpha, K)
  quillmere:::qm_sparse_conditional_cpp(
    list(words = x$words, offsets = x$offsets, times = x$times,
         time_weights = x$weights),
    list(z = z, psi = psi), list(alpha = alpha, beta = beta),
    list(n_topics = K, vocab_size = x$V, n_iter = 0L), token)
}

test_that("the buckets hold the dense weights of every topic, on a table of states", {
  # `spread` > 0: alpha_k from alpha e^-spread to alpha e^spread by topic.
  cases <- data.frame(K = c(1L, 2L, 7L, 40L, 40L, 7L, 40L),
                      alpha = c(0.1, 2, 0.01, 0.5, 1e-3, 0.05, 0.5),
                      beta = c(0.01, 0.5, 0.1, 0.01, 1, 0.1, 0.01),
                      weight = c(1, 0.3, 1, 0, 0.7, 1, 0.7),
                      spread = c(0, 0, 0, 0, 0, 2, 4), seed = 1:7)
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    alpha <- cs$alpha * exp(cs$spread * seq(-1, 1, length.out = cs$K))
    if (cs$spread == 0) alpha <- cs$alpha
    x <- native_corpus(12, 30, 9, seed = cs$seed)
    x$offsets[4] <- x$offsets[3]  # an empty document among them
    x$offsets[7] <- x$offsets[6] + 1L  # and a single-token one
    x$weights <- rep(cs$weight, 12)
    set.seed(cs$seed)
    z <- sample.int(cs$K, length(x$words), replace = TRUE) - 1L
    psi <- matrix(stats::runif(2 * cs$K, 0.5, 8), cs$K)
    n <- length(x$words)
    # The first, a middle and the last token, the single-token document's,
    # and the tokens just after an empty document.
    for (token in unique(c(0L, n %/% 2L, n - 1L, x$offsets[6], x$offsets[4]))) {
      got <- sparse_conditional(x, cs$K, alpha, cs$beta, z, psi, token)
      info <- sprintf("case %d, token %d", r, token)
      expect_equal(got$sparse, got$dense, tolerance = 1e-12, info = info)
      expect_equal(sum(got$buckets), sum(got$dense), tolerance = 1e-12,
                   info = info)
      expect_true(all(got$buckets >= 0), info = info)
    }
  }
})

# The exact distribution of the topics after one sweep from state (z, psi):
# the tokens are drawn in order, each from the dense formula on the counts
# the earlier draws left.
one_sweep_exact <- function(x, K, alpha, beta, z, psi) {
  n <- length(x$words)
  doc <- rep(seq_along(x$times), diff(x$offsets))
  tf <- sapply(seq_along(x$times), function(d) {
    s <- ((psi[, 1] - 1) * log(x$times[d]) +
            (psi[, 2] - 1) * log1p(-x$times[d]) - lbeta(psi[, 1], psi[, 2])) *
      x$weights[d]
    exp(s - max(s))
  })
  outcomes <- as.matrix(expand.grid(rep(list(seq_len(K) - 1L), n)))
  prob <- apply(outcomes, 1, function(o) {
    cur <- z
    p <- 1
    for (i in seq_len(n)) {
      cur[i] <- NA
      same_doc <- doc == doc[i] & !is.na(cur)
      ndk <- tabulate(cur[same_doc] + 1L, K)
      nkw <- tabulate(cur[x$words == x$words[i] & !is.na(cur)] + 1L, K)
      nk <- tabulate(cur[!is.na(cur)] + 1L, K)
      w <- (ndk + alpha) * (nkw + beta) / (nk + x$V * beta) * tf[, doc[i]]
      p <- p * w[o[i] + 1L] / sum(w)
      cur[i] <- o[i]
    }
    p
  })
  list(keys = apply(outcomes, 1, paste, collapse = ""), prob = prob)
}

test_that("one sweep of either sampler draws the exact transition", {
  x <- list(words = c(0L, 1L, 0L, 1L, 2L), offsets = c(0L, 3L, 5L),
            times = c(0.3, 0.8), weights = c(1, 0.5), V = 3L)
  K <- 3L
  alpha <- 0.5
  beta <- 0.3
  z <- c(0L, 1L, 2L, 2L, 0L)
  psi <- rbind(c(2, 5), c(5, 2), c(1.5, 1.5))
  exact <- one_sweep_exact(x, K, alpha, beta, z, psi)
  draws <- 6000L
  # Every sweep on the sparse kernel: on so small a corpus the sampler
  # would leave them to the dense one.
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  on.exit(Sys.unsetenv("QUILLMERE_SPARSE_SWEEPS"))
  for (routine in c("sparse", "dense")) {
    run <- if (routine == "sparse") sparse_train else train
    set.seed(11)
    keys <- vapply(seq_len(draws), function(i) {
      paste(run(x$words, x$offsets, x$times, x$weights, K = K, V = x$V,
                alpha = alpha, beta = beta, n_iter = 1L, z = z,
                psi = psi)$z, collapse = "")
    }, "")
    seen <- table(factor(keys, levels = exact$keys))
    # Outcomes expected fewer than 5 times are pooled into one cell.
    small <- exact$prob * draws < 5
    obs <- c(seen[!small], sum(seen[small]))
    p <- c(exact$prob[!small], sum(exact$prob[small]))
    test <- suppressWarnings(stats::chisq.test(obs, p = p / sum(p)))
    expect_gt(test$p.value, 1e-3, label = paste(routine, "chi-square p"))
  }
  # Learned priors: both samplers' states after two sweeps, the second
  # drawn under the priors learned after the first (here alpha_k fall from
  # 0.2-1.5 to 1e-4-0.4 and beta rises from 0.3 to 0.4), against each other.
  seen <- sapply(c(sparse = TRUE, dense = FALSE), function(sparse) {
    set.seed(12)
    keys <- vapply(seq_len(draws), function(i) {
      paste(priors_train(x, K, c(0.2, 0.5, 1.5), beta, c(1, 1, 0, 1), 2L, z,
                         psi, sparse)$z, collapse = "")
    }, "")
    table(factor(keys, levels = exact$keys))
  })
  small <- rowSums(seen) < 10
  cells <- rbind(seen[!small, ], colSums(seen[small, , drop = FALSE]))
  test <- suppressWarnings(stats::chisq.test(cells))
  expect_gt(test$p.value, 1e-3, label = "learned priors, chi-square p")
})

test_that("sparse sweeps keep the counts and give the same draws on both paths while word lists outgrow their places", {
  # Every token starts in topic 1, so each word's list starts with one
  # topic and little room; the sweeps spread the tokens over up to 40
  # topics, so lists move and the pool is repacked along the way.
  x <- native_corpus(40, 3, 15, seed = 4, fixed_length = TRUE)
  K <- 40L
  z0 <- integer(length(x$words))
  psi <- cbind(rep(1.2, K), rep(1.5, K))
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  on.exit(Sys.unsetenv(c("QUILLMERE_SPARSE_SWEEPS", "QUILLMERE_PORTABLE")))
  run <- function(n, z, psi, offset = 0L) {
    sparse_train(x$words, x$offsets, x$times, K = K, V = x$V, alpha = 1,
                 beta = 1, n_iter = n, z = z, psi = psi,
                 sweep_offset = offset, sweep_total = 6L)
  }
  set.seed(2)
  whole <- run(6L, z0, psi)
  tab <- table(factor(whole$z, 0:(K - 1)), factor(x$words, 0:(x$V - 1)))
  expect_identical(whole$nkw, matrix(as.integer(tab), K))
  # Two lists grew past 20 topics: the second move of the second one
  # found the pool's end used up.
  expect_gte(sum(colSums(whole$nkw > 0) > 20), 2)
  set.seed(2)
  first <- run(3L, z0, psi)
  expect_identical(run(3L, first$z, first$psi, 3L)$z, whole$z)
  Sys.setenv(QUILLMERE_PORTABLE = "1")
  set.seed(2)
  expect_identical(run(6L, z0, psi)$z, whole$z)
})

test_that("a chain under learned priors on the sparse sampler, run in pieces, is the unbroken chain", {
  x <- native_corpus(30, 20, 25, seed = 6)
  K <- 12L
  set.seed(6)
  z0 <- sample.int(K, length(x$words), replace = TRUE) - 1L
  psi <- cbind(stats::runif(K, 1, 4), stats::runif(K, 1, 4))
  alpha <- rep(1 / K, K)
  learn <- c(1L, 1L, 2L, 3L)
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  on.exit(Sys.unsetenv("QUILLMERE_SPARSE_SWEEPS"))
  run <- function(n, z, psi, alpha, beta, offset = 0L) {
    priors_train(x, K, alpha, beta, learn, n, z, psi, TRUE,
                 sweep_offset = offset, sweep_total = 12L, trace_every = 2L)
  }
  set.seed(8)
  whole <- run(12L, z0, psi, alpha, 0.01)
  expect_false(isTRUE(all.equal(whole$alpha, alpha)))
  # The first piece ends with a learning sweep: the unbroken chain goes on
  # from terms it renewed, the second piece from terms formed afresh.
  set.seed(8)
  first <- run(3L, z0, psi, alpha, 0.01)
  second <- run(9L, first$z, first$psi, first$alpha, first$beta, 3L)
  expect_identical(second[c("z", "nkw", "psi", "alpha", "beta", "loglik")],
                   whole[c("z", "nkw", "psi", "alpha", "beta", "loglik")])
  expect_identical(rbind(first$trace, second$trace), whole$trace)
  # Boosts (keywords, a prior matrix) are the dense sampler's alone,
  # refused before any draw.
  before <- .Random.seed
  expect_error(priors_train(x, K, alpha, 0.01, learn, 2L, NULL, NULL, TRUE,
                            index = replace(integer(x$V), 3, 1L)),
               "takes one beta for every word")
  expect_identical(.Random.seed, before)
})

test_that("qm_fit() chooses, records and keeps the sampler", {
  expect_identical(
    vapply(list(list("auto", 3), list("auto", 199), list("auto", 200),
                list("dense", 500), list("sparse", 2), list("sp", 2),
                list("auto", 500, TRUE)),
           function(a) quillmere:::resolve_sampler(
             quillmere:::check_sampler(a[[1]]), a[[2]], length(a) > 2), ""),
    c("dense", "dense", "sparse", "dense", "sparse", "sparse", "dense"))
  expect_error(qm_fit(sotu_dtm[1:5, ], 1:5, k = 2, sampler = "fast"),
               "`sampler` must be one of", class = "quillmere_error")
  expect_error(qm_fit(sotu_dtm[1:5, ], 1:5, k = 2, sampler = "sparse",
                      keywords = list(war = "war")),
               "takes one `beta` for every term", class = "quillmere_error")

  set.seed(7)
  cp <- planted_corpus(n_docs = 40, doc_len = 12, n_terms = 8)
  # The sparse sampler takes scalar priors.
  fit <- function(n, ...) {
    suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = n,
                            alpha = 1 / 3, beta = 0.01, time_weight = 10,
                            trace_every = 4, verbose = FALSE, ...))
  }
  set.seed(3)
  whole <- fit(25, sampler = "sparse")
  seed_after <- .Random.seed
  expect_identical(whole$sampler, "sparse")
  set.seed(3)
  dense <- fit(25)
  expect_identical(dense$sampler, "dense")
  # A continued chain and a resumed checkpoint draw as the unbroken one.
  set.seed(3)
  part <- suppressWarnings(qm_continue(fit(10, sampler = "sparse"), 15))
  expect_identical(part[names(part) != "call"], whole[names(whole) != "call"])
  expect_identical(.Random.seed, seed_after)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  set.seed(3)
  saved <- fit(25, sampler = "sparse", checkpoint = path,
               checkpoint_every = 10)
  expect_identical(suppressWarnings(qm_continue(path, verbose = FALSE)),
                   saved)
  # A model from before the choice existed continues on the dense sampler.
  old <- dense
  old$sampler <- NULL
  set.seed(5)
  a <- suppressWarnings(qm_continue(old, 3, verbose = FALSE))
  set.seed(5)
  b <- suppressWarnings(qm_continue(dense, 3, verbose = FALSE))
  expect_identical(a$z, b$z)
  expect_identical(a$sampler, "dense")
})

test_that("the sparse routine refuses what would leave its weights undefined, before any draw", {
  x <- toy_corpus()
  bad <- list(
    list(times = replace(x$times, 2, 1), msg = "inside \\(0, 1\\)"),
    list(times = replace(x$times, 3, NA), msg = "inside \\(0, 1\\)"),
    list(weights = replace(x$weights, 1, 1.5), msg = "weights in \\[0, 1\\]"),
    list(psi = matrix(c(1, -1, 2, 2, 2, 2), 3), msg = "positive finite"),
    list(alpha = 1e300, beta = 1e300, msg = "outside the doubles"))
  z <- rep(0L, length(x$words))
  for (b in bad) {
    args <- utils::modifyList(c(corpus_args(x), list(V = x$V)),
                              b[names(b) != "msg"])
    if (!is.null(b$psi)) args$z <- z
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(sparse_train, args), b$msg)
    expect_identical(.Random.seed, before)
  }
})
