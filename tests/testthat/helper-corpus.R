# Small synthetic corpora with topics planted at known times.

# `centres` gives each planted topic's time; topic j owns the terms
# "t<j>w1".."t<j>w<n_terms>". Each document is drawn mostly from the topic
# whose centre lies nearest its time stamp, with a few tokens of noise.
planted_corpus <- function(centres = c(1820, 1900, 1980), n_docs = 150,
                           doc_len = 25, n_terms = 12, spread = 8,
                           span = c(1800, 2000)) {
  k <- length(centres)
  topic <- rep_len(seq_len(k), n_docs)
  year <- pmin(pmax(round(centres[topic] + stats::rnorm(n_docs, 0, spread)),
                    span[1]), span[2])
  vocab <- lapply(seq_len(k), function(j) paste0("t", j, "w", seq_len(n_terms)))
  docs <- lapply(seq_len(n_docs), function(d) {
    own <- sample(vocab[[topic[d]]], doc_len - 2, replace = TRUE)
    noise <- sample(unlist(vocab), 2, replace = TRUE)
    sample(c(own, noise))
  })
  names(docs) <- sprintf("d%03d", seq_len(n_docs))
  list(docs = docs, year = year, topic = topic, vocab = vocab)
}

# A token list as a dense documents x terms count matrix with the terms in
# the order given.
tokens_to_dense <- function(docs, terms = sort(unique(unlist(docs)))) {
  m <- t(vapply(docs, function(d) tabulate(match(d, terms), length(terms)),
                integer(length(terms))))
  dimnames(m) <- list(names(docs), terms)
  m
}

# A tm-style triplet matrix built from its fields, so the tests need neither
# slam nor tm.
dense_to_triplet <- function(m, class = "DocumentTermMatrix") {
  nz <- which(m != 0, arr.ind = TRUE)
  structure(list(i = unname(nz[, 1]), j = unname(nz[, 2]),
                 v = m[nz], nrow = nrow(m), ncol = ncol(m),
                 dimnames = list(Docs = rownames(m), Terms = colnames(m))),
            class = c(class, "simple_triplet_matrix"))
}

model_fields <- c("phi", "theta", "psi", "ndk", "nkw", "nk", "vocab",
                  "documents", "doc_lengths")

# A quick two-topic fit of a planted corpus, for tests of what reads a
# model rather than of the fit itself (its short chain has not levelled
# off, which is beside the point there).
small_fit <- function(seed, n_docs = 20, n_terms = 4) {
  set.seed(seed)
  corpus <- planted_corpus(c(1850, 1950), n_docs = n_docs, doc_len = 10,
                           n_terms = n_terms)
  fit <- suppressWarnings(qm_fit(corpus$docs, corpus$year, k = 2,
                                 n_iter = 10, verbose = FALSE))
  list(fit = fit, corpus = corpus)
}

# ---- corpora for the native routines ---------------------------------------
# Also sourced by bench/core/golden.R, whose recorded results depend on the exact
# draws made here: change the order of the draws and the record is void.

# A corpus in the routines' layout: `words` (0-based, V terms), `offsets`,
# `times`, `weights` (all 1) and `V`. Lengths are Poisson(len) draws unless
# `fixed_length`; time stamps are uniform over `span` unless `even_times`,
# which spaces them evenly from 0.1 to 0.9. Draws, in order: lengths, words,
# times.
native_corpus <- function(n_docs, V, len, seed = 1, fixed_length = FALSE,
                          even_times = FALSE, span = c(0.05, 0.95)) {
  set.seed(seed)
  lengths <- if (fixed_length) rep(len, n_docs) else stats::rpois(n_docs, len)
  words <- as.integer(sample.int(V, sum(lengths), replace = TRUE) - 1L)
  times <- if (even_times) seq(0.1, 0.9, length.out = n_docs) else
    stats::runif(n_docs, span[1], span[2])
  list(words = words, offsets = as.integer(c(0L, cumsum(lengths))),
       times = times, weights = rep(1, n_docs), V = V)
}

# A small corpus of D documents of `len` tokens at evenly spaced times.
toy_corpus <- function(D = 6, len = 8, V = 12, seed = 1) {
  native_corpus(D, V, len, seed, fixed_length = TRUE, even_times = TRUE)
}

# A fixed model for fold-in: K x V topic-word probabilities (rows drawn from
# a Dirichlet(0.3)) and Beta shapes uniform over `shapes`.
native_model <- function(K, V, seed = 2, shapes = c(1, 6)) {
  set.seed(seed)
  phi <- matrix(stats::rgamma(K * V, 0.3), K, V)
  phi <- phi / rowSums(phi)
  psi <- cbind(stats::runif(K, shapes[1], shapes[2]),
               stats::runif(K, shapes[1], shapes[2]))
  list(phi = phi, psi = psi)
}

# Short chains in tests have not levelled off; that warning is tested on
# its own. Wrap a fit in quiet() where the chain is short on purpose.
quiet <- function(expr) {
  suppressWarnings(expr, classes = "quillmere_not_converged")
}

# One large theme A and two rare ones, B and C, each in a tenth of the
# documents beside A: unseeded, three topics split A and leave B and C
# half A.
rare_themes_corpus <- function(seed = 1, D = 300, L = 40) {
  set.seed(seed)
  A <- sprintf("a%02d", 1:30)
  B <- sprintf("b%02d", 1:8)
  C <- sprintf("c%02d", 1:8)
  docs <- lapply(seq_len(D), function(d) {
    r <- d %% 10
    if (r == 0) return(c(sample(B, 20, TRUE), sample(A, L - 20, TRUE)))
    if (r == 5) return(c(sample(C, 20, TRUE), sample(A, L - 20, TRUE)))
    sample(A, L, TRUE)
  })
  names(docs) <- sprintf("d%03d", seq_len(D))
  list(docs = docs, year = seq(1900, 2000, length.out = D),
       themes = list(A = A, B = B, C = C))
}
