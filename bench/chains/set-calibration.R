# A set of chains calibrated once against one calibration per chain: the
# dating of held-out inaugural addresses (every fifth address held out
# whole, each of the five folds in turn, seed = fold; the set fitted with
# the addresses as `group`) by a set of 4 chains, k = 10, 300 sweeps, on 2
# workers; the error of
# the date of each held-out address (folded in whole), the coverage and
# width of its 90 % interval, and the fit's seconds. Run once per build,
# from the package root, with the build's library first:
#   R_LIBS=<lib> QM_BUILD=<name> Rscript bench/chains/set-calibration.R
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
source(file.path("bench", "common", "heldout.R"))
bench_header("quanteda", env = "QM_BUILD")
build <- Sys.getenv("QM_BUILD", "this")
cp <- bench_corpus("inaugural")
future::plan(future::multisession, workers = 2)
cat("build fold units fit_s mean_abs_error_years coverage90 mean_width_years load\n")
all <- NULL
for (seed in seq_along(cp$folds)) {
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[seed]]]
  truth <- tapply(cp$time[held], cp$unit[held], `[`, 1)
  set.seed(seed)
  t <- system.time(fit <- suppressWarnings(suppressMessages(qm_fit(
    cp$x[!held, ], cp$time[!held], k = cp$k, n_iter = 300, chains = 4,
    group = cp$unit[!held], verbose = FALSE))))[["elapsed"]]
  set.seed(100 + seed)
  d <- suppressWarnings(suppressMessages(
    qm_predict_time(fit, cp$x[held, ], group = cp$unit[held])))
  y <- truth[as.character(d$document)]
  all <- rbind(all, data.frame(err = abs(d$time - y),
                               hit = d$lower <= y & y <= d$upper,
                               width = d$upper - d$lower, t = t))
  cat(sprintf("%s %d %d %.1f %.2f %.3f %.1f %s\n", build, seed, nrow(d), t,
              mean(abs(d$time - y)), mean(d$lower <= y & y <= d$upper),
              mean(d$upper - d$lower),
              strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
}
# The fit's seconds here: the mean over the folds.
cat(sprintf("%s all %d %.1f %.2f %.3f %.1f\n", build, nrow(all),
            mean(unique(all$t)), mean(all$err), mean(all$hit),
            mean(all$width)))
future::plan(future::sequential)
