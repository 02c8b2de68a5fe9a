# Whole texts dated by a model calibrated on their parts without `group`,
# on the fits of bench/dating/dating-forget.R (run it first): each fit's chain is
# calibrated again without `group` (the chain does not depend on it), and
# its held-out units, whole, are dated by both calibrations.
#
#   R_LIBS=<library> Rscript bench/dating/dating-nogroup-folds.R FITDIR CORES [corpus ...]
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- args[1]
cores <- as.integer(args[2])
corpora <- if (length(args) >= 3) args[-(1:2)] else c("inaugural", "sotu10")
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header("quanteda")
folds <- list(inaugural = 1:5, sotu10 = 1:10)
jobs <- do.call(rbind, lapply(corpora, function(cn) {
  data.frame(corpus = cn, fold = folds[[cn]])
}))
run_job <- function(j) {
  cp <- bench_corpus(j$corpus)
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[j$fold]]]
  fit <- readRDS(file.path(fit_dir, sprintf("%s-f%d-fit.rds", j$corpus,
                                            j$fold)))
  grouped <- qm_calibrate_dating(fit, group = cp$unit[!held])
  alone <- qm_calibrate_dating(fit)
  tu <- cp$unit[held]
  truth <- tapply(as.numeric(cp$time[held]), factor(tu, unique(tu)),
                  stats::median)
  rows <- list()
  for (cal in c("group", "no group")) {
    m <- if (cal == "group") grouped else alone
    for (level in c(0.5, 0.9)) {
      set.seed(100 + j$fold)
      p <- suppressWarnings(suppressMessages(
        qm_predict_time(m, cp$x[held, ], group = tu, level = level)))
      rows[[length(rows) + 1]] <- data.frame(
        corpus = j$corpus, calibration = cal, level = level,
        truth = as.vector(truth[p$document]), time = as.numeric(p$time),
        lower = as.numeric(p$lower), upper = as.numeric(p$upper),
        joined = if (is.null(m$dating$long)) 0L else m$dating$long$units)
    }
  }
  do.call(rbind, rows)
}
stopifnot(Sys.getenv("QM_NOGROUP_FOLDS_WORKER") == "")
Sys.setenv(QM_NOGROUP_FOLDS_WORKER = "1")
res <- parallel::mclapply(split(jobs, seq_len(nrow(jobs))), run_job,
                          mc.cores = cores, mc.preschedule = FALSE)
bad <- !vapply(res, is.data.frame, TRUE)
if (any(bad)) print(res[bad])
d <- do.call(rbind, res[!bad])
tab <- do.call(rbind, lapply(split(d, list(d$corpus, d$calibration)),
                             function(x) {
  l9 <- x[x$level == 0.9, ]
  l5 <- x[x$level == 0.5, ]
  inside <- function(y, s) y$lower - s <= y$truth & y$truth <= y$upper + s
  data.frame(corpus = x$corpus[1], calibration = x$calibration[1],
             units = nrow(l9), mae = mean(abs(l9$time - l9$truth)),
             plain90 = mean(inside(l9, 0)), plain50 = mean(inside(l5, 0)),
             slack90 = mean(inside(l9, 0.5)), slack50 = mean(inside(l5, 0.5)),
             width90 = stats::median(l9$upper - l9$lower),
             joined_texts = paste(range(l9$joined), collapse = "-"))
}))
options(width = 160)
print(format(tab[order(tab$corpus, tab$calibration), ], digits = 3),
      row.names = FALSE)
