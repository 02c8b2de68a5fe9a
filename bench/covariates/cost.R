# The cost per sweep of covariates in the document prior against the
# learned-prior fit (alpha and beta learned, the default) on the bundled
# State of the Union paragraphs (19,743 paragraphs, 688,015 tokens), with
# the president's party as the covariate: whole fits of a fixed number of
# sweeps without the dating calibration, each timed three times (the
# median kept), on the dense sampler (the one covariates run on, and the
# one "auto" picks below 200 topics). The time of the
# refits of lambda is measured apart (they run every 10 sweeps after sweep
# 50 by default; `every50` refits every 50 sweeps, learn = list(every =
# 50), which also learns beta every 50).
# Run from the package root:
#   Rscript bench/covariates/cost.R [lib] > bench/covariates/cost.out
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
orig <- ns$refit_lambda
unlockBinding("refit_lambda", ns)
assign("refit_lambda", function(...) {
  t <- proc.time()[["elapsed"]]
  on.exit(refit_time <<- refit_time + proc.time()[["elapsed"]] - t)
  orig(...)
}, ns)
time_fit <- function(k, ...) {
  times <- numeric(reps)
  refits <- numeric(reps)
  for (r in seq_len(reps)) {
    refit_time <<- 0
    set.seed(r)
    times[r] <- system.time(suppressWarnings(suppressMessages(
      qm_fit(sotu_dtm, docs$year, k = k, n_iter = n_iter,
             calibrate = FALSE, ...))))[["elapsed"]]
    refits[r] <- refit_time
  }
  c(median = stats::median(times), refit = stats::median(refits))
}
cat(sprintf("# %d sweeps per fit, median of %d fits; party: %d levels\n",
            n_iter, reps, nlevels(docs$party)))
rows <- list()
for (k in c(20L, 50L)) {
  learned_dense <- time_fit(k, sampler = "dense")
  cov <- time_fit(k, prevalence = ~ party, data = docs)
  cov50 <- time_fit(k, prevalence = ~ party, data = docs,
                    learn = list(every = 50))
  rows[[length(rows) + 1]] <- data.frame(
    k = k,
    learned_dense_s_per_sweep = learned_dense[["median"]] / n_iter,
    covariates_s_per_sweep = cov[["median"]] / n_iter,
    refits_s = cov[["refit"]],
    ratio = cov[["median"]] / learned_dense[["median"]],
    every50_s_per_sweep = cov50[["median"]] / n_iter,
    every50_refits_s = cov50[["refit"]],
    every50_ratio = cov50[["median"]] / learned_dense[["median"]])
}
print(do.call(rbind, rows), digits = 4, row.names = FALSE)
