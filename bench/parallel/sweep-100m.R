# Seconds per threaded sweep on 100 M synthetic tokens at k = 1000:
#   Rscript bench/parallel/sweep-100m.R [threads] [sweeps] [docs]
# from the package root (QM_LIB names a library to put first). The
# synthetic corpus of bench/common/synthetic.R at `docs` documents (default
# 500000, of about 200 tokens: 100 M tokens, 20,000 terms), in term order
# within documents; one sweep from the random start on `threads` threads
# (default 14), then `sweeps` more (default 3) from its state, timed whole
# (the call's start, which counts the tokens, included). Symmetric priors
# (alpha = 1 / k, beta = 0.01), nothing learned, no trace. No sequential
# sweep is run here (about a minute a sweep; see issue 36's figures).
lib <- Sys.getenv("QM_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
source(file.path("bench", "common", "synthetic.R"))
bench_header(env = "QM_LIB")
cat(paste("# load before:", readLines("/proc/loadavg", 1L),
          "(shared 15-core machine)"), "\n")
args <- as.integer(commandArgs(trailingOnly = TRUE))
threads <- if (length(args) >= 1) args[1] else 14L
sweeps <- if (length(args) >= 2) args[2] else 3L
docs <- if (length(args) >= 3) args[3] else 500000L
k <- 1000L
set.seed(1)
made <- system.time(x <- synthetic(n_docs = docs))[["elapsed"]]
doc <- rep.int(seq_along(x$times), diff(x$offsets))
x$words <- x$words[order(doc, x$words)]
rm(doc)
invisible(gc())
cat(sprintf("# %d documents, %d tokens, %d terms (made in %.0f s)\n",
            length(x$times), length(x$words), x$v, made))
lengths <- diff(x$offsets)
corpus <- list(words = x$words, offsets = x$offsets, times = x$times,
               time_weights = pmin(1, 4 / pmax(lengths, 1)))
train <- function(n_iter, state = list()) {
  asNamespace("quillmere")$qm_train_chain_cpp(
    corpus = corpus, state = state,
    priors = list(alpha = rep(1 / k, k), beta = 0.01),
    settings = list(n_topics = k, vocab_size = x$v, n_iter = as.integer(n_iter),
                    verbose = FALSE, trace_every = 0L,
                    threads = as.integer(threads)))
}
set.seed(2)
first <- system.time(out <- train(1L))[["elapsed"]]
state <- list(z = out$z, psi = out$psi)
rm(out)
invisible(gc())
rest <- system.time(out <- train(sweeps, state))[["elapsed"]]
hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
cat("k threads first_call_s sweeps call_s s_per_sweep\n")
cat(sprintf("%d %d %.1f %d %.1f %.2f\n", k, threads, first, sweeps, rest,
            rest / sweeps))
cat(sprintf("# peak resident memory of this R process: %s\n",
            gsub("\\s+", " ", sub("^VmHWM:\\s*", "", hwm))))
cat(paste("# load after:", readLines("/proc/loadavg", 1L)), "\n")
