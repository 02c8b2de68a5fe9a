# The same addresses in both roles: each address's PIT (where its true
# year falls in its predictive before the recalibration map) as one of a
# calibration's held-out units, against its PIT as a held-out test address
# (bench/dating/dating-sotu240.R's, saved there as FITDIR/sotu240-pits.rds). The
# fits are bench/dating/dating-forget.R's `sotu10`. Needs the prototype hook of
# commit e4b2839 that returns the units' PITs (`pit` of choose_dating()).
#
#   R_LIBS=<prototype library> Rscript bench/dating/dating-paired.R FITDIR CORES
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- args[1]
cores <- as.integer(args[2])
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
ns <- asNamespace("quillmere")
cp <- bench_corpus("sotu10")
stopifnot(Sys.getenv("QM_PAIRED_WORKER") == "")
Sys.setenv(QM_PAIRED_WORKER = "1")
cal <- do.call(rbind, parallel::mclapply(1:10, function(f) {
  fit <- readRDS(file.path(fit_dir, sprintf("sotu10-f%d-fit.rds", f)))
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[f]]]
  group <- cp$unit[!held]
  inputs <- calibration_inputs(fit, group)
  units <- inputs$units
  chosen <- ns$choose_dating(units, TRUE, inputs$words, NULL)
  n <- length(units$unit_rows)
  data.frame(fit = f, address = unique(group)[units$ids],
             pit = chosen$pit[seq_len(n)])
}, mc.cores = cores))
test <- readRDS(file.path(fit_dir, "sotu240-pits.rds"))
pairs <- merge(cal, test)
cat(sprintf("%d pairs of %d addresses\n", nrow(pairs),
            length(unique(pairs$address))))
cat(sprintf("mean PIT: as a calibration unit %.3f, as a test address %.3f\n",
            mean(pairs$pit), mean(pairs$test_pit)))
print(stats::t.test(pairs$pit, pairs$test_pit, paired = TRUE))
cat(sprintf("correlation %.3f\n", stats::cor(pairs$pit, pairs$test_pit)))
for (cut in c(0.05, 0.1)) {
  cat(sprintf(paste0("below %.2f: %.3f as units, %.3f as tests; above %.2f:",
                     " %.3f as units, %.3f as tests\n"), cut,
              mean(pairs$pit < cut), mean(pairs$test_pit < cut), 1 - cut,
              mean(pairs$pit > 1 - cut), mean(pairs$test_pit > 1 - cut)))
}
cat("\nQuantiles of the PITs, calibration units pooled over the ten fits",
    "and test addresses:\n")
probs <- c(0.05, 0.25, 0.5, 0.75, 0.95)
print(rbind(units = stats::quantile(cal$pit, probs),
            tests = stats::quantile(test$test_pit, probs)), digits = 3)
