# What a set of chains keeps for its diagnostics: the draws each chain
# records for R-hat and ESS, and the diagnostics read from them.

# When a chain keeps its draws: every `every` sweeps after sweep `from`
# (and at its last sweep). With "auto" the draws of the first half of the
# sweeps done so far are dropped as the chain goes on.
draw_plan <- function(plan) {
  if (is.na(plan$target)) {
    return(list(from = 0L, every = auto_draw_every, auto = TRUE))
  }
  half <- plan$target %/% 2L
  list(from = half,
       every = max(1L, as.integer(ceiling((plan$target - half) / chain_draws))),
       auto = FALSE)
}

# The sweep at which the next draw is due after `done` (NULL for none).
next_draw_sweep <- function(draws, done) {
  if (is.null(draws)) return(NULL)
  if (done < draws$from) return(draws$from)
  (done %/% draws$every + 1L) * draws$every
}

# Keeps the state a piece ended in as a draw when one is due: the topics'
# sizes and Beta shapes, and each topic's counts of its frequent words.
record_draw <- function(kept, plan, out, sweep, last) {
  stride <- attr(kept, "stride")
  if (is.null(stride)) stride <- plan$every
  if (sweep <= plan$from || (sweep %% stride != 0 && !last)) return(kept)
  nk <- as.double(out$nk)
  keep <- which(out$nkw >= pmax(1, draw_word_share * nk))
  kept[[length(kept) + 1L]] <- list(sweep = sweep, nk = nk,
                                    psi = unname(out$psi), words = keep,
                                    counts = out$nkw[keep])
  if (plan$auto) {
    # Only the second half of the sweeps so far, and at most twice
    # `chain_draws` of its draws, evenly spaced.
    at <- function(x) vapply(x, `[[`, numeric(1), "sweep")
    kept <- kept[at(kept) > sweep / 2]
    while (length(kept) > 2L * chain_draws) {
      stride <- 2L * stride
      kept <- kept[at(kept) %% stride == 0 | at(kept) == sweep]
    }
  }
  attr(kept, "stride") <- stride
  kept
}

# Rank-normalised R-hat and bulk ESS of every topic, from the chains'
# draws of aligned quantities: the topic's share of the tokens, the mean
# and standard deviation of its time distribution, and the probabilities
# of the consensus' top words. A topic's R-hat is the largest over these
# quantities and its ESS the smallest.
chain_diagnostics <- function(models, draws, alignment, consensus) {
  k <- nrow(alignment)
  n_chains <- ncol(alignment)
  n_draws <- min(vapply(draws, length, integer(1)))
  empty <- list(rhat = rep(NA_real_, k), ess = rep(NA_real_, k), draws = NULL)
  if (n_draws < 4) return(empty)
  top <- top_term_index(consensus$phi, min(diagnostic_words,
                                           ncol(consensus$phi)))
  v <- length(consensus$vocab)
  beta <- consensus$beta
  n_tokens <- sum(consensus$doc_lengths)
  vars <- c("share", "time_mean", "time_sd",
            paste0("word", seq_len(nrow(top))))
  arr <- array(NA_real_, c(n_draws, n_chains, k, length(vars)),
               dimnames = list(NULL, NULL, topic_names(k), vars))
  for (i in seq_len(n_chains)) {
    ds <- utils::tail(draws[[i]], n_draws)
    perm <- alignment[, i]
    for (s in seq_len(n_draws)) {
      d <- ds[[s]]
      nk <- d$nk[perm]
      a <- d$psi[perm, 1]
      b <- d$psi[perm, 2]
      # Counts of the consensus' top words in the chain's matched topics.
      pos <- (top - 1L) * k + perm[col(top)]
      counts <- d$counts[match(pos, d$words)]
      counts[is.na(counts)] <- 0
      probs <- (matrix(counts, nrow(top)) + beta) /
        rep(nk + v * beta, each = nrow(top))
      arr[s, i, , ] <- cbind(nk / n_tokens, beta_mean(a, b), beta_sd(a, b),
                             t(probs))
    }
  }
  rhat <- ess <- rep(NA_real_, k)
  for (j in seq_len(k)) {
    r <- e <- rep(NA_real_, length(vars))
    for (q in seq_along(vars)) {
      x <- arr[, , j, q]
      if (!all(is.finite(x)) || diff(range(x)) == 0) next
      r[q] <- rank_rhat(x)
      e[q] <- rank_ess(x)
    }
    if (any(!is.na(r))) rhat[j] <- max(r, na.rm = TRUE)
    if (any(!is.na(e))) ess[j] <- min(e, na.rm = TRUE)
  }
  list(rhat = rhat, ess = ess, draws = arr)
}

# R-hat and bulk ESS of what does not depend on how a chain numbers its
# topics, so that chains sitting in modes of their own can still be
# compared: the log-likelihood (each chain's trace rows of the second half
# of its sweeps, the last as many as the shortest such stretch has) and
# the topic shares sorted from the largest (from the draws; the rank with
# the largest R-hat is reported). NA where there are fewer than four
# values a chain.
invariant_diagnostics <- function(models, draw_array) {
  rows <- function(x) {
    if (is.null(x) || nrow(x) < 4 || !all(is.finite(x)) ||
        diff(range(x)) == 0) {
      return(c(NA_real_, NA_real_))
    }
    c(rank_rhat(x), rank_ess(x))
  }
  ll <- lapply(models, function(m) {
    tr <- m$trace
    if (is.null(tr) || nrow(tr) == 0) return(numeric())
    tr$total[tr$sweep > max(tr$sweep) / 2]
  })
  n <- min(lengths(ll))
  x <- if (n > 0) vapply(ll, utils::tail, numeric(n), n)
  out <- rows(if (n > 0) matrix(x, n))
  shares <- c(NA_real_, NA_real_)
  if (!is.null(draw_array)) {
    share <- draw_array[, , , "share", drop = FALSE]
    d <- dim(share)
    sorted <- apply(share, c(1, 2), sort, decreasing = TRUE)
    per_rank <- vapply(seq_len(d[3]), function(r) {
      rows(matrix(sorted[r, , ], d[1]))
    }, numeric(2))
    if (any(!is.na(per_rank[1, ]))) {
      worst <- which.max(per_rank[1, ])
      shares <- per_rank[, worst]
    }
  }
  data.frame(quantity = c("log-likelihood", "sorted topic shares"),
             rhat = c(out[1], shares[1]), ess = c(out[2], shares[2]),
             stringsAsFactors = FALSE)
}

# posterior's rank-normalised split R-hat (Vehtari et al. 2021) of a
# draws x chains matrix; without posterior the same statistic computed
# here.
rank_rhat <- function(x) {
  if (requireNamespace("posterior", quietly = TRUE)) {
    return(posterior::rhat(x))
  }
  split <- function(x) {
    h <- nrow(x) %/% 2
    cbind(x[seq_len(h), , drop = FALSE],
          x[nrow(x) - h + seq_len(h), , drop = FALSE])
  }
  z <- function(x) {
    r <- rank(x, ties.method = "average")
    matrix(stats::qnorm((r - 3 / 8) / (length(x) + 1 / 4)), nrow(x))
  }
  basic <- function(x) {
    n <- nrow(x)
    w <- mean(apply(x, 2, stats::var))
    b <- n * stats::var(colMeans(x))
    sqrt(((n - 1) / n * w + b / n) / w)
  }
  s <- split(x)
  max(basic(z(s)), basic(z(abs(s - stats::median(s)))))
}

# Bulk ESS by posterior where installed, else NA.
rank_ess <- function(x) {
  if (!requireNamespace("posterior", quietly = TRUE)) return(NA_real_)
  posterior::ess_bulk(x)
}

# ---- printing ---------------------------------------------------------------
