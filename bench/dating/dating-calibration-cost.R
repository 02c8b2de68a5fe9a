# The dating calibration's cost on a test-sized fit: the planted corpus of
# tests/testthat/helper-corpus.R (150 documents of 25 tokens, 3 topics, 30
# sweeps), median seconds of five calibrations of one fit. Run from the
# package root against each installed version to compare, one after the
# other (the figures move with the machine's load):
#
#   R_LIBS=<library> Rscript bench/dating/dating-calibration-cost.R
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
source(file.path("tests", "testthat", "helper-corpus.R"))
set.seed(1)
p <- planted_corpus(n_docs = 150)
fit <- qm_fit(p$docs, p$year, k = 3, n_iter = 30, verbose = FALSE)
print(fit$dating)
secs <- replicate(5, system.time(quillmere:::calibrate_dating(fit))[["elapsed"]])
cat(sprintf("calibration: median %.3f s (min %.3f, max %.3f)\n",
            stats::median(secs), min(secs), max(secs)))
