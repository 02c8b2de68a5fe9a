# A corpus whose topic proportions follow planted covariate effects: each
# document's proportions are Dirichlet around mu(group, x) = base +
# group effect + slope * x, and its words come from near-disjoint topics.
# The planted coefficients are those of the regression of E[theta] on
# (group, x), which qm_effect() estimates.
planted_effects <- list(
  base = c(0.30, 0.50, 0.20),
  groupb = c(-0.15, -0.10, 0.25),
  x = c(0.20, -0.35, 0.15)
)

covariate_corpus <- function(n_docs = 2000, doc_length = 50, n_words = 30,
                           concentration = 5, purity = 0.97,
                           effects = planted_effects) {
  k <- length(effects$base)
  group <- factor(sample(c("a", "b"), n_docs, replace = TRUE))
  x <- stats::runif(n_docs)
  mu <- outer(rep(1, n_docs), effects$base) +
    outer(group == "b", effects$groupb) + outer(x, effects$x)
  g <- matrix(stats::rgamma(n_docs * k, shape = concentration * mu), n_docs)
  theta <- g / rowSums(g)
  vocab <- sprintf("w%03d", seq_len(k * n_words))
  # Each topic draws `purity` of its tokens from its own words.
  phi <- matrix((1 - purity) / (k * n_words), k, k * n_words)
  for (t in seq_len(k)) {
    own <- (t - 1) * n_words + seq_len(n_words)
    phi[t, own] <- phi[t, own] + purity / n_words
  }
  counts <- t(vapply(seq_len(n_docs), function(d) {
    z <- tabulate(sample.int(k, doc_length, TRUE, theta[d, ]), k)
    w <- unlist(lapply(seq_len(k), function(t) {
      sample.int(ncol(phi), z[t], TRUE, phi[t, ])
    }))
    tabulate(w, ncol(phi))
  }, numeric(k * n_words)))
  docs <- sprintf("d%04d", seq_len(n_docs))
  dimnames(counts) <- list(docs, vocab)
  list(counts = Matrix::Matrix(counts, sparse = TRUE),
       time = stats::runif(n_docs, 1900, 2000),
       data = data.frame(group = group, x = x),
       phi = phi, theta = theta, effects = effects)
}

# The fitted topic of each planted topic, by the planted words' mass.
covariate_match <- function(fit, planted) {
  sim <- planted$phi %*% t(fit$phi)
  apply(sim, 1, which.max)
}

# The planted effects in the order as.data.frame(<qm_effect>) lists its
# terms: intercept, group b and x for each topic in turn.
effects_in_table_order <- function(planted) {
  c(rbind(planted$effects$base, planted$effects$groupb, planted$effects$x))
}
