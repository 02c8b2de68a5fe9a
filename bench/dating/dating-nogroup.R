# Whole texts dated by a model fitted on their parts without `group`: the
# design of bench/priors/priors.R's dating (the bundled State of the Union
# paragraphs, every tenth address held out whole, k = 50, learned priors at
# time_weight 4, 1,000 sweeps), with 50 % and 90 % intervals, and the same
# chain calibrated with `group` for comparison. Fits are kept in OUTDIR and
# reused, so that another version's calibration can be run on the same
# chains (qm_calibrate_dating()).
#
#   R_LIBS=<library> Rscript bench/dating/dating-nogroup.R OUTDIR SEED [recalibrate]
args <- commandArgs(trailingOnly = TRUE)
outdir <- args[1]
seed <- as.integer(args[2])
recal <- length(args) > 2 && args[3] == "recalibrate"
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
source(file.path("bench", "common", "completion.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
cp <- heldout_corpus("sotu")
path <- file.path(outdir, sprintf("fit-s%d.rds", seed))
if (file.exists(path)) {
  fit <- readRDS(path)
} else {
  set.seed(seed)
  secs <- system.time(fit <- suppressWarnings(suppressMessages(qm_fit(
    cp$train_x, cp$train_time, k = cp$k, alpha = "learn", beta = "learn",
    time_weight = 4, n_iter = 1000, verbose = FALSE))))[["elapsed"]]
  saveRDS(fit, path)
  cat(sprintf("seed %d: fit %.1f s\n", seed, secs))
}
if (recal) {
  secs <- system.time(fit <- qm_calibrate_dating(fit))[["elapsed"]]
  cat(sprintf("seed %d: calibration %.1f s\n", seed, secs))
}
g <- factor(cp$test_unit)
x <- methods::as(Matrix::fac2sparse(g) %*% cp$test_x, "CsparseMatrix")
rownames(x) <- levels(g)
truth <- as.numeric(tapply(cp$test_time, g, min))
score <- function(fit, label) {
  cat(sprintf("seed %d %s: %s\n", seed, label, format(fit$dating)))
  for (level in c(0.9, 0.5)) {
    set.seed(11)
    s <- withCallingHandlers(qm_predict_time(fit, x, level = level),
                             quillmere_dating_extrapolated = function(w) {
                               cat("  warning:", conditionMessage(w), "\n")
                               invokeRestart("muffleWarning")
                             })
    inside <- s$lower - 0.5 <= truth & truth <= s$upper + 0.5
    # The stamp itself inside the interval, without the half-year slack.
    plain <- s$lower <= truth & truth <= s$upper
    cat(sprintf(paste0("seed %d %s %d%%: addresses %d, MAE %.2f years, ",
                       "cover %.2f (plain count %.2f), median width %.1f\n"),
                seed, label, round(100 * level), length(truth),
                mean(abs(s$time - truth)), mean(inside), mean(plain),
                stats::median(s$upper - s$lower)))
  }
}
format.qm_dating <- function(x, ...) utils::capture.output(print(x))
score(fit, "no group")
if (!is.null(cp$train_unit)) {
  fit_g <- qm_calibrate_dating(fit, group = cp$train_unit)
  score(fit_g, "group")
}
