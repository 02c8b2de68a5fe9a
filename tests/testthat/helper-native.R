# The native routines as the tests call them, with small defaults; each
# takes the corpus fields by name, so `do.call(gibbs, corpus)` works on a
# native_corpus().

gibbs <- function(words, offsets, times, weights = rep(1, length(times)),
                  K = 3L, V = max(c(words, -1L)) + 1L, alpha = 0.1,
                  beta = 0.01, n_iter = 5L, verbose = FALSE) {
  quillmere:::qm_gibbs_cpp(words, offsets, times, weights, K, V, alpha, beta,
                           n_iter, verbose)
}

# A NULL state is the random start.
train <- function(words, offsets, times, weights = rep(1, length(times)),
                  K = 3L, V = max(c(words, -1L)) + 1L, alpha = 0.1,
                  beta = 0.01, n_iter = 5L, verbose = FALSE, z = NULL,
                  psi = NULL, trace_every = 0L, sweep_offset = 0L,
                  sweep_total = sweep_offset + max(n_iter, 0L),
                  nkw_mean = NULL) {
  quillmere:::qm_train_cpp(words, offsets, times, weights, K, V, alpha, beta,
                           n_iter, verbose, z, psi, trace_every, sweep_offset,
                           sweep_total, nkw_mean)
}

foldin <- function(words, offsets, times, weights = rep(1, length(times)),
                   phi, psi, alpha = 0.1, n_iter = 5L) {
  quillmere:::qm_foldin_cpp(words, offsets, times, weights, phi, psi, alpha,
                            n_iter)
}

foldin_mean <- function(words, offsets, times, weights = rep(1, length(times)),
                        phi, psi, alpha = 0.1, n_iter = 5L, burnin = 2L,
                        thin = 1L) {
  quillmere:::qm_foldin_mean_cpp(words, offsets, times, weights, phi, psi,
                                 alpha, n_iter, burnin, thin)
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
