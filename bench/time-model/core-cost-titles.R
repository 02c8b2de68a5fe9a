# The share model's cost on the corpus where its fits were dearest, the
# nberwp titles (corpora.R, training units): seconds per sweep of a
# 200-sweep qm_fit() (no calibration; total time / 200), beta and share,
# under the learned priors of the defaults and under fixed ones (alpha =
# 0.1, beta = 0.01); `reps` alternating runs, the least time of each.
#
#   Rscript bench/time-model/core-cost-titles.R [reps]

args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 2L
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
cp <- tm_corpus("nberwp")
tr <- !cp$held
x <- cp$x[tr, ]
time <- cp$time[tr]

one <- function(tm, priors) {
  set.seed(2)
  t0 <- proc.time()[["elapsed"]]
  args <- list(x, time, k = cp$k, n_iter = 200L, calibrate = FALSE,
               time_model = tm)
  if (priors == "fixed") args <- c(args, list(alpha = 0.1, beta = 0.01))
  suppressWarnings(suppressMessages(do.call(qm_fit, args)))
  (proc.time()[["elapsed"]] - t0) / 200
}

rows <- list()
for (priors in c("learned", "fixed")) {
  runs <- list(beta = numeric(), share = numeric())
  for (r in seq_len(reps)) {
    for (tm in c("beta", "share")) runs[[tm]] <- c(runs[[tm]], one(tm, priors))
  }
  rows[[length(rows) + 1]] <- data.frame(
    priors = priors, reps = reps, beta_s = min(runs$beta),
    share_s = min(runs$share), ratio = min(runs$share) / min(runs$beta))
}
res <- do.call(rbind, rows)
tm_write("core-cost-titles.out",
         c("", sprintf("nberwp titles, %d training documents, k = %d; seconds per sweep of",
                       nrow(x), cp$k),
           "a 200-sweep qm_fit() (total / 200), least of `reps` alternating runs.",
           "", tm_fmt(res, 4)), tm_corpus_packages)
