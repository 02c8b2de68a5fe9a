# Peak memory of a threaded chain against the sequential one's:
#   Rscript bench/parallel/memory-threads.R [k ...]
# from the package root. QM_LIB names the library of the build measured
# (first on .libPaths()); QM_LIB_BEFORE, if set, a second build measured
# the same way (the schedule before the cells: one K x V copy a thread).
# The synthetic corpus of bench/common/synthetic.R (QM_BENCH_DOCS documents,
# default 15000: 3 M tokens, 20,000 terms), in term order within documents,
# or with QM_BENCH_CORPUS=sotu_dtm the bundled paragraphs, is saved once; each run is a fresh R process that reads it, runs 2 sweeps
# of the training entry at k (default 50 and 1000) on 1, 8 or 14 threads
# and prints its peak resident memory (VmHWM of /proc/self/status) before
# the call and after it. "chain_mb" is the peak's rise over the level
# before the call, the memory the chain itself took; the two ratios are
# the peak and the chain's memory over the sequential run's.
lib <- Sys.getenv("QM_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
source(file.path("bench", "common", "synthetic.R"))
bench_header(env = c("QM_LIB", "QM_LIB_BEFORE", "QM_BENCH_DOCS", "QM_BENCH_CORPUS"))
args <- as.integer(commandArgs(trailingOnly = TRUE))
ks <- if (length(args)) args else c(50L, 1000L)
if (Sys.getenv("QM_BENCH_CORPUS") == "sotu_dtm") {
  tokens <- asNamespace("quillmere")$expand_tokens(sotu_dtm)
  years <- sotu_docs$year
  x <- list(words = tokens$words, offsets = tokens$offsets,
            times = (years - min(years)) / (max(years) - min(years)) * 0.96 +
              0.02, v = ncol(sotu_dtm))
} else {
  set.seed(1)
  x <- synthetic(n_docs = as.integer(Sys.getenv("QM_BENCH_DOCS", "15000")))
  doc <- rep.int(seq_along(x$times), diff(x$offsets))
  x$words <- x$words[order(doc, x$words)]
}
file <- tempfile(fileext = ".rds")
saveRDS(x, file)
cat(sprintf("# %d documents, %d tokens, %d terms\n", length(x$times),
            length(x$words), x$v))

child <- '
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(quillmere))
hwm <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 1024
}
x <- readRDS(args[2]); k <- as.integer(args[3]); threads <- as.integer(args[4])
lengths <- diff(x$offsets)
corpus <- list(words = x$words, offsets = x$offsets, times = x$times,
               time_weights = pmin(1, 4 / pmax(lengths, 1)))
invisible(gc())
before <- hwm()
set.seed(1)
out <- asNamespace("quillmere")$qm_train_chain_cpp(
  corpus = corpus, state = list(),
  priors = list(alpha = rep(1 / k, k), beta = 0.01),
  settings = list(n_topics = k, vocab_size = x$v, n_iter = 2L,
                  verbose = FALSE, trace_every = 0L, threads = threads))
cat(sprintf("%.1f %.1f\\n", before, hwm()))
'
script <- tempfile(fileext = ".R")
writeLines(child, script)
builds <- c(after = if (nzchar(lib)) lib else .libPaths()[1])
before_lib <- Sys.getenv("QM_LIB_BEFORE")
if (nzchar(before_lib)) builds <- c(before = before_lib, builds)
cat("build k threads hwm_before_mb hwm_after_mb chain_mb peak_ratio chain_ratio\n")
for (b in names(builds)) {
  for (k in ks) {
    base <- NA
    base_peak <- NA
    for (threads in c(1L, 8L, 14L)) {
      r <- system2(file.path(R.home("bin"), "Rscript"),
                   c(script, builds[[b]], file, k, threads), stdout = TRUE)
      v <- as.numeric(strsplit(tail(r, 1), " ")[[1]])
      chain <- v[2] - v[1]
      if (threads == 1L) {
        base <- chain
        base_peak <- v[2]
      }
      cat(sprintf("%s %d %d %.1f %.1f %.1f %.2f %.2f\n", b, k, threads, v[1],
                  v[2], chain, v[2] / base_peak, chain / base))
    }
  }
}
unlink(c(file, script))
