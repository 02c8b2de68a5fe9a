# The samplers have a vectorised path (taken where the processor has AVX2)
# and a portable one (taken elsewhere, or when QUILLMERE_PORTABLE is set).
# Both must give the same results bit for bit, and both must match the
# plain R transcription in helper-oracle.R.

# Documents in runs that share a time stamp and weight (as paragraphs of one
# speech do), empty documents, and time stamps and weights that give NaN,
# infinite or inverted time factors. A NaN time stamp makes every Beta
# parameter NaN after the first training sweep, so training cases leave it
# out.
awkward_corpus <- function(nan_times = TRUE) {
  x <- native_corpus(36, 50, 12, seed = 11)
  x$times <- rep(c(0.2, 0.2, 0.7, 0.7, 0.7, 0.45), 6)
  if (nan_times) x$times[c(8, 9, 25, 26)] <- c(NaN, NaN, NA, NA)
  x$times[c(13, 14)] <- c(0, -0)
  x$times[20] <- 1
  x$weights[c(3, 4)] <- c(2, 0.5)
  x$weights[c(21, 22)] <- c(NaN, Inf)
  x$weights[c(25, 26)] <- c(NA, 3)
  x$weights[30] <- -1
  x$offsets[c(6, 17)] <- x$offsets[c(5, 16)]
  x$offsets <- cummax(x$offsets)
  x
}

test_that("training gives the same bits on both paths", {
  plain <- native_corpus(60, 200, 25, seed = 1)
  odd <- awkward_corpus(nan_times = FALSE)
  cases <- expand.grid(k = c(1:9, 15, 16, 17, 31, 33, 64, 100, 101),
                       alpha = c(0.1, 0, -0.3), corpus = c("plain", "odd"),
                       stringsAsFactors = FALSE)
  for (j in seq_len(nrow(cases))) {
    cs <- cases[j, ]
    x <- if (cs$corpus == "plain") plain else odd
    out <- both_paths(j, function() {
      run_on(gibbs, x, K = cs$k, V = x$V, alpha = cs$alpha, beta = 0.02,
             n_iter = 6L)
    })
    expect_identical(out$vector, out$portable,
                     label = sprintf("K = %d, alpha = %g, %s corpus", cs$k,
                                     cs$alpha, cs$corpus))
  }
  # A word table too large for the cache, and beta = 0.
  big <- native_corpus(100, 5000, 80, seed = 2)
  for (k in c(50, 100)) {
    out <- both_paths(k, function() {
      run_on(gibbs, big, K = k, V = big$V, beta = 0, n_iter = 4L)
    })
    expect_identical(out$vector, out$portable, label = sprintf("K = %d", k))
  }
  # The training routine runs the same sweeps, its trace included.
  out <- both_paths(3, function() {
    res <- run_on(train, big, K = 20L, V = big$V, n_iter = 4L,
                  trace_every = 2L)
    res$path <- NULL
    res
  })
  expect_identical(out$vector, out$portable)
})

test_that("fold-in gives the same bits on both paths", {
  x <- awkward_corpus()
  for (k in c(1:9, 16, 17, 33, 64, 100, 101)) {
    set.seed(k)
    phi <- matrix(rgamma(k * x$V, 0.3), k, x$V)
    phi[, 3] <- 0
    phi[1, 5] <- Inf
    phi[k, 6] <- -0.5
    phi[ceiling(k / 2), 7] <- NaN
    psi <- rbind(cbind(runif(k, 0.5, 6), runif(k, 0.5, 6)), c(9, 9))
    for (alpha in c(0.2, 0, -0.1)) {
      out <- both_paths(k, function() {
        run_on(foldin, x, phi = phi, psi = psi, alpha = alpha, n_iter = 7L)
      })
      expect_identical(out$vector, out$portable,
                       label = sprintf("K = %d, alpha = %g", k, alpha))
    }
  }
})

test_that("both paths match a plain R transcription", {
  x <- awkward_corpus()
  x_train <- awkward_corpus(nan_times = FALSE)
  for (k in c(1, 3, 4, 5, 9)) {
    for (alpha in c(0.3, 0)) {
      set.seed(k)
      want <- oracle_gibbs(x_train$words, x_train$offsets, x_train$times,
                           x_train$weights, k, x_train$V, alpha, 0.05, 3)
      out <- both_paths(k, function() {
        run_on(gibbs, x_train, K = k, V = x_train$V, alpha = alpha,
               beta = 0.05, n_iter = 3L)
      })
      label <- sprintf("training, K = %d, alpha = %g", k, alpha)
      expect_identical(out$vector$result, want, label = label)
      expect_identical(out$portable$result, want, label = label)

      set.seed(k + 50)
      phi <- matrix(rgamma(k * x$V, 0.5), k, x$V)
      phi[, 2] <- 0
      psi <- cbind(runif(k, 0.8, 5), runif(k, 0.8, 5))
      set.seed(k)
      want <- oracle_foldin(x$words, x$offsets, x$times, x$weights, phi, psi,
                            alpha, 3)
      out <- both_paths(k, function() {
        run_on(foldin, x, phi = phi, psi = psi, alpha = alpha, n_iter = 3L)
      })
      label <- sprintf("fold-in, K = %d, alpha = %g", k, alpha)
      expect_identical(out$vector$result, want, label = label)
      expect_identical(out$portable$result, want, label = label)
    }
  }
})

# Both paths can sum two consecutive tokens at once, guessing that the first
# keeps its topic (the AVX2 path's default while most tokens keep theirs,
# so it switches between the forms within a call), or one token at a time
# (the portable path's); QUILLMERE_SUMS forces either. All must give the
# same bits, on documents of odd and even length, with guesses that fail,
# and with weights that are negative or NaN.
test_that("overlapped and one-token sums give the same bits", {
  # The call under each form of the sums on each path.
  all_forms <- function(seed, f) {
    forms <- expand.grid(sums = c("", "single", "overlap"),
                         portable = c("0", "1"), stringsAsFactors = FALSE)
    lapply(seq_len(nrow(forms)), function(i) {
      Sys.setenv(QUILLMERE_SUMS = forms$sums[i],
                 QUILLMERE_PORTABLE = forms$portable[i])
      on.exit(Sys.unsetenv(c("QUILLMERE_SUMS", "QUILLMERE_PORTABLE")))
      set.seed(seed)
      list(result = f(), rng = .Random.seed)
    })
  }
  expect_all_identical <- function(out, label) {
    for (o in out[-1]) expect_identical(o, out[[1]], label = label)
  }
  odd <- awkward_corpus(nan_times = FALSE)
  x <- awkward_corpus()
  for (k in c(1, 2, 3, 5, 8, 17, 64, 101)) {
    for (alpha in c(0.1, -0.3)) {
      out <- all_forms(k, function() {
        run_on(gibbs, odd, K = k, V = odd$V, alpha = alpha, beta = 0.02,
               n_iter = 5L)
      })
      expect_all_identical(out, sprintf("training, K = %d, alpha = %g", k,
                                        alpha))
      set.seed(k)
      phi <- matrix(rgamma(k * x$V, 0.3), k, x$V)
      phi[, 3] <- 0
      phi[k, 6] <- -0.5
      phi[ceiling(k / 2), 7] <- NaN
      psi <- cbind(runif(k, 0.5, 6), runif(k, 0.5, 6))
      out <- all_forms(k, function() {
        run_on(foldin, x, phi = phi, psi = psi, alpha = alpha, n_iter = 5L)
      })
      expect_all_identical(out, sprintf("fold-in, K = %d, alpha = %g", k,
                                        alpha))
    }
  }
})
