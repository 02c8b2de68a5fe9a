# Seconds per sweep of the dense routine, the sparse chain (with its switch
# to dense sweeps) and sparse sweeps forced, 3 sweeps each from a dense
# state: on the synthetic training documents of bench/training/sparse.R after 20
# dense sweeps (k = 100, 500), and on the bundled paragraphs after 60
# (k = 500). Run from the package root after bench/training/sparse.R:
#   Rscript bench/training/sparse-switch.R --lib=PATH --work=DIR   (DIR as given to
#   bench/training/sparse.R, holding synthetic.rds)
# The routines are the training entry with settings$sampler "dense" and
# "sparse"; in builds before it qm_train_cpp and qm_train_sparse_cpp, which
# made the recorded output (bench/common/native.R).
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name) sub(paste0("^--", name, "="), "",
                          grep(paste0("^--", name, "="), args, value = TRUE))
library(quillmere, lib.loc = arg("lib"))
source(file.path("bench", "common", "native.R"))
time_routines <- function(tok, times, v, k, start_sweeps, label) {
  w <- pmin(1, 10 / pmax(tok$lengths, 1))
  set.seed(1)
  st <- bench_train(tok$words, tok$offsets, times, w, k, v, 1 / k, 0.01,
                    start_sweeps)
  held <- mean(colSums(st$nkw > 0)[tok$words + 1])
  run <- function(sampler) {
    system.time(bench_train(tok$words, tok$offsets, times, w, k, v, 1 / k,
                            0.01, 3L, st$z, st$psi,
                            sweep_offset = start_sweeps,
                            sweep_total = start_sweeps + 3L,
                            sampler = sampler))[["elapsed"]] / 3
  }
  dense <- run("dense")
  chain <- run("sparse")
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  forced <- run("sparse")
  Sys.unsetenv("QUILLMERE_SPARSE_SWEEPS")
  cat(sprintf(paste0("%s k = %d: mean list %.0f topics; dense %.3f s, ",
                     "sparse chain %.3f s, sparse sweeps forced %.3f s\n"),
              label, k, held, dense, chain, forced))
}
x <- readRDS(file.path(arg("work"), "synthetic.rds"))
train <- x$dtm[-x$held, ]
counts <- quillmere:::as_counts(train, "x", columns = TRUE)
tok <- quillmere:::expand_tokens(counts$counts, counts$columns)
tt <- x$time[-x$held]
times <- 0.02 + 0.96 * (tt - min(tt)) / diff(range(tt))
for (k in c(100L, 500L)) {
  time_routines(tok, times, length(counts$columns), k, 20L, "synthetic")
}
counts <- quillmere:::as_counts(sotu_dtm, "x", columns = TRUE)
tok <- quillmere:::expand_tokens(counts$counts, counts$columns)
years <- sotu_docs$year
times <- 0.02 + 0.96 * (years - min(years)) / diff(range(years))
time_routines(tok, times, length(counts$columns), 500L, 60L, "sotu")
