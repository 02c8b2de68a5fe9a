# The stop rule with a judged stretch of at least 300 sweeps (the last half
# of a run shorter than 600) against the rule of the last fifth alone, on
# the long runs of bench/convergence/stop-rule.R: one fixed run per corpus
# and k from set.seed(1) at the defaults (learned priors), made with
#   Rscript bench/convergence/stop-rule.R job <case> <dir>
# for readme, sotu20, sotu100, small, inaugural, friends (package commit
# 8f1f769, whose sampler and trace are this commit's), their traces kept in
# bench/convergence/stop-window-traces.rds. "auto" reads only the trace and
# a fixed run is identical to the auto run up to its stop, so both rules
# are judged on the same traces exactly: the first check (every 50 sweeps)
# each rule meets, with the priors' rule of the package in both; what the
# chain still gained after it (the mean total of the run's last tenth minus
# the total at the stop, per token); the share of later checks that meet
# the rule; seconds scaled from the long run's wall time (shared machine);
# the learned priors at the stop against their mean over the run's second
# half.
#
#   Rscript bench/convergence/stop-window.R
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
ns <- asNamespace("quillmere")
runs <- readRDS(file.path("bench", "convergence", "stop-window-traces.rds"))

schedule_of <- function(r) {
  c(r$learn, list(learned = c("alpha", "beta"), doc_length = r$n_tokens / r$n_docs,
                  topic_size = r$n_tokens / r$k, n_terms = r$n_terms))
}
# The rule of the previous version: the rise read over the last fifth only.
fifth_rule <- function(tr, s, r) {
  rows <- ns$fifth_rows(tr, s)
  if (length(rows) < 2) return(FALSE)
  rise <- ns$fifth_slope(tr$sweep[rows], tr$total[rows]) * (s / 5) / r$n_tokens
  rise <= ns$trace_tolerance(r$n_tokens) &&
    is.null(ns$priors_unsettled(tr, s, schedule_of(r)))
}
package_rule <- function(tr, s, r) {
  isTRUE(ns$trace_converged(tr, s, r$n_tokens, schedule_of(r)))
}

order <- c("readme", "small", "inaugural", "friends", "sotu20", "sotu100")
label <- c(readme = "README example (training part)", small = "221 paragraphs (bundled, 1901-02)",
           inaugural = "inaugural paragraphs", friends = "friends episodes",
           sotu20 = "bundled paragraphs", sotu100 = "bundled paragraphs")
rows <- list()
for (case in order) {
  r <- runs[[case]]
  tr <- r$trace
  n <- r$n_tokens
  checks <- seq(50, min(r$sweeps, 5000), by = 50)
  late <- tr$sweep > 0.9 * r$sweeps
  half <- tr$sweep > 0.5 * r$sweeps
  for (rule in c("last fifth (before)", "at least 300 sweeps (now)")) {
    f <- if (startsWith(rule, "last")) fifth_rule else package_rule
    met <- vapply(checks, function(s) f(tr[tr$sweep <= s, ], s, r), TRUE)
    stop_at <- if (any(met)) checks[which(met)[1]] else NA
    i <- match(if (is.na(stop_at)) max(checks) else stop_at, tr$sweep)
    rows[[length(rows) + 1]] <- data.frame(
      case = label[[case]], tokens = n, k = r$k, rule = rule,
      stop = stop_at, levelled_off = !is.na(stop_at),
      seconds = round(r$seconds * tr$sweep[i] / r$sweeps),
      left_nats = signif((mean(tr$total[late]) - tr$total[i]) / n, 2),
      later_met = if (is.na(stop_at)) NA else round(mean(met[checks > stop_at]), 2),
      alpha_sum = signif(tr$alpha[i], 3), alpha_late = signif(mean(tr$alpha[half]), 3),
      beta = signif(tr$beta[i], 3), beta_late = signif(mean(tr$beta[half]), 3))
  }
}
options(width = 220)
print(do.call(rbind, rows), row.names = FALSE)
