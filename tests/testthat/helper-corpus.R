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
