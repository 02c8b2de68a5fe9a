# Two more ways the calibration's held-out units could differ from new
# texts, measured on the fits of bench/dating/dating-forget.R (run it first, with
# the corpora below): the settings chosen on the same units whose PITs make
# the recalibration map (here: chosen on half the units, the map made of
# the other half's PITs, and the other way round), and the number of folds
# of the topics' cross-fit (QM_TOPIC_FOLDS=4: four folds, so that a
# held-out unit's neighbours in time are missing as rarely as a new
# text's). Needs the prototype hooks of the commit that added this script
# (choose_dating(scored =), option quillmere.proto_folds) of commit e4b2839,
# removed after.
#
#   R_LIBS=<prototype library> Rscript bench/dating/dating-crossfit.R FITDIR CORES
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- args[1]
cores <- as.integer(args[2])
n_folds <- Sys.getenv("QM_TOPIC_FOLDS")
if (nzchar(n_folds)) options(quillmere.proto_folds = as.integer(n_folds))
out_dir <- file.path(fit_dir, paste0("crossfit", n_folds))
dir.create(out_dir, showWarnings = FALSE)
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(c("quanteda", "friends", "schrute"))
ns <- asNamespace("quillmere")
jobs <- rbind(data.frame(corpus = "sotu10", fold = 1:10),
              data.frame(corpus = "inaugural", fold = 1:5),
              data.frame(corpus = "friends", fold = 1:5),
              data.frame(corpus = "office", fold = 1:5))
run_job <- function(j) {
  out <- file.path(out_dir, sprintf("%s-%d.rds", j$corpus, j$fold))
  if (file.exists(out)) return(readRDS(out))
  cp <- bench_corpus(j$corpus)
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[j$fold]]]
  fit <- readRDS(file.path(fit_dir, sprintf("%s-f%d-fit.rds", j$corpus,
                                            j$fold)))
  group <- cp$unit[!held]
  inputs <- calibration_inputs(fit, group)
  units <- inputs$units
  words <- inputs$words
  full <- ns$choose_dating(units, TRUE, words, NULL)
  n_units <- length(units$unit_rows)
  half <- c(seq_len(n_units), units$parts$unit) %% 2
  pit <- numeric(length(half))
  for (h in 0:1) {
    r <- ns$choose_dating(units, TRUE, words, NULL, scored = half != h)
    pit[half == h] <- r$pit[half == h]
  }
  crossed <- full
  crossed$recalibration <- ns$pit_quantiles(pit, units)
  tu <- cp$unit[held]
  truth <- tapply(as.numeric(cp$time[held]), factor(tu, unique(tu)),
                  stats::median)
  rows <- list()
  for (variant in c("same units", "crossed")) {
    fit$dating <- if (variant == "same units") full else crossed
    fit$dating$pit <- NULL
    for (level in c(0.5, 0.9)) {
      set.seed(100 + j$fold)
      p <- suppressMessages(qm_predict_time(fit, cp$x[held, ], group = tu,
                                            level = level))
      rows[[length(rows) + 1]] <- data.frame(
        corpus = j$corpus, variant = variant, level = level,
        truth = as.vector(truth[p$document]), time = as.numeric(p$time),
        lower = as.numeric(p$lower), upper = as.numeric(p$upper))
    }
  }
  r <- do.call(rbind, rows)
  saveRDS(r, out)
  r
}
stopifnot(Sys.getenv("QM_CROSSFIT_WORKER") == "")
Sys.setenv(QM_CROSSFIT_WORKER = "1")
res <- parallel::mclapply(split(jobs, seq_len(nrow(jobs))), run_job,
                          mc.cores = cores, mc.preschedule = FALSE)
d <- do.call(rbind, Filter(is.data.frame, res))
tab <- do.call(rbind, lapply(split(d, list(d$corpus, d$variant)), function(x) {
  l9 <- x[x$level == 0.9, ]
  l5 <- x[x$level == 0.5, ]
  inside <- function(y, s) y$lower - s <= y$truth & y$truth <= y$upper + s
  data.frame(corpus = x$corpus[1], map = x$variant[1], units = nrow(l9),
             mae = mean(abs(l9$time - l9$truth)),
             plain90 = mean(inside(l9, 0)), plain50 = mean(inside(l5, 0)),
             slack90 = mean(inside(l9, 0.5)), slack50 = mean(inside(l5, 0.5)),
             width90 = stats::median(l9$upper - l9$lower))
}))
cat(sprintf("topic folds: %s\n", if (nzchar(n_folds)) n_folds else "default"))
options(width = 160)
print(format(tab[order(tab$corpus, tab$map), ], digits = 3),
      row.names = FALSE)
