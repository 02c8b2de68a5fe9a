# Fixtures of the share time model, shared by its tests and the views'.

# One topic active around 1925 and 1975, one around 1950, one flat; each
# topic owns 20 words.
two_period_corpus <- function(seed, n_docs = 400, doc_len = 30) {
  set.seed(seed)
  peaks <- list(c(1925, 1975), 1950, NA)
  year <- sort(sample(1900:2000, n_docs, replace = TRUE))
  act <- vapply(peaks, function(p) {
    if (anyNA(p)) return(rep(0.3 * stats::dnorm(0, 0, 5), n_docs))
    rowSums(vapply(p, function(m) stats::dnorm(year, m, 5), numeric(n_docs)))
  }, numeric(n_docs))
  theta <- act * matrix(stats::rgamma(n_docs * 3, 0.3), n_docs)
  theta <- theta / rowSums(theta)
  vocab <- lapply(1:3, function(k) paste0("t", k, "w", 1:20))
  docs <- lapply(seq_len(n_docs), function(d) {
    z <- sample.int(3, doc_len, TRUE, theta[d, ])
    vapply(z, function(k) sample(vocab[[k]], 1), "")
  })
  names(docs) <- sprintf("d%03d", seq_len(n_docs))
  list(x = tokens_to_dense(docs), year = year)
}
