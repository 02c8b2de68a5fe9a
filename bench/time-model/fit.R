# Fits today's model to the training units of each corpus named (cached in
# bench/time-model/.cache, read by densities.R and dating.R):
#   Rscript bench/time-model/fit.R SEED corpus ...
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
args <- commandArgs(TRUE)
seed <- as.integer(args[1])
for (name in args[-1]) {
  r <- tm_fit(name, seed)
  cat(sprintf("%s: %d docs, k = %d, %d sweeps, seed %d, %.1f s\n", name,
              length(r$fit$documents), r$fit$k, r$n_iter, seed,
              r$fit_seconds))
}
