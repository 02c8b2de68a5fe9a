# Records or checks the exact results of a fixed set of training and fold-in
# calls, so that a change to the native code can be shown to alter no bit of
# any result. Record with one build, check with another:
#   Rscript bench/golden.R record /tmp/golden.rds
#   Rscript bench/golden.R check  /tmp/golden.rds
# The package is taken from the first library on .libPaths() (set R_LIBS to
# point at a private build).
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

corpus <- function(seed, n_docs, v, mean_len) {
  set.seed(seed)
  len <- rpois(n_docs, mean_len)
  words <- sample.int(v, sum(len), replace = TRUE) - 1L
  list(words = as.integer(words),
       offsets = as.integer(c(0L, cumsum(len))),
       times = runif(n_docs, 0.02, 0.98),
       weights = rep(1, n_docs), v = v)
}

run <- function(seed, f, ...) {
  set.seed(seed)
  out <- f(...)
  list(result = out, rng = .Random.seed)
}

results <- list()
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
      results[[key]] <- run(k * 7 + 1, gibbs, x$words, x$offsets, x$times,
                            x$weights, k, x$v, a, 0.05, 8)
    }
  }
  key <- sprintf("gibbs k=%d beta=0", k)
  results[[key]] <- run(k, gibbs, small$words, small$offsets, small$times,
                        small$weights, k, small$v, 0.3, 0, 5)
}

big <- corpus(2, 300, 2000, 120)
for (k in c(7, 20, 64, 100, 101)) {
  key <- sprintf("gibbs big k=%d", k)
  results[[key]] <- run(k + 100, gibbs, big$words, big$offsets, big$times,
                        big$weights, k, big$v, 0.1, 0.01, 15)
}

fold_model <- function(k, v, seed) {
  set.seed(seed)
  phi <- matrix(rgamma(k * v, 0.3), k, v)
  phi <- sweep(phi, 1, rowSums(phi), "/")
  phi[, 3] <- 0
  psi <- cbind(runif(k, 0.5, 6), runif(k, 0.5, 6))
  list(phi = phi, psi = psi)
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
    quit(status = 1)
  }
}
