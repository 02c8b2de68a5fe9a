# The samplers have a vectorised path (taken where the processor has AVX2)
# and a portable one (taken elsewhere, or when QUILLMERE_PORTABLE is set).
# Both must give the same results bit for bit, and both must match a plain
# R transcription of the sampling steps.

gibbs <- function(x, k, alpha, beta, n_iter) {
  .Call("_quillmere_qm_gibbs_cpp", x$words, x$offsets, x$times, x$weights,
        as.integer(k), as.integer(x$v), alpha, beta, as.integer(n_iter),
        FALSE, PACKAGE = "quillmere")
}

foldin <- function(x, phi, psi, alpha, n_iter) {
  .Call("_quillmere_qm_foldin_cpp", x$words, x$offsets, x$times, x$weights,
        phi, psi, alpha, as.integer(n_iter), PACKAGE = "quillmere")
}

# Runs `f` from the same seed on each path; returns both results and the
# generator states they left behind.
both_paths <- function(seed, f) {
  run <- function(portable) {
    old <- Sys.getenv("QUILLMERE_PORTABLE", unset = NA)
    on.exit(if (is.na(old)) Sys.unsetenv("QUILLMERE_PORTABLE") else
      Sys.setenv(QUILLMERE_PORTABLE = old))
    if (portable) Sys.setenv(QUILLMERE_PORTABLE = "1") else
      Sys.unsetenv("QUILLMERE_PORTABLE")
    set.seed(seed)
    list(result = f(), rng = .Random.seed)
  }
  list(vector = run(FALSE), portable = run(TRUE))
}

make_corpus <- function(seed, n_docs, v, mean_len) {
  set.seed(seed)
  len <- rpois(n_docs, mean_len)
  list(words = as.integer(sample.int(v, sum(len), replace = TRUE) - 1L),
       offsets = as.integer(c(0L, cumsum(len))),
       times = runif(n_docs, 0.05, 0.95), weights = rep(1, n_docs), v = v)
}

# Documents in runs that share a time stamp and weight (as paragraphs of one
# speech do), empty documents, and time stamps and weights that give NaN,
# infinite or inverted time factors. A NaN time stamp makes every Beta
# parameter NaN after the first training sweep, so training cases leave it
# out.
awkward_corpus <- function(nan_times = TRUE) {
  x <- make_corpus(11, 36, 50, 12)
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
  plain <- make_corpus(1, 60, 200, 25)
  odd <- awkward_corpus(nan_times = FALSE)
  cases <- expand.grid(k = c(1:9, 15, 16, 17, 31, 33, 64, 100, 101),
                       alpha = c(0.1, 0, -0.3), corpus = c("plain", "odd"),
                       stringsAsFactors = FALSE)
  for (j in seq_len(nrow(cases))) {
    cs <- cases[j, ]
    x <- if (cs$corpus == "plain") plain else odd
    out <- both_paths(j, function() gibbs(x, cs$k, cs$alpha, 0.02, 6))
    expect_identical(out$vector, out$portable,
                     label = sprintf("K = %d, alpha = %g, %s corpus", cs$k,
                                     cs$alpha, cs$corpus))
  }
  # A word table too large for the cache, and beta = 0.
  big <- make_corpus(2, 100, 5000, 80)
  for (k in c(50, 100)) {
    out <- both_paths(k, function() gibbs(big, k, 0.1, 0, 4))
    expect_identical(out$vector, out$portable, label = sprintf("K = %d", k))
  }
})

test_that("fold-in gives the same bits on both paths", {
  x <- awkward_corpus()
  for (k in c(1:9, 16, 17, 33, 64, 100, 101)) {
    set.seed(k)
    phi <- matrix(rgamma(k * x$v, 0.3), k, x$v)
    phi[, 3] <- 0
    phi[1, 5] <- Inf
    phi[k, 6] <- -0.5
    phi[ceiling(k / 2), 7] <- NaN
    psi <- rbind(cbind(runif(k, 0.5, 6), runif(k, 0.5, 6)), c(9, 9))
    for (alpha in c(0.2, 0, -0.1)) {
      out <- both_paths(k, function() foldin(x, phi, psi, alpha, 7))
      expect_identical(out$vector, out$portable,
                       label = sprintf("K = %d, alpha = %g", k, alpha))
    }
  }
})

# ---- a plain R transcription of the sampling steps -------------------------

r_time_factors <- function(t, w, psi) {
  a <- psi[, 1]
  b <- psi[, 2]
  s <- ((a - 1) * log(t) + (b - 1) * log1p(-t) - lbeta(a, b)) * w
  m <- -Inf
  for (v in s) if (isTRUE(v > m)) m <- v
  exp(s - m)
}

r_draw <- function(g) {
  cum <- numeric(length(g))
  s <- 0
  for (k in seq_along(g)) {
    s <- s + g[k]
    cum[k] <- s
  }
  target <- runif(1) * cum[length(cum)]
  i <- 1L
  while (i < length(cum) && isTRUE(target > cum[i])) i <- i + 1L
  i
}

r_initial <- function(k) {
  j <- as.integer(k * runif(1))
  if (j == k) j <- k - 1L
  j + 1L
}

r_estimate_psi <- function(ndk, times, psi) {
  for (k in seq_len(nrow(ndk))) {
    s0 <- s1 <- s2 <- 0
    for (d in seq_len(ncol(ndk))) {
      p <- ndk[k, d] * times[d]
      s0 <- s0 + ndk[k, d]
      s1 <- s1 + p
      s2 <- s2 + p * times[d]
    }
    if (s0 < 2) next
    m <- s1 / s0
    v <- s2 / s0 - m * m
    if (isTRUE(v <= 1e-10)) next
    r <- 1 - m
    q <- (m * r) / v - 1
    if (isTRUE(q <= 0)) next
    lo <- if (isTRUE(r < m)) r else m
    s <- if (isTRUE(q < 1 / lo)) 1 / lo else q
    psi[k, ] <- c(m * s, r * s)
  }
  psi
}

doc_tokens <- function(x, d) {
  if (x$offsets[d + 1] > x$offsets[d]) {
    (x$offsets[d] + 1):x$offsets[d + 1]
  } else {
    integer(0)
  }
}

r_gibbs <- function(x, k, alpha, beta, n_iter) {
  n_docs <- length(x$times)
  z <- integer(length(x$words))
  nk <- integer(k)
  ndk <- matrix(0L, k, n_docs)
  nkw <- matrix(0L, k, x$v)
  psi <- matrix(1, k, 2)
  for (d in seq_len(n_docs)) {
    for (i in doc_tokens(x, d)) {
      t <- r_initial(k)
      z[i] <- t
      ndk[t, d] <- ndk[t, d] + 1L
      nkw[t, x$words[i] + 1L] <- nkw[t, x$words[i] + 1L] + 1L
      nk[t] <- nk[t] + 1L
    }
  }
  v_beta <- x$v * beta
  for (iter in seq_len(max(n_iter, 0))) {
    for (d in seq_len(n_docs)) {
      tf <- r_time_factors(x$times[d], x$weights[d], psi)
      for (i in doc_tokens(x, d)) {
        w <- x$words[i] + 1L
        t <- z[i]
        ndk[t, d] <- ndk[t, d] - 1L
        nkw[t, w] <- nkw[t, w] - 1L
        nk[t] <- nk[t] - 1L
        g <- ((ndk[, d] + alpha) * (nkw[, w] + beta)) / (nk + v_beta) * tf
        t <- r_draw(g)
        z[i] <- t
        ndk[t, d] <- ndk[t, d] + 1L
        nkw[t, w] <- nkw[t, w] + 1L
        nk[t] <- nk[t] + 1L
      }
    }
    psi <- r_estimate_psi(ndk, x$times, psi)
  }
  list(ndk = ndk, nkw = nkw, nk = nk, psi = psi)
}

r_foldin <- function(x, phi, psi, alpha, n_iter) {
  k <- nrow(phi)
  n_docs <- length(x$times)
  z <- integer(length(x$words))
  ndk <- matrix(0L, k, n_docs)
  for (d in seq_len(n_docs)) {
    for (i in doc_tokens(x, d)) {
      t <- r_initial(k)
      z[i] <- t
      ndk[t, d] <- ndk[t, d] + 1L
    }
  }
  for (iter in seq_len(max(n_iter, 0))) {
    for (d in seq_len(n_docs)) {
      tf <- if (is.na(x$times[d])) rep(1, k) else
        r_time_factors(x$times[d], x$weights[d], psi)
      for (i in doc_tokens(x, d)) {
        t <- z[i]
        ndk[t, d] <- ndk[t, d] - 1L
        g <- ((ndk[, d] + alpha) * phi[, x$words[i] + 1L]) * tf
        t <- r_draw(g)
        z[i] <- t
        ndk[t, d] <- ndk[t, d] + 1L
      }
    }
  }
  ndk
}

test_that("both paths match a plain R transcription", {
  x <- awkward_corpus()
  x_train <- awkward_corpus(nan_times = FALSE)
  for (k in c(1, 3, 4, 5, 9)) {
    for (alpha in c(0.3, 0)) {
      set.seed(k)
      want <- r_gibbs(x_train, k, alpha, 0.05, 3)
      out <- both_paths(k, function() gibbs(x_train, k, alpha, 0.05, 3))
      label <- sprintf("training, K = %d, alpha = %g", k, alpha)
      expect_identical(out$vector$result, want, label = label)
      expect_identical(out$portable$result, want, label = label)

      set.seed(k + 50)
      phi <- matrix(rgamma(k * x$v, 0.5), k, x$v)
      phi[, 2] <- 0
      psi <- cbind(runif(k, 0.8, 5), runif(k, 0.8, 5))
      set.seed(k)
      want <- r_foldin(x, phi, psi, alpha, 3)
      out <- both_paths(k, function() foldin(x, phi, psi, alpha, 3))
      label <- sprintf("fold-in, K = %d, alpha = %g", k, alpha)
      expect_identical(out$vector$result, want, label = label)
      expect_identical(out$portable$result, want, label = label)
    }
  }
})
