# Records or checks the exact results of a fixed set of training and fold-in
# calls, so that a change to the native code can be shown to alter no bit of
# any result. Record with one build, check with another:
#   Rscript bench/core/golden.R record /tmp/golden.rds
#   Rscript bench/core/golden.R check  /tmp/golden.rds
# The check also runs every training case through the training entry
# (qm_train_chain_cpp; qm_train_cpp in builds before it) from the random
# start, which must give the recorded qm_gibbs_cpp tables and generator
# state, and again in two pieces (a state handed from the first to the
# second), which must give the same. The entry takes alpha >= 0 and beta >
# 0 only: the cases of a negative alpha or a zero beta, which only the base
# routine takes, are counted and left out of that comparison. The package is taken from the
# first library on .libPaths() (set R_LIBS to point at a private build); the
# corpora come from the tests' factory. Run from the package root.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2, args[1] %in% c("record", "check"))
library(quillmere)

gibbs <- function(words, offsets, times, weights, k, v, alpha, beta, n_iter) {
  .Call("_quillmere_qm_gibbs_cpp", words, offsets, times, weights,
        as.integer(k), as.integer(v), alpha, beta, as.integer(n_iter), FALSE,
        PACKAGE = "quillmere")
}

foldin <- function(words, offsets, times, weights, phi, psi, alpha, n_iter) {
  .Call("_quillmere_qm_foldin_cpp", words, offsets, times, weights, phi, psi,
        alpha, as.integer(n_iter), PACKAGE = "quillmere")
}

routines <- getDLLRegisteredRoutines("quillmere")$.Call
entry_has <- "_quillmere_qm_train_chain_cpp" %in% names(routines)
train_has <- entry_has || "_quillmere_qm_train_cpp" %in% names(routines)
train_args <- if (!entry_has && train_has) {
  routines[["_quillmere_qm_train_cpp"]]$numParameters
}

# The training entry's tables, z and trace after n_iter sweeps, from the
# random start in one piece or in two.
train <- function(words, offsets, times, weights, k, v, alpha, beta, n_iter,
                  split = NULL) {
  call <- function(n, z, psi, offset) {
    if (entry_has) {
      return(.Call("_quillmere_qm_train_chain_cpp",
                   list(words = words, offsets = offsets, times = times,
                        time_weights = weights),
                   list(z = z, psi = psi),
                   list(alpha = rep(alpha, k), beta = beta),
                   list(n_topics = as.integer(k), vocab_size = as.integer(v),
                        n_iter = as.integer(n), trace_every = 3L,
                        sweep_offset = as.integer(offset),
                        sweep_total = as.integer(n_iter)),
                   PACKAGE = "quillmere"))
    }
    # Builds that keep a running mean of the counts take it last; without
    # it (NULL) the results are as before.
    args <- list("_quillmere_qm_train_cpp", words, offsets, times, weights,
                 as.integer(k), as.integer(v), alpha, beta, as.integer(n),
                 FALSE, z, psi, 3L, as.integer(offset), as.integer(n_iter))
    if (train_args == 16L) args <- c(args, list(NULL))
    do.call(.Call, c(args, PACKAGE = "quillmere"))
  }
  if (is.null(split)) return(call(n_iter, NULL, NULL, 0L))
  first <- call(split, NULL, NULL, 0L)
  rest <- call(n_iter - split, first$z, first$psi, split)
  rest$trace <- rbind(first$trace, rest$trace)
  rest
}

source(file.path("tests", "testthat", "helper-corpus.R"))
corpus <- function(seed, n_docs, v, mean_len) {
  native_corpus(n_docs, v, mean_len, seed, span = c(0.02, 0.98))
}

run <- function(seed, f, ...) {
  set.seed(seed)
  out <- f(...)
  list(result = out, rng = .Random.seed)
}

results <- list()
train_cases <- list()
gibbs_case <- function(key, seed, ...) {
  results[[key]] <<- run(seed, gibbs, ...)
  train_cases[[key]] <<- list(seed = seed, args = list(...))
}
ks <- c(1:18, 20, 31, 32, 33, 63, 64, 65, 100, 101, 128)
alphas <- c(0.1, 0, -0.3, 0.75)

small <- corpus(1, 40, 60, 30)
odd <- small
odd$times[c(2, 5, 9)] <- c(NaN, 0, 1)
odd$weights[c(3, 7, 11)] <- c(NaN, Inf, -2)
odd$weights[4] <- 0.5

for (k in ks) {
  for (a in alphas) {
    for (case in list(list("plain", small), list("odd", odd))) {
      x <- case[[2]]
      key <- sprintf("gibbs k=%d alpha=%g %s", k, a, case[[1]])
      gibbs_case(key, k * 7 + 1, x$words, x$offsets, x$times, x$weights, k,
                 x$V, a, 0.05, 8)
    }
  }
  key <- sprintf("gibbs k=%d beta=0", k)
  gibbs_case(key, k, small$words, small$offsets, small$times, small$weights,
             k, small$V, 0.3, 0, 5)
}

big <- corpus(2, 300, 2000, 120)
for (k in c(7, 20, 64, 100, 101)) {
  key <- sprintf("gibbs big k=%d", k)
  gibbs_case(key, k + 100, big$words, big$offsets, big$times, big$weights,
             k, big$V, 0.1, 0.01, 15)
}

fold_model <- function(k, v, seed) {
  m <- native_model(k, v, seed, shapes = c(0.5, 6))
  m$phi[, 3] <- 0
  m
}

new_docs <- corpus(3, 30, 60, 25)
new_docs$times[c(1, 4, 6, 8)] <- c(NA, NaN, 0, 1)
new_docs$weights[c(1, 2, 5, 9, 10)] <- c(NA, Inf, NaN, -1, 3.5)
new_docs$words[new_docs$offsets[12] + 1:3] <- 2L
for (k in ks) {
  m <- fold_model(k, 60, k)
  for (a in alphas) {
    key <- sprintf("foldin k=%d alpha=%g", k, a)
    results[[key]] <- run(k * 3 + 2, foldin, new_docs$words,
                          new_docs$offsets, new_docs$times, new_docs$weights,
                          m$phi, m$psi, a, 10)
  }
  odd_phi <- m$phi
  odd_phi[1, 5] <- Inf
  odd_phi[k, 6] <- -0.5
  odd_phi[ceiling(k / 2), 7] <- NaN
  odd_phi[, 8] <- Inf
  key <- sprintf("foldin k=%d odd phi", k)
  results[[key]] <- run(k + 9, foldin, new_docs$words, new_docs$offsets,
                        new_docs$times, new_docs$weights, odd_phi,
                        rbind(m$psi, c(2, 2)), 0.2, 6)
}
big_new <- corpus(4, 200, 2000, 100)
for (k in c(20, 100, 101)) {
  m <- fold_model(k, 2000, k + 1)
  key <- sprintf("foldin big k=%d", k)
  results[[key]] <- run(k, foldin, big_new$words, big_new$offsets,
                        big_new$times, big_new$weights, m$phi, m$psi, 0.1, 12)
}

if (args[1] == "record") {
  saveRDS(results, args[2])
  cat(length(results), "results recorded in", args[2], "\n")
} else {
  want <- readRDS(args[2])
  stopifnot(identical(names(want), names(results)))
  same <- mapply(identical, want, results)
  cat(sum(same), "of", length(same), "results identical\n")
  if (!all(same)) {
    cat("differ:", paste(names(results)[!same], collapse = "; "), "\n")
  }
  agree <- logical(0)
  refused <- 0L
  if (train_has) {
    for (key in names(train_cases)) {
      case <- train_cases[[key]]
      if (entry_has && (case$args[[7]] < 0 || case$args[[8]] <= 0)) {
        refused <- refused + 1L
        next
      }
      whole <- do.call(run, c(list(case$seed, train), case$args))
      n_iter <- case$args[[9]]
      split <- do.call(run, c(list(case$seed, train), case$args,
                              list(split = n_iter %/% 2)))
      agree[key] <- identical(
        list(whole$result[c("ndk", "nkw", "nk", "psi")], whole$rng),
        list(want[[key]]$result, want[[key]]$rng)) &&
        identical(split, whole)
    }
    cat(sum(agree), "of", length(agree), "training cases identical through",
        if (entry_has) "the training entry" else "qm_train_cpp",
        "whole and in two pieces\n")
    if (refused > 0) {
      cat(refused, "cases of a negative alpha or a zero beta left out: the",
          "entry takes alpha >= 0 and beta > 0\n")
    }
    if (!all(agree)) {
      cat("differ:", paste(names(agree)[!agree], collapse = "; "), "\n")
    }
  }
  if (!all(same) || !all(agree)) quit(status = 1)
}
