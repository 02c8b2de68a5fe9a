# Writes tools/core-test/cases.txt: for a few training and fold-in calls,
# their inputs, the uniform values R's generator gives them after set.seed()
# and the results the R routines return, for core-test.cpp to replay without
# R. Run from the package root with the package installed (R_LIBS may point
# at a private build); rewrite the file only when the routines' results are
# meant to change:
#   Rscript tools/core-test/record.R
library(quillmere)
source(file.path("tests", "testthat", "helper-corpus.R"))

hex <- function(x) sprintf("%a", x)
out <- character(0)
emit <- function(name, values, type = c("ints", "reals")) {
  type <- match.arg(type)
  text <- if (type == "ints") as.character(values) else hex(values)
  out <<- c(out, paste(type, name, length(values), paste(text, collapse = " ")))
}

# The values runif() gives are those of R's unif_rand(), one per draw;
# the call must take exactly `n` of them.
draws_of <- function(seed, n, call) {
  set.seed(seed)
  u <- stats::runif(n)
  after <- .Random.seed
  set.seed(seed)
  result <- call()
  stopifnot(identical(.Random.seed, after))
  list(u = u, result = result)
}

owned <- function(x) sum(pmax(0L, diff(x$offsets)))

corpus_fields <- function(x) {
  emit("words", x$words)
  emit("offsets", x$offsets)
  emit("times", x$times, "reals")
  emit("weights", x$weights, "reals")
}

train_case <- function(name, x, k, alpha, beta, n_iter, trace_every, seed) {
  n <- owned(x) * (1 + n_iter)
  r <- draws_of(seed, n, function() {
    out <- quillmere:::qm_train_chain_cpp(
      list(words = x$words, offsets = x$offsets, times = x$times,
           time_weights = x$weights),
      list(), list(alpha = rep(alpha, k), beta = beta),
      list(n_topics = k, vocab_size = x$V, n_iter = n_iter,
           trace_every = trace_every))
    # The log-likelihood's columns; the priors' follow them.
    out$trace <- out$trace[, 1:5, drop = FALSE]
    out
  })
  out <<- c(out, sprintf("train %s %d %d %s %s %d %d", name, k, x$V,
                         hex(alpha), hex(beta), n_iter, trace_every))
  corpus_fields(x)
  emit("uniforms", r$u, "reals")
  emit("ndk", r$result$ndk)
  emit("nkw", r$result$nkw)
  emit("nk", r$result$nk)
  emit("psi", r$result$psi, "reals")
  emit("trace", r$result$trace, "reals")
  out <<- c(out, "end")
}

foldin_case <- function(name, x, m, alpha, n_iter, burnin, thin, seed) {
  n <- owned(x) * (1 + n_iter)
  averaged <- burnin >= 0
  r <- draws_of(seed, n, function() {
    if (averaged) {
      quillmere:::qm_foldin_chain_cpp(
        list(words = x$words, offsets = x$offsets, times = x$times,
             time_weights = x$weights),
        list(phi = m$phi, psi = m$psi), list(alpha = rep(alpha, nrow(m$phi))),
        list(n_iter = n_iter, burnin = burnin, thin = thin))
    } else {
      list(ndk = quillmere:::qm_foldin_cpp(x$words, x$offsets, x$times,
                                           x$weights, m$phi, m$psi, alpha,
                                           n_iter))
    }
  })
  out <<- c(out, sprintf("foldin %s %d %d %s %d %d %d", name, nrow(m$phi),
                         ncol(m$phi), hex(alpha), n_iter, burnin, thin))
  corpus_fields(x)
  emit("phi", m$phi, "reals")
  emit("psi", m$psi, "reals")
  emit("uniforms", r$u, "reals")
  emit("ndk", r$result$ndk)
  if (averaged) emit("mean", r$result$ndk_mean, "reals")
  out <<- c(out, "end")
}

# Uneven weights, an empty document and a word table wider than a block of
# four topics, on K both a multiple of four and not.
x <- native_corpus(24, 40, 18, seed = 5, span = c(0.03, 0.97))
x$weights <- rep(c(1, 0.5, 2, 0), length.out = length(x$times))
x$offsets[7] <- x$offsets[6]
x$offsets <- cummax(x$offsets)
train_case("uneven", x, 6L, 0.1, 0.05, 6L, 2L, 11)
train_case("wide", x, 12L, 0.3, 0.01, 4L, 4L, 12)
m <- native_model(9, 40, seed = 3, shapes = c(0.8, 5))
y <- native_corpus(15, 40, 20, seed = 6)
y$times[4] <- NaN
foldin_case("plain", y, m, 0.2, 5L, -1L, 1L, 13)
foldin_case("averaged", y, m, 0.1, 7L, 2L, 2L, 14)

writeLines(out, file.path("tools", "core-test", "cases.txt"))
cat(length(grep("^(train|foldin) ", out)), "cases written to",
    file.path("tools", "core-test", "cases.txt"), "\n")
