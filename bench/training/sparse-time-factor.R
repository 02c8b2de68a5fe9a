# What the time factor costs the sparse sampler: seconds per sweep at k =
# 1000 on the bundled paragraphs from a 30-sweep state, with the documents'
# own time stamps and weights, and with one stamp and weight for all (then
# the factors are formed once per sweep, as the cache keeps them from one
# document to the next; the buckets are still formed for every document).
# Run from the package root: Rscript bench/training/sparse-time-factor.R [--lib=PATH]
# The sparse chain runs through the training entry (settings$sampler =
# "sparse"); in builds before it through qm_train_sparse_cpp, which made the
# recorded output (bench/common/native.R).
args <- commandArgs(trailingOnly = TRUE)
lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
if (length(lib) == 0) {
  source(file.path("tools", "deps.R"))
  lib <- install_checkout(".")
}
library(quillmere, lib.loc = lib)
source(file.path("bench", "common", "native.R"))
counts <- quillmere:::as_counts(sotu_dtm, "x", columns = TRUE)
tok <- quillmere:::expand_tokens(counts$counts, counts$columns)
years <- sotu_docs$year
times <- 0.02 + 0.96 * (years - min(years)) / diff(range(years))
weights <- pmin(1, 10 / pmax(tok$lengths, 1))
v <- length(counts$columns)
k <- 1000L
train <- function(...) bench_train(..., sampler = "sparse")
set.seed(1)
st <- train(tok$words, tok$offsets, times, weights, k, v, 1 / k, 0.01, 30L)
per_sweep <- function(t, w) {
  reps <- replicate(3, system.time(train(
    tok$words, tok$offsets, t, w, k, v, 1 / k, 0.01, 5L, st$z, st$psi,
    sweep_offset = 30L, sweep_total = 35L))[["elapsed"]] / 5)
  stats::median(reps)
}
own <- per_sweep(times, weights)
one <- per_sweep(rep(0.5, length(times)), rep(1, length(times)))
cat(sprintf(paste0("k = %d, %s tokens, %d documents: %.3f s per sweep with ",
                   "their own time stamps, %.3f s with one for all: the ",
                   "factors cost %.0f%% of a sweep\n"),
            k, format(length(tok$words), big.mark = ","), length(times), own,
            one, 100 * (own - one) / own))
