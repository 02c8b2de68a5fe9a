# The stop rule of n_iter = "auto" under the default learned priors: one
# long fixed run per corpus and k from set.seed(1), its trace (with the
# priors' trace) kept. "auto" reads only the trace, and a fixed run is
# identical to the auto run up to the auto run's stop, so every rule can be
# judged on a long run's trace exactly: where it stops, whether the chain
# has levelled off there, and where the priors are.
#
#   Rscript bench/convergence/stop-rule.R job <case> <dir>   # one long run
#   Rscript bench/convergence/stop-rule.R report <dir>       # the table
#
# Run from the package root with quillmere on the library path (set
# QM_LIB to put a library first).
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "heldout.R"))

cases <- list(
  readme = list(corpus = "readme", k = 50L, sweeps = 6000L),
  sotu20 = list(corpus = "sotu", k = 20L, sweeps = 4000L),
  sotu100 = list(corpus = "sotu", k = 100L, sweeps = 3500L),
  small = list(corpus = "small", k = 10L, sweeps = 3000L),
  inaugural = list(corpus = "inaugural", k = 10L, sweeps = 4000L),
  friends = list(corpus = "friends", k = 20L, sweeps = 4000L),
  blog = list(corpus = "blog", k = 50L, sweeps = 3500L)
)

case_corpus <- function(name) {
  if (name == "readme") {
    held <- sotu_docs$address %% 10 == 0
    return(list(x = sotu_dtm[!held, ], time = sotu_docs$year[!held]))
  }
  if (name == "sotu") return(list(x = sotu_dtm, time = sotu_docs$year))
  if (name == "small") {
    # About 270 paragraphs: the size at which the old rule stopped before
    # the priors' first update.
    keep <- sotu_docs$year %in% 1901:1902
    return(list(x = sotu_dtm[keep, ], time = sotu_docs$year[keep]))
  }
  cp <- bench_corpus(name)
  list(x = cp$x, time = cp$time)
}

job <- function(case, dir) {
  cs <- cases[[case]]
  cp <- case_corpus(cs$corpus)
  set.seed(1)
  t0 <- proc.time()
  fit <- suppressWarnings(qm_fit(cp$x, cp$time, k = cs$k, n_iter = cs$sweeps,
                                 verbose = FALSE))
  el <- proc.time() - t0
  saveRDS(list(case = case, k = cs$k, sweeps = cs$sweeps,
               n_docs = nrow(cp$x), n_tokens = sum(fit$doc_lengths),
               n_terms = length(fit$vocab),
               seconds = el[["elapsed"]], cpu = el[["user.self"]],
               trace = fit$trace, trace_alpha = fit$trace_alpha,
               learn = fit$prior$schedule,
               load = utils::read.table("/proc/loadavg")[[1]]),
          file.path(dir, paste0(case, ".rds")))
}

# The rule of this package's version (trace only), and what a rule sees.
rise_at <- function(tr, s, n) quillmere:::trace_rise(tr[tr$sweep <= s, ], s, n)
rel_change <- function(tr, col, s) {
  # Relative change of a prior over the last fifth of s sweeps.
  rows <- tr[tr$sweep <= s & tr$sweep >= s - s / 5, ]
  if (nrow(rows) < 2) return(NA_real_)
  x <- rows$sweep - mean(rows$sweep)
  y <- log(rows[[col]])
  abs(sum(x * (y - mean(y))) / sum(x * x)) * s / 5
}

report <- function(dir) {
  files <- list.files(dir, "\\.rds$", full.names = TRUE)
  for (f in files) {
    r <- readRDS(f)
    tr <- r$trace
    n <- r$n_tokens
    tol <- quillmere:::trace_tolerance(n)
    checks <- seq(50, r$sweeps, by = 50)
    rise <- vapply(checks, function(s) rise_at(tr, s, n), 0)
    ra <- vapply(checks, function(s) rel_change(tr, "alpha", s), 0)
    rb <- vapply(checks, function(s) rel_change(tr, "beta", s), 0)
    cat(sprintf("\n== %s: %d docs, %d tokens, k = %d, %d sweeps in %.0f s (load %.1f), tolerance %.4f\n",
                r$case, r$n_docs, n, r$k, r$sweeps, r$seconds, r$load, tol))
    tab <- data.frame(sweep = checks, rise = signif(rise, 3),
                      alpha_sum = signif(tr$alpha[match(checks, tr$sweep)], 4),
                      beta = signif(tr$beta[match(checks, tr$sweep)], 4),
                      d_log_alpha = signif(ra, 3), d_log_beta = signif(rb, 3))
    show <- tab$sweep %in% c(50, 100, 150, 200, 300, 400, 500, 700, 1000,
                             1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000)
    print(tab[show, ], row.names = FALSE)
    # Where each rule stops (the first check it meets; the cap of 3,000
    # sweeps), and what was left: the mean total of the run's last tenth
    # minus the total at the stop, per token, and the priors at the stop
    # against their mean over the run's last half.
    late <- tr$sweep > 0.9 * r$sweeps
    half <- tr$sweep > 0.5 * r$sweeps
    end_total <- mean(tr$total[late])
    rules <- list(
      `trace only (before)` = function(s) isTRUE(rise_at(tr, s, n) <= tol),
      `priors too, 0.0025` = rule_with(tr, n, r, 0.0025),
      `priors too, 0.005 (the rule)` = rule_with(tr, n, r, 0.005),
      `priors too, 0.01` = rule_with(tr, n, r, 0.01))
    rows <- lapply(names(rules), function(nm) {
      met <- vapply(checks, rules[[nm]], TRUE)
      stop_at <- if (any(met)) checks[which(met)[1]] else NA
      at <- if (is.na(stop_at)) min(3000, r$sweeps) else min(stop_at, 3000)
      i <- match(at, tr$sweep)
      data.frame(rule = nm, stop = stop_at,
                 seconds = round(r$seconds * at / r$sweeps),
                 left_nats = signif((end_total - tr$total[i]) / n, 2),
                 alpha_sum = signif(tr$alpha[i], 3),
                 alpha_late = signif(mean(tr$alpha[half]), 3),
                 beta = signif(tr$beta[i], 3),
                 beta_late = signif(mean(tr$beta[half]), 3),
                 later_met = if (is.na(stop_at)) NA else
                   round(mean(met[checks > stop_at]), 2))
    })
    print(do.call(rbind, rows), row.names = FALSE)
    saveRDS(tab, sub("\\.rds$", ".checks", f))
  }
}

# The package's rule with the priors judged too, at a tolerance for the
# priors' shares of the mass they smooth (see R/trace.R).
rule_with <- function(tr, n, r, ptol) {
  function(s) {
    old <- quillmere:::prior_tolerance
    ns <- asNamespace("quillmere")
    unlockBinding("prior_tolerance", ns)
    assign("prior_tolerance", ptol, envir = ns)
    on.exit({
      assign("prior_tolerance", old, envir = ns)
      lockBinding("prior_tolerance", ns)
    })
    sched <- c(r$learn, list(learned = c("alpha", "beta"),
                             doc_length = n / r$n_docs, topic_size = n / r$k,
                             n_terms = r$n_terms))
    isTRUE(quillmere:::trace_converged(tr[tr$sweep <= s, ], s, n, sched))
  }
}

switch(args[1],
  job = job(args[2], args[3]),
  report = report(args[2]),
  stop("usage: job <case> <dir> | report <dir>"))
