# Where the true times fall in the predictive distributions (PIT) of the
# calibration's own held-out units and of the test units, before and after
# the recalibration, on the folds of bench/dating/dating-calibration.R (same fits
# and seeds): is the recalibration learned on units dated like the test
# units? One row per unit: fold, kind, time, length, PIT raw and mapped.
#
#   Rscript bench/dating/dating-pit.R OUTFILE [corpus]
args <- commandArgs(trailingOnly = TRUE)
out_file <- args[1]
corpus <- if (length(args) >= 2) args[2] else "inaugural"
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header("quanteda")
ns <- asNamespace("quillmere")
cp <- bench_corpus(corpus)
units <- unique(cp$unit)
num <- function(t) as.numeric(t)
# The calibration's PITs, and the posteriors dating hands to its summary.
caught <- new.env()
trace("held_out_pit", where = ns, print = FALSE, exit = quote(
  if (is.null(caught$pit)) caught$pit <- returnValue()))
trace("posterior_summary", where = ns, print = FALSE, tracer = quote(
  caught$post <- list(p = p, centre = centre, width = width, recal = recal)))
# A PIT through the inverse of the map dating applies at each length.
mapped <- function(u, recal, lengths) {
  if (is.null(recal)) return(u)
  grid <- c(0, ns$recalibration_probs, 1)
  m <- ns$recalibrate(grid, recal, lengths)
  vapply(seq_along(u), function(i) {
    stats::approx(m[i, ], grid, xout = u[i], ties = "ordered")$y
  }, 0)
}
rows <- list()
for (fold in seq_along(cp$folds)) {
  held <- cp$unit %in% units[cp$folds[[fold]]]
  set.seed(fold)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x[!held, ], cp$time[!held], k = cp$k, n_iter = 500L,
           verbose = FALSE, group = cp$unit[!held])))
  caught$pit <- NULL
  fit <- qm_calibrate_dating(fit, group = cp$unit[!held])
  cal <- fit$dating
  n_units <- cal$units
  # The units the calibration dated, in its own random order.
  cal_units <- ns$with_seed(ns$fit_stream_seed(fit$z),
    ns$calibration_units(fit, cp$unit[!held], 400, NULL))
  pit <- caught$pit[seq_len(n_units)]
  rows[[length(rows) + 1]] <- data.frame(
    fold = fold, kind = "calibration", time = cal_units$time,
    length = cal_units$lengths, pit = pit,
    mapped = mapped(pit, cal$recalibration, cal_units$lengths))
  test_unit <- cp$unit[held]
  set.seed(100 + fold)
  p <- suppressMessages(qm_predict_time(fit, cp$x[held, ], group = test_unit,
                                        level = 0.5))
  post <- caught$post
  truth_unit <- ns$time_to_unit(fit$time_scale, as.vector(tapply(
    num(cp$time[held]), factor(test_unit, unique(test_unit)), stats::median)))
  lo <- post$centre - post$width / 2
  frac <- pmin(pmax(outer(truth_unit, lo, "-") / post$width, 0), 1)
  u <- rowSums(post$p * frac)
  len <- as.vector(tapply(Matrix::rowSums(cp$x[held, ]),
                          factor(test_unit, unique(test_unit)), sum))
  year <- as.vector(tapply(num(cp$time[held]),
                           factor(test_unit, unique(test_unit)), stats::median))
  # The predictive's own probability of the interval widened by half a
  # stamp unit either side: what a calibrated predictive covers so counted.
  cdf <- function(t) {
    at <- ns$time_to_unit(fit$time_scale, t)
    mapped(rowSums(post$p * pmin(pmax(outer(at, lo, "-") / post$width, 0), 1)),
           cal$recalibration, len)
  }
  expected_slack <- cdf(num(p$upper) + 0.5) - cdf(num(p$lower) - 0.5)
  rows[[length(rows) + 1]] <- data.frame(
    fold = fold, kind = "test", time = truth_unit, length = len, pit = u,
    expected_slack = expected_slack,
    mapped = mapped(u, cal$recalibration, len),
    inside = p$lower <= year & year <= p$upper,
    inside_slack = p$lower - 0.5 <= year & year <= p$upper + 0.5,
    width50 = p$upper - p$lower)
  cat(sprintf("fold %d done\n", fold))
}
rows <- lapply(rows, function(r) {
  for (n in c("inside", "inside_slack", "width50", "expected_slack")) if (is.null(r[[n]])) r[[n]] <- NA
  r
})
d <- do.call(rbind, rows)
test <- d[d$kind == "test", ]
cat(sprintf(paste0("test units' 50%% intervals: cover %.2f (%.2f counting half a ",
                   "stamp unit either side), median width %.1f\n"),
            mean(test$inside), mean(test$inside_slack),
            stats::median(test$width50)))
cat(sprintf(paste0("the predictive's own probability of those intervals ",
                   "widened by half a unit either side: mean %.2f\n"),
            mean(test$expected_slack)))
saveRDS(d, out_file)
cover <- function(u, level) mean(abs(u - 0.5) <= level / 2)
span <- range(d$time)
d$era <- ifelse(d$time < mean(span), "early half", "late half")
d$edge <- ifelse(d$time < span[1] + 0.1 * diff(span) |
                   d$time > span[2] - 0.1 * diff(span), "edge tenth", "inside")
d$long <- ifelse(d$length >= stats::median(d$length), "longer", "shorter")
summ <- function(by) {
  s <- split(d, d[c("kind", by)], drop = TRUE)
  do.call(rbind, lapply(names(s), function(n) {
    x <- s[[n]]
    data.frame(group = n, n = nrow(x),
               raw50 = round(cover(x$pit, 0.5), 2),
               raw90 = round(cover(x$pit, 0.9), 2),
               mapped50 = round(cover(x$mapped, 0.5), 2),
               mapped90 = round(cover(x$mapped, 0.9), 2),
               mean_abs_pit = round(mean(abs(x$pit - 0.5)), 3))
  }))
}
print(summ(character()))
d$all <- "all"
for (by in c("all", "era", "edge", "long")) print(summ(by))
