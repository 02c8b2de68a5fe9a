# Seconds per sweep of the dense and the sparse sampler under the default
# learned priors (alpha_k = 1 / k and beta = 0.01 to start, both learned
# after every 10th sweep from sweep 50 on), through the training entry
# (qm_train_chain_cpp; in builds before it qm_train_priors_cpp, which made
# the recorded output: bench/common/native.R picks the one the build has).
# Per k: a sparse chain from the random start runs
# --warm sweeps; from its state each sampler then runs --reps calls of
# --sweeps sweeps (the schedule going on, so with --warm 60 --sweeps 10 each
# call learns once, as a fit does), timed by wall clock; the median call
# over its sweeps is printed, with the mean word list (topics held by a
# token's word) of the warm state. Run from the package root:
#   Rscript bench/training/sparse-priors.R --lib=PATH [--corpus=sotu|synthetic]
#     [--ks=200,500,1000] [--warm=60] [--sweeps=10] [--reps=3] [--fixed]
# --fixed: the same with alpha = 1 / k and beta = 0.01 fixed (through the
# entry; before it qm_train_cpp and qm_train_sparse_cpp, the symmetric
# priors' routines).
# sotu: the bundled paragraphs, all of them; synthetic: bench/common/synthetic.R's
# LDA draw of 200 topics over 20,000 words, 10 million tokens in documents
# of about 200 (as bench/training/sparse.R). Time weights min(1, 4 / n_d), the
# default's.
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else sub(paste0("^--", name, "="), "", hit[1])
}
library(quillmere, lib.loc = arg("lib"))
source(file.path("bench", "common", "native.R"))
corpus <- arg("corpus", "sotu")
ks <- as.integer(strsplit(arg("ks", "200,500,1000"), ",")[[1]])
warm <- as.integer(arg("warm", "60"))
n_sweeps <- as.integer(arg("sweeps", "10"))
reps <- as.integer(arg("reps", "3"))
fixed <- "--fixed" %in% args

if (corpus == "sotu") {
  counts <- quillmere:::as_counts(quillmere::sotu_dtm, "x", columns = TRUE)
  tok <- quillmere:::expand_tokens(counts$counts, counts$columns)
  v <- length(counts$columns)
  yr <- quillmere::sotu_docs$year
  times <- 0.02 + 0.96 * (yr - min(yr)) / diff(range(yr))
} else {
  source(file.path("bench", "common", "synthetic.R"))
  x <- synthetic(n_docs = 50000L, mean_len = 200L, v = 20000L, k = 200L)
  tok <- list(words = x$words, offsets = x$offsets,
              lengths = diff(x$offsets))
  v <- x$v
  times <- x$times
}
weights <- pmin(1, 4 / pmax(tok$lengths, 1))
cat(sprintf("corpus %s, %s priors: %d documents, %d tokens, %d terms; load %s\n",
            corpus, if (fixed) "fixed" else "learned", length(times), length(tok$words), v,
            paste(readLines("/proc/loadavg"), collapse = " ")))

run <- function(sparse, k, alpha, beta, n_iter, z, psi, offset, total) {
  sampler <- if (sparse) "sparse" else "dense"
  if (fixed) {
    out <- bench_train(tok$words, tok$offsets, times, weights, k, v, 1 / k,
                       0.01, n_iter, z, psi, sweep_offset = offset,
                       sweep_total = total, sampler = sampler)
    return(c(out[setdiff(names(out), c("alpha", "beta"))],
             list(alpha = rep(1 / k, k), beta = 0.01)))
  }
  bench_train(
    tok$words, tok$offsets, times, weights, k, v, alpha, beta, n_iter, z,
    psi, sweep_offset = offset, sweep_total = total, sampler = sampler,
    boost = matrix(0, k, 0), beta_index = integer(v),
    learn = c(1L, 1L, 50L, 10L), word_topics = integer(v))
}

for (k in ks) {
  set.seed(1)
  t_warm <- system.time(st <- run(TRUE, k, rep(1 / k, k), 0.01, warm, NULL,
                                  NULL, 0L, warm + n_sweeps))[["elapsed"]]
  held <- mean(colSums(st$nkw > 0)[tok$words + 1L])
  total <- warm + n_sweeps
  per_sweep <- sapply(c(dense = FALSE, sparse = TRUE), function(sparse) {
    median(vapply(seq_len(reps), function(r) {
      set.seed(100 + r)
      system.time(run(sparse, k, st$alpha, st$beta, n_sweeps, st$z, st$psi,
                      warm, total))[["elapsed"]] / n_sweeps
    }, 0))
  })
  cat(sprintf(paste0("k %4d: warm-up %d sweeps %.0f s, mean list %.0f ",
                     "topics, beta %.4g; s/sweep dense %.3f sparse %.3f ",
                     "(%.2fx)\n"),
              k, warm, t_warm, held, st$beta, per_sweep[["dense"]],
              per_sweep[["sparse"]],
              per_sweep[["dense"]] / per_sweep[["sparse"]]))
}
cat(sprintf("load at the end %s\n",
            paste(readLines("/proc/loadavg"), collapse = " ")))
