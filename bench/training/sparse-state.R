# Writes a chain state of the synthetic training documents of bench/training/sparse.R
# (k topics, `sweeps` sweeps of the sparse chain from the random start) as
# raw binary files, for bench/training/sparse-core.cpp to time the sampler's sweeps
# without R. Run from the package root:
#   Rscript bench/training/sparse-state.R --lib=PATH --work=DIR --out=DIR [--k=1000]
#     [--sweeps=40] [--corpus=synthetic|sotu]
# DIR (--work) holds synthetic.rds as bench/training/sparse.R writes it.
# The sparse chain runs through the training entry (qm_train_sparse_cpp in
# builds before it; bench/common/native.R).
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else sub(paste0("^--", name, "="), "", hit[1])
}
library(quillmere, lib.loc = arg("lib"))
source(file.path("bench", "common", "native.R"))
k <- as.integer(arg("k", "1000"))
sweeps <- as.integer(arg("sweeps", "40"))
corpus <- arg("corpus", "synthetic")
out <- arg("out")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
if (corpus == "synthetic") {
  x <- readRDS(file.path(arg("work"), "synthetic.rds"))
  dtm <- x$dtm[-x$held, ]
  tt <- x$time[-x$held]
} else {
  docs <- quillmere::sotu_docs
  set.seed(9)
  addresses <- unique(docs$address)
  held_out <- sample(addresses, round(0.1 * length(addresses)))
  keep <- !docs$address %in% held_out
  dtm <- quillmere::sotu_dtm[keep, ]
  tt <- docs$year[keep]
}
counts <- quillmere:::as_counts(dtm, "x", columns = TRUE)
tok <- quillmere:::expand_tokens(counts$counts, counts$columns)
v <- length(counts$columns)
times <- 0.02 + 0.96 * (tt - min(tt)) / diff(range(tt))
w <- pmin(1, 10 / pmax(tok$lengths, 1))
set.seed(1)
st <- NULL
for (s in seq_len(sweeps)) {
  t <- system.time(st <- bench_train(
    tok$words, tok$offsets, times, w, k, v, 1 / k, 0.01, 1L, st$z, st$psi,
    sweep_offset = s - 1L, sweep_total = sweeps,
    sampler = "sparse"))[["elapsed"]]
  held <- mean(colSums(st$nkw > 0)[tok$words + 1L])
  cat(sprintf("sweep %d: %.2f s, mean list %.0f\n", s, t, held))
}
bin <- function(x, name, type) {
  con <- file(file.path(out, name), "wb")
  writeBin(if (type == "int") as.integer(x) else as.double(x), con, size = if (type == "int") 4 else 8)
  close(con)
}
bin(tok$words, "words.bin", "int")
bin(tok$offsets, "offsets.bin", "int")
bin(times, "times.bin", "real")
bin(w, "weights.bin", "real")
bin(st$z, "z.bin", "int")
bin(st$psi, "psi.bin", "real")
writeLines(sprintf("%d %d %.17g %.17g", k, v, 1 / k, 0.01),
           file.path(out, "settings.txt"))
