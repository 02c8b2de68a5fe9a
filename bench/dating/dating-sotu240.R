# The bundled corpus's 240 addresses held out a tenth at a time (the fits
# of bench/dating/dating-forget.R's `sotu10`, run it first): the plain and the
# half-unit coverage by the posterior's grid, and where the addresses'
# true years fall in their predictive before the recalibration map (their
# PITs) against the maps the ten calibrations made of their own units.
#
#   R_LIBS=<library> Rscript bench/dating/dating-sotu240.R FITDIR CORES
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
grids <- c(256L, 512L, 1024L)
summary_of <- get("posterior_summary", ns)
stopifnot(Sys.getenv("QM_SOTU240_WORKER") == "")
Sys.setenv(QM_SOTU240_WORKER = "1")
res <- parallel::mclapply(1:10, function(f) {
  fit <- readRDS(file.path(fit_dir, sprintf("sotu10-f%d-fit.rds", f)))
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[f]]]
  tu <- cp$unit[held]
  truth <- tapply(as.numeric(cp$time[held]), factor(tu, unique(tu)),
                  stats::median)
  dated <- do.call(rbind, lapply(grids, function(g) {
    do.call(rbind, lapply(c(0.5, 0.9), function(level) {
      set.seed(100 + f)
      p <- suppressMessages(qm_predict_time(fit, cp$x[held, ], group = tu,
                                            level = level, n_grid = g))
      data.frame(grid = g, level = level,
                 truth = as.vector(truth[p$document]),
                 time = p$time, lower = p$lower, upper = p$upper)
    }))
  }))
  # The posterior before its map, caught where it is summarised.
  seen <- new.env()
  utils::assignInNamespace("posterior_summary", function(p, centre, width,
                                                         level, ...) {
    seen$p <- rbind(seen$p, p)
    seen$centre <- centre
    seen$width <- width
    summary_of(p, centre, width, level, ...)
  }, ns)
  set.seed(100 + f)
  p <- suppressMessages(qm_predict_time(fit, cp$x[held, ], group = tu,
                                        n_grid = 256L))
  at <- ns$time_to_unit(fit$time_scale, as.vector(truth[p$document]))
  start <- seen$centre - seen$width / 2
  pit <- vapply(seq_along(at), function(i) {
    sum(seen$p[i, ] * pmin(pmax((at[i] - start) / seen$width, 0), 1))
  }, 0)
  map <- fit$dating$recalibration$quantiles
  list(dated = dated, pit = pit, map = map[, ncol(map)],
       address = as.integer(p$document))
}, mc.cores = cores, mc.preschedule = FALSE)
d <- do.call(rbind, lapply(res, `[[`, "dated"))
for (g in grids) for (l in c(0.9, 0.5)) {
  x <- d[d$grid == g & d$level == l, ]
  cat(sprintf(paste0("n_grid %4d, %d%%: plain %.3f, half a year either ",
                     "side %.3f, MAE %.3f years, median width %.2f\n"),
              g, round(100 * l), mean(x$lower <= x$truth & x$truth <= x$upper),
              mean(x$lower - 0.5 <= x$truth & x$truth <= x$upper + 0.5),
              mean(abs(x$time - x$truth)), stats::median(x$upper - x$lower)))
}
pit <- unlist(lapply(res, `[[`, "pit"))
saveRDS(data.frame(address = unlist(lapply(res, `[[`, "address")),
                   test_pit = pit), file.path(fit_dir, "sotu240-pits.rds"))
probs <- c(0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95)
maps <- sapply(res, `[[`, "map")
cat("\nQuantiles of the PITs: the 240 test addresses, and the whole units'",
    "map (mean of the ten calibrations)\n")
print(rbind(test = stats::quantile(pit, probs),
            calibration = rowMeans(maps)[round(100 * probs)]), digits = 3)
below <- sum(vapply(res, function(r) sum(r$pit < r$map[5]), 0))
above <- sum(vapply(res, function(r) sum(r$pit > r$map[95]), 0))
cat(sprintf(paste0("\nTest addresses below their map's 5%% point: %d of %d;",
                   " above its 95%% point: %d; raw PIT below 0.05: %.3f, ",
                   "above 0.95: %.3f\n"),
            below, length(pit), above, mean(pit < 0.05), mean(pit > 0.95)))
