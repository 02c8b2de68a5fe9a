# What skipping the end-of-fit dating calibration saves: a default fit of
# the bundled corpus at k = 50 with and without it (and the calibration
# made later, checked identical to the fit's), and one qm_search() cell
# with and without the dating error. Run from the package root:
#
#   R_LIBS=<library> Rscript bench/dating/skip-calibration.R
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
x <- sotu_dtm
year <- sotu_docs$year
elapsed <- function(expr) system.time(expr)[["elapsed"]]
quiet <- function(expr) suppressWarnings(suppressMessages(expr))

t_full <- elapsed({ set.seed(1); full <- quiet(qm_fit(x, year, k = 50)) })
t_lazy <- elapsed({ set.seed(1); lazy <- quiet(qm_fit(x, year, k = 50,
                                                      calibrate = FALSE)) })
t_later <- elapsed(later <- qm_calibrate_dating(lazy))
later$call <- full$call
cat(sprintf("fit k = 50, %d sweeps: %.1f s calibrated, %.1f s with calibrate = FALSE (%.0f%% saved); calibrating later %.1f s; identical to the fit's: %s\n",
            full$n_iter, t_full, t_lazy, 100 * (1 - t_lazy / t_full), t_later,
            identical(later, full)))

cell <- function(dating) {
  quiet(qm_search(x, year, k = 50, seeds = 1, groups = sotu_docs$address,
                  dating = dating))
}
with_dating <- cell(TRUE)
without <- cell(FALSE)
cat(sprintf("search cell k = 50: %.1f s with the dating error (%.2f years), %.1f s without (%.0f%% saved); other scores identical: %s\n",
            with_dating$seconds, with_dating$dating_error, without$seconds,
            100 * (1 - without$seconds / with_dating$seconds),
            identical(with_dating[, 1:7], without[, 1:7])))
