# Helpers of bench/dating/dating.R and bench/dating/dating-fit.R. Their
# held-out designs are fold 1 of bench/common/heldout.R: sotu, the addresses
# 5, 15, ..., 235 (24 of 240) held out whole; blog, every tenth post from
# the fifth.
source(file.path("bench", "common", "heldout.R"))
dating_corpus <- function(name) heldout_split(name)

# corpus, time weight and seed of a fit file written by bench/dating/dating-fit.R
# (<corpus>-tw<weight>-s<seed>.rds), as regmatches() gives them.
fit_meta <- function(file) {
  regmatches(basename(file),
             regexec("^(.*)-tw([0-9.]+)-s([0-9]+)\\.rds$", basename(file)))[[1]]
}

# A time in the fit's units as a number: years, or days for Date stamps.
year_of <- function(fit, unit) {
  as.numeric(quillmere:::unit_to_number(fit$time_scale, unit))
}

# Share of true stamps inside a dating's intervals (a stamp counts half a
# unit either side, as stamps are whole years or days), and the intervals'
# median width.
interval_cover <- function(fit, s, truth) {
  mean(year_of(fit, s$lower) - 0.5 <= truth &
         truth <= year_of(fit, s$upper) + 0.5)
}
interval_width <- function(fit, s) {
  median(year_of(fit, s$upper) - year_of(fit, s$lower))
}
