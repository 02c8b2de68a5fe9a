# Seconds per sweep of the threaded dense sweep against the sequential one:
#   Rscript bench/parallel/sweep-threads.R [sweeps] [k ...]
# from the package root, with the checkout installed first on .libPaths()
# (QM_LIB names a library to put first; QM_BENCH_CORPORA, e.g.
# "synthetic", runs only the corpora named). Corpora: the bundled sotu_dtm
# (paragraphs, 688k tokens) and bench/common/synthetic.R's synthetic corpus
# at 15,000 documents of about 200 tokens (3 M tokens, 20,000 terms;
# QM_BENCH_DOCS sets the documents: 50000 gives 10 M tokens), its tokens put
# in term order within each document, as qm_fit()'s token layout gives
# them (the threads' term blocks then take one run a document). For
# each k (default 50 and 200), a chain is first run 3 sequential sweeps from the random
# start (so the timed sweeps start from a mixed state, not the uniform one);
# then, from that state, `sweeps` sweeps (default 5) are timed for 1, 2, 4,
# 8 and 14 threads, the thread counts taking turns over QM_BENCH_REPS rounds
# (default 2); the minimum over rounds is printed (the machine is shared:
# the least disturbed run), with the speed-up against 1 thread. Symmetric
# priors (alpha = 1 / k, beta = 0.01), nothing learned, no trace.
lib <- Sys.getenv("QM_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
source(file.path("bench", "common", "synthetic.R"))
bench_header(env = c("QM_BENCH_REPS", "QM_LIB", "QM_BENCH_CORPORA", "QM_BENCH_DOCS", "QUILLMERE_THREAD_SCHEDULE"))
cat(paste("# load before:", readLines("/proc/loadavg", 1L), "(shared 15-core machine)"), "\n")
args <- as.integer(commandArgs(trailingOnly = TRUE))
sweeps <- if (length(args) >= 1) args[1] else 5L
ks <- if (length(args) >= 2) args[-1] else c(50L, 200L)
only <- strsplit(Sys.getenv("QM_BENCH_CORPORA"), ",")[[1]]
reps <- as.integer(Sys.getenv("QM_BENCH_REPS", "2"))
threads <- c(1L, 2L, 4L, 8L, 14L)
qm <- asNamespace("quillmere")

bundled <- if (length(only) && !"sotu_dtm" %in% only) NULL else local({
  tokens <- qm$expand_tokens(sotu_dtm, seq_len(ncol(sotu_dtm)))
  years <- sotu_docs$year
  list(words = tokens$words, offsets = tokens$offsets,
       times = (years - min(years)) / (max(years) - min(years)) * 0.96 + 0.02,
       v = ncol(sotu_dtm))
})
synth <- if (length(only) && !"synthetic" %in% only) NULL else local({
  x <- synthetic(n_docs = as.integer(Sys.getenv("QM_BENCH_DOCS", "15000")))
  doc <- rep.int(seq_along(x$times), diff(x$offsets))
  x$words <- x$words[order(doc, x$words)]
  x
})
corpora <- Filter(Negate(is.null), list(sotu_dtm = bundled, synthetic = synth))

train <- function(x, k, n_iter, threads, state = list()) {
  n_docs <- length(x$times)
  lengths <- diff(x$offsets)
  qm$qm_train_chain_cpp(
    corpus = list(words = x$words, offsets = x$offsets, times = x$times,
                  time_weights = pmin(1, 4 / pmax(lengths, 1))),
    state = state,
    priors = list(alpha = rep(1 / k, k), beta = 0.01),
    settings = list(n_topics = k, vocab_size = x$v, n_iter = as.integer(n_iter),
                    verbose = FALSE, trace_every = 0L,
                    threads = as.integer(threads)))
}

cat(sprintf("# sweeps timed per run: %d; rounds: %d\n", sweeps, reps))
cat("corpus tokens k threads s_per_sweep speedup\n")
for (name in names(corpora)) {
  x <- corpora[[name]]
  for (k in ks) {
    set.seed(1)
    start <- train(x, k, 3L, 1L)
    state <- list(z = start$z, psi = start$psi)
    best <- setNames(rep(Inf, length(threads)), threads)
    for (r in seq_len(reps)) {
      for (t in threads) {
        set.seed(2)
        s <- system.time(train(x, k, sweeps, t, state))[["elapsed"]]
        best[as.character(t)] <- min(best[as.character(t)], s / sweeps)
      }
    }
    for (t in threads) {
      cat(sprintf("%s %d %d %d %.4f %.2f\n", name, length(x$words), k, t,
                  best[as.character(t)], best["1"] / best[as.character(t)]))
    }
  }
}
cat(paste("# load after:", readLines("/proc/loadavg", 1L)), "\n")
