# The cost per sweep of covariates in the document prior by how often their
# coefficients are refitted (learn$covariates_every), against the
# learned-prior fit on the dense sampler, on the bundled State of the Union
# paragraphs (19,743 paragraphs, 688,015 tokens) with the president's party
# as the covariate: whole fits of 200 sweeps without the dating
# calibration, the median of three, and the time spent in the refits.
# Beta is learned every 10 sweeps in every fit. What the cadence does to
# the estimates is in coverage-prior-every50.out and
# prior-real-inaugural-every50.out (beside coverage-prior.out and
# prior-real-inaugural.out, refitted every 10 sweeps).
# Run from the package root:
#   Rscript bench/covariates/cadence.R [lib] > bench/covariates/cadence.out
args <- commandArgs(TRUE)
if (length(args) >= 1) .libPaths(c(args[1], .libPaths()))
suppressMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
n_iter <- 200L
reps <- 3L
docs <- sotu_docs
docs$party <- factor(docs$party)
ns <- asNamespace("quillmere")
refit_time <- 0
refits <- 0L
orig <- ns$refit_lambda
unlockBinding("refit_lambda", ns)
assign("refit_lambda", function(...) {
  t <- proc.time()[["elapsed"]]
  on.exit({
    refit_time <<- refit_time + proc.time()[["elapsed"]] - t
    refits <<- refits + 1L
  })
  orig(...)
}, ns)
time_fit <- function(k, ...) {
  times <- numeric(reps)
  spent <- numeric(reps)
  for (r in seq_len(reps)) {
    refit_time <<- 0
    refits <<- 0L
    set.seed(r)
    times[r] <- system.time(suppressWarnings(suppressMessages(
      qm_fit(sotu_dtm, docs$year, k = k, n_iter = n_iter,
             calibrate = FALSE, ...))))[["elapsed"]]
    spent[r] <- refit_time
  }
  c(median = stats::median(times), refit = stats::median(spent),
    n = refits)
}
cat(sprintf("# %d sweeps per fit, median of %d fits; party: %d levels\n",
            n_iter, reps, nlevels(docs$party)))
rows <- list()
for (k in c(20L, 50L)) {
  base <- time_fit(k, sampler = "dense")
  for (every in c(10L, 25L, 50L)) {
    cov <- time_fit(k, prevalence = ~ party, data = docs,
                    learn = list(covariates_every = every))
    rows[[length(rows) + 1]] <- data.frame(
      k = k, covariates_every = every,
      learned_s_per_sweep = base[["median"]] / n_iter,
      covariates_s_per_sweep = cov[["median"]] / n_iter,
      refits = cov[["n"]], refits_s = cov[["refit"]],
      ratio = cov[["median"]] / base[["median"]])
  }
}
print(do.call(rbind, rows), digits = 4, row.names = FALSE)
