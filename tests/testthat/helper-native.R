# The native routines as the tests call them, with small defaults; each
# takes the corpus fields by name, so `do.call(gibbs, corpus)` works on a
# native_corpus(). The training and fold-in entries take named lists; the
# helpers build them from the positional form.

gibbs <- function(words, offsets, times, weights = rep(1, length(times)),
                  K = 3L, V = max(c(words, -1L)) + 1L, alpha = 0.1,
                  beta = 0.01, n_iter = 5L, verbose = FALSE) {
  quillmere:::qm_gibbs_cpp(words, offsets, times, weights, K, V, alpha, beta,
                           n_iter, verbose)
}

# The training entry with the base routine's arguments and the chain's
# (a NULL state is the random start); one alpha is given to every topic.
# Further priors (boost, beta_index, learn, word_topics) and settings
# (sampler) go in `priors` and `settings`.
train <- function(words, offsets, times, weights = rep(1, length(times)),
                  K = 3L, V = max(c(words, -1L)) + 1L, alpha = 0.1,
                  beta = 0.01, n_iter = 5L, verbose = FALSE, z = NULL,
                  psi = NULL, trace_every = 0L, sweep_offset = 0L,
                  sweep_total = sweep_offset + max(n_iter, 0L),
                  nkw_mean = NULL, priors = list(), settings = list()) {
  if (length(alpha) == 1 && isTRUE(K >= 0)) alpha <- rep(alpha, K)
  quillmere:::qm_train_chain_cpp(
    list(words = words, offsets = offsets, times = times,
         time_weights = weights),
    list(z = z, psi = psi, nkw_mean = nkw_mean),
    c(list(alpha = alpha, beta = beta), priors),
    c(list(n_topics = K, vocab_size = V, n_iter = n_iter, verbose = verbose,
           trace_every = trace_every, sweep_offset = sweep_offset,
           sweep_total = sweep_total), settings))
}

foldin <- function(words, offsets, times, weights = rep(1, length(times)),
                   phi, psi, alpha = 0.1, n_iter = 5L) {
  quillmere:::qm_foldin_cpp(words, offsets, times, weights, phi, psi, alpha,
                            n_iter)
}

# The fold-in entry, one alpha given to every topic.
foldin_mean <- function(words, offsets, times, weights = rep(1, length(times)),
                        phi, psi, alpha = 0.1, n_iter = 5L, burnin = 2L,
                        thin = 1L) {
  if (length(alpha) == 1) alpha <- rep(alpha, nrow(phi))
  quillmere:::qm_foldin_chain_cpp(
    list(words = words, offsets = offsets, times = times,
         time_weights = weights),
    list(phi = phi, psi = psi), list(alpha = alpha),
    list(n_iter = n_iter, burnin = burnin, thin = thin))
}

# The threaded fold-in entry: a list of `chains` results of the above.
foldin_threads <- function(words, offsets, times,
                           weights = rep(1, length(times)), phi, psi,
                           alpha = 0.1, n_iter = 5L, burnin = 2L, thin = 1L,
                           threads = 2L, chains = 1L) {
  if (length(alpha) == 1) alpha <- rep(alpha, nrow(phi))
  quillmere:::qm_foldin_threads_cpp(
    list(words = words, offsets = offsets, times = times,
         time_weights = weights),
    list(phi = phi, psi = psi), list(alpha = alpha),
    list(n_iter = n_iter, burnin = burnin, thin = thin), threads, chains)
}

# The corpus fields a routine takes, from a native_corpus().
corpus_args <- function(x) x[c("words", "offsets", "times", "weights")]

# Runs `f` from the same seed on each sweep path; returns both results and
# the generator states they left behind.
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

# `routine` on a native_corpus(), further arguments by name.
run_on <- function(routine, x, ...) {
  do.call(routine, c(corpus_args(x), list(...)))
}
