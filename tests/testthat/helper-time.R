# A planted corpus of four topics, fitted on half of its documents.
planted_fit <- function(seed = 42, ...) {
  set.seed(seed)
  corpus <- planted_corpus(c(1820, 1870, 1920, 1970), n_docs = 200)
  train <- sort(sample(200, 100))
  # 80 sweeps: a short chain on purpose (see quiet()).
  fit <- quiet(qm_fit(corpus$docs[train], corpus$year[train], k = 4,
                      n_iter = 80, verbose = FALSE, ...))
  list(fit = fit, corpus = corpus, test = setdiff(seq_len(200), train))
}
