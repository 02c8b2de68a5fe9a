# The planted corpus of planted.R (1,500 documents at integer years
# 1900-2000, 60 tokens each, k = 6: topic 1 active around 1925 and 1975,
# topics 2-5 around 1912, 1945, 1960, 1988, topic 6 flat), fitted by the
# package's chain under time_model = "beta" and "share" (qm_fit()
# defaults, 300 sweeps, no dating calibration), five seeds. A topic's
# modes are the local maxima of at least 20% of its highest on the cells
# that hold text, of its own curve (curve_*: the Beta density; for share
# exp(E_k), its ratio to the corpus' density) and of its implied
# prevalence P(k | t) (prev_*). Topic 1 passes (pass1) with exactly two
# modes, each within 3% of the span of a planted one; *_others counts
# topics 2-5 with exactly one, within 3% of the planted peak.
#
#   Rscript bench/time-model/core-planted.R [seeds]    (default 1:5)

args <- commandArgs(TRUE)
seeds <- if (length(args)) as.integer(args) else 1:5
source(file.path("bench", "time-model", "planted.R"))

fitted_candidate <- function(fit) {
  if (!identical(fit$time_model, "share")) return(cand_beta(fit$psi))
  tab <- fit$share$table
  at <- function(t) {
    tab[quillmere:::time_cell(t, fit$share$margin, fit$share$cells), ,
        drop = FALSE]
  }
  # g(t) is common to every topic at t: the prevalence does not need it.
  list(logf = at, log_share = at)
}

core_planted_run <- function(seed) {
  pc <- planted_corpus(seed)
  rows <- lapply(c("beta", "share"), function(tm) {
    set.seed(seed)
    fit <- suppressWarnings(suppressMessages(
      qm_fit(pc$x, pc$year, k = pc$K, n_iter = 300L, calibrate = FALSE,
             time_model = tm)))
    planted_scores(fit, pc, stats::setNames(list(fitted_candidate(fit)), tm),
                   seed)
  })
  out <- do.call(rbind, rows)
  names(out)[names(out) == "density"] <- "time_model"
  out
}

res <- do.call(rbind, lapply(seeds, core_planted_run))
summ <- do.call(rbind, lapply(split(res, factor(res$time_model,
                                                unique(res$time_model))),
  function(r) data.frame(time_model = r$time_model[1], seeds = nrow(r),
                         curve_pass1 = sum(r$curve_pass1),
                         curve_others = sum(r$curve_others),
                         prev_pass1 = sum(r$prev_pass1),
                         prev_others = sum(r$prev_others))))
tm_write("core-planted.out",
         c("", "Planted corpus of planted.R, fitted by qm_fit(time_model = ) (defaults,",
           "300 sweeps); modes of each topic's own curve (curve_*) and of its implied",
           "prevalence (prev_*); topic 1 passes with exactly its two planted modes",
           "within 3% of the span; *_others: topics 2-5 with their one mode.",
           "", "Summary over seeds (others out of 4 per seed):", "",
           tm_fmt(summ), "", "Per seed:", "", tm_fmt(res)), "splines")
