# A plain R transcription of the samplers, one scalar operation at a time,
# used as an independent check of the compiled code. Running sums are
# explicit loops: cumsum() and sum() accumulate in long double and would not
# round like the sampler does.

oracle_draw_initial <- function(K) {
  u <- stats::runif(1)
  k <- trunc(K * u)
  if (k == K) k <- K - 1
  k
}

oracle_draw <- function(cumulative) {
  K <- length(cumulative)
  u <- stats::runif(1)
  target <- u * cumulative[K]
  if (K - 1 <= 0) return(0)
  i <- 1
  while (i < K && isTRUE(target > cumulative[i])) i <- i + 1
  i - 1
}

oracle_time_factors <- function(t, w, psi, K = nrow(psi)) {
  s <- numeric(K)
  m <- -Inf
  for (k in seq_len(K)) {
    a <- psi[k, 1]
    b <- psi[k, 2]
    sk <- suppressWarnings((a - 1) * log(t) + (b - 1) * log1p(-t))
    sk <- sk - suppressWarnings(lbeta(a, b))
    sk <- sk * w
    s[k] <- sk
    if (isTRUE(sk > m)) m <- sk
  }
  exp(s - m)
}

oracle_running_sum <- function(g) {
  out <- numeric(length(g))
  s <- 0
  for (k in seq_along(g)) {
    s <- s + g[k]
    out[k] <- s
  }
  out
}

oracle_estimate_psi <- function(ndk, times, psi) {
  for (k in seq_len(nrow(ndk))) {
    s0 <- 0
    s1 <- 0
    s2 <- 0
    for (d in seq_len(ncol(ndk))) {
      n <- as.double(ndk[k, d])
      t <- times[d]
      s0 <- s0 + n
      p <- n * t
      s1 <- s1 + p
      s2 <- s2 + p * t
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
    psi[k, 1] <- m * s
    psi[k, 2] <- r * s
  }
  psi
}

# Token positions (1-based) owned by document d.
oracle_tokens <- function(offsets, d) {
  if (offsets[d + 1] > offsets[d]) (offsets[d] + 1):offsets[d + 1] else integer()
}

oracle_gibbs <- function(words, offsets, times, weights, K, V, alpha, beta,
                         n_iter) {
  D <- length(times)
  z <- integer(length(words))
  nk <- integer(K)
  ndk <- matrix(0L, K, D)
  nkw <- matrix(0L, K, V)
  psi <- matrix(1, K, 2)
  for (d in seq_len(D)) {
    for (i in oracle_tokens(offsets, d)) {
      k <- oracle_draw_initial(K) + 1
      z[i] <- k
      ndk[k, d] <- ndk[k, d] + 1L
      nkw[k, words[i] + 1] <- nkw[k, words[i] + 1] + 1L
      nk[k] <- nk[k] + 1L
    }
  }
  v_beta <- V * beta
  for (iter in seq_len(max(n_iter, 0))) {
    for (d in seq_len(D)) {
      tf <- oracle_time_factors(times[d], weights[d], psi)
      for (i in oracle_tokens(offsets, d)) {
        w <- words[i] + 1
        k <- z[i]
        ndk[k, d] <- ndk[k, d] - 1L
        nkw[k, w] <- nkw[k, w] - 1L
        nk[k] <- nk[k] - 1L
        x <- ndk[, d] + alpha
        y <- nkw[, w] + beta
        g <- ((x * y) / (nk + v_beta)) * tf
        k <- oracle_draw(oracle_running_sum(g)) + 1
        z[i] <- k
        ndk[k, d] <- ndk[k, d] + 1L
        nkw[k, w] <- nkw[k, w] + 1L
        nk[k] <- nk[k] + 1L
      }
    }
    psi <- oracle_estimate_psi(ndk, times, psi)
  }
  list(ndk = ndk, nkw = nkw, nk = nk, psi = psi)
}

oracle_foldin <- function(words, offsets, times, weights, phi, psi, alpha,
                          n_iter) {
  K <- nrow(phi)
  D <- length(times)
  z <- integer(length(words))
  ndk <- matrix(0L, K, D)
  for (d in seq_len(D)) {
    for (i in oracle_tokens(offsets, d)) {
      k <- oracle_draw_initial(K) + 1
      z[i] <- k
      ndk[k, d] <- ndk[k, d] + 1L
    }
  }
  for (iter in seq_len(max(n_iter, 0))) {
    for (d in seq_len(D)) {
      tf <- if (is.na(times[d])) rep(1, K) else
        oracle_time_factors(times[d], weights[d], psi, K)
      for (i in oracle_tokens(offsets, d)) {
        k <- z[i]
        ndk[k, d] <- ndk[k, d] - 1L
        g <- ((ndk[, d] + alpha) * phi[, words[i] + 1]) * tf
        k <- oracle_draw(oracle_running_sum(g)) + 1
        z[i] <- k
        ndk[k, d] <- ndk[k, d] + 1L
      }
    }
  }
  ndk
}

# Number of tokens the documents own.
owned_tokens <- function(offsets, n_docs) {
  if (n_docs == 0) return(0)
  sum(pmax(0, offsets[-1][seq_len(n_docs)] - offsets[seq_len(n_docs)]))
}

# R's generator state after `n` uniform draws from `seed`.
seed_after <- function(seed, n) {
  set.seed(seed)
  if (n > 0) stats::runif(n)
  .Random.seed
}

# Runs `routine` and `oracle` from the same seed and expects identical
# results, with exactly one uniform per owned token per pass consumed.
expect_same_as_oracle <- function(routine, oracle, args, label, seed = 11) {
  set.seed(seed)
  got <- do.call(routine, args)
  after <- .Random.seed
  set.seed(seed)
  expected <- do.call(oracle, args)
  expect_identical(got, expected, label = label)
  T <- owned_tokens(args$offsets, length(args$times))
  expect_identical(after, seed_after(seed, T * (1 + max(args$n_iter, 0))),
                   label = paste(label, "draw count"))
  invisible(got)
}

# The joint log-likelihood of a training state, straight from its formula
# (R's own sums, so only equal up to rounding to the routine's).
oracle_loglik <- function(offsets, times, weights, K, V, alpha, beta, state) {
  n_d <- colSums(state$ndk)
  used <- n_d > 0
  words <- sum(lgamma(V * beta) - lgamma(state$nk + V * beta) +
                 rowSums(lgamma(state$nkw + beta) - lgamma(beta)))
  topics <- sum((lgamma(K * alpha) - lgamma(n_d + K * alpha) +
                   colSums(lgamma(state$ndk + alpha) - lgamma(alpha)))[used])
  a <- state$psi[, 1]
  b <- state$psi[, 2]
  t <- times[used]
  density <- outer(a - 1, log(t)) + outer(b - 1, log1p(-t)) - lbeta(a, b)
  time <- sum(weights[used] * colSums(state$ndk[, used, drop = FALSE] * density))
  c(words = words, topics = topics, time = time,
    total = words + topics + time)
}
