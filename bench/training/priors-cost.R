# The cost per sweep of the general priors against the scalar ones, on the
# same corpus and the same chain: `Rscript bench/training/priors-cost.R [k] [sweeps]`
# from the package root (default k = 50, 40 sweeps), with the package
# installed. Configurations, taking turns, 5 repetitions each:
#   scalar     alpha = 1 / k, beta = 0.01 as two numbers: the base routine
#              qm_gibbs_cpp (qm_train_cpp in builds before the training
#              entry, as the recorded figures were made)
#   general    the same priors as vectors through the training entry
#              (qm_train_priors_cpp before it; bench/common/native.R): the
#              general model's cost alone, the same chain, bit for bit
#   columns    general with 100 words on prior columns of their own, boosts
#              0 (the cost of keyword columns: still the same chain)
#   keywords   general, 10 seeded topics of 10 keywords each, boost 50
#              (a different chain: the seeds move tokens)
#   learned    general, alpha and beta learned every 10 sweeps from sweep 0
#              (a different chain once the priors move)
# Seconds per sweep are (time of 1 + S sweeps - time of 1 sweep) / S, so the
# setup is not counted; medians and minima are printed (the machine is
# shared: the minimum is the least disturbed run). No trace is recorded (the
# trace's cost is bench.R's), so "learned" shows the updates' own cost.
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
source(file.path("bench", "common", "native.R"))
bench_header()
args <- as.integer(commandArgs(trailingOnly = TRUE))
k <- if (length(args) >= 1) args[1] else 50L
sweeps <- if (length(args) >= 2) args[2] else 40L
reps <- as.integer(Sys.getenv("QM_BENCH_REPS", "5"))

qm <- asNamespace("quillmere")
tokens <- qm$expand_tokens(sotu_dtm, seq_len(ncol(sotu_dtm)))
years <- sotu_docs$year
unit <- (years - min(years)) / (max(years) - min(years)) * 0.96 + 0.02
weights <- pmin(1, 10 / pmax(tokens$lengths, 1))
v <- ncol(sotu_dtm)
alpha <- 1 / k
beta <- 0.01

set.seed(7)
keyword_words <- sort(sample.int(v, 100)) - 0L
boost <- matrix(0, k, 100)
boost[cbind(rep(1:10, each = 10), 1:100)] <- 50
index <- integer(v)
index[keyword_words] <- 1:100

run <- function(config, n_iter) {
  set.seed(1)
  if (config == "scalar" && bench_has_entry()) {
    return(system.time(qm$qm_gibbs_cpp(
      tokens$words, tokens$offsets, unit, weights, k, v, alpha, beta,
      n_iter, FALSE))[["elapsed"]])
  }
  if (config == "scalar") {
    return(system.time(bench_train(
      tokens$words, tokens$offsets, unit, weights, k, v, alpha, beta,
      n_iter))[["elapsed"]])
  }
  b <- switch(config, keywords = boost, columns = boost * 0,
              matrix(0, k, 0))
  i <- if (config %in% c("keywords", "columns")) index else integer(v)
  learn <- if (config == "learned") c(1L, 1L, 0L, 10L) else c(0L, 0L, 0L, 1L)
  system.time(bench_train(
    tokens$words, tokens$offsets, unit, weights, k, v, rep(alpha, k), beta,
    n_iter, boost = b, beta_index = i, learn = learn,
    word_topics = integer(v), general = TRUE))[["elapsed"]]
}

configs <- c("scalar", "general", "columns", "keywords", "learned")
per_sweep <- matrix(NA_real_, reps, length(configs),
                    dimnames = list(NULL, configs))
for (r in seq_len(reps)) {
  for (config in configs) {
    one <- run(config, 1L)
    many <- run(config, 1L + sweeps)
    per_sweep[r, config] <- (many - one) / sweeps
  }
}
med <- apply(per_sweep, 2, stats::median)
low <- apply(per_sweep, 2, min)
cat(sprintf("bundled corpus: %s tokens, %d terms, k = %d, %d sweeps, path %s\n",
            format(length(tokens$words), big.mark = ","), v, k, sweeps,
            qm$qm_native_path_cpp()))
out <- data.frame(config = configs, median_s = signif(med, 4),
                  ratio = sprintf("%.3f", med / med[["scalar"]]),
                  min_s = signif(low, 4),
                  min_ratio = sprintf("%.3f", low / low[["scalar"]]))
print(out, row.names = FALSE)
