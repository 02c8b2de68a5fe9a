# The cost per sweep of covariates in the document prior by how far each
# refit of their coefficients goes (L-BFGS-B iterations, `refit_maxit`:
# 100, optim()'s default, ran to convergence, about 80 evaluations at
# every refit; 10, the default, goes on from the last refit) and how
# often they are refitted (learn$covariates_every), against the
# learned-prior fit on the dense sampler, on the bundled State of the Union
# paragraphs (19,743 paragraphs, 688,015 tokens) with the president's party
# as the covariate: whole fits of 200 sweeps without the dating
# calibration, the median of three, and the time spent in the refits.
# Beta is learned every 10 sweeps in every fit. What the shorter refits do
# to the estimates is in coverage-prior-maxit10.out and
# prior-real-inaugural*-maxit10.out, beside coverage-prior.out and
# prior-real-inaugural*.out (refits to convergence); refits every 50 sweeps
# in coverage-prior-every50.out and prior-real-inaugural-every50.out.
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
unlockBinding("refit_maxit", ns)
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
  for (cfg in list(c(100L, 10L), c(10L, 10L), c(5L, 10L), c(10L, 25L),
                   c(100L, 50L))) {
    assign("refit_maxit", cfg[1], ns)
    cov <- time_fit(k, prevalence = ~ party, data = docs,
                    learn = list(covariates_every = cfg[2]))
    rows[[length(rows) + 1]] <- data.frame(
      k = k, maxit = cfg[1], covariates_every = cfg[2],
      learned_s_per_sweep = base[["median"]] / n_iter,
      covariates_s_per_sweep = cov[["median"]] / n_iter,
      refits = cov[["n"]], refits_s = cov[["refit"]],
      ratio = cov[["median"]] / base[["median"]])
  }
}
print(do.call(rbind, rows), digits = 4, row.names = FALSE)
