# The dating calibration's corpora and folds are bench/common/heldout.R's
# bench_corpus(); this file adds what the calibration scripts share.
source(file.path(here, "dating-setup.R"))

# A fit's calibration units, cross-fitted, and their words' data, made as
# the package's calibration makes them (its internals), for scripts that
# vary what the calibration does next.
calibration_inputs <- function(fit, group) {
  ns <- asNamespace("quillmere")
  units <- ns$with_seed(ns$fit_stream_seed(fit$z), {
    u <- ns$calibration_units(fit, group, 400, NULL)
    ns$cross_fit(fit, u, min(100L, fit$n_iter))
  })
  list(units = units, words = ns$word_calibration_data(fit, units, 256L))
}
