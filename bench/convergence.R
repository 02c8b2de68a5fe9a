# Traces behind the convergence rule and the default n_iter.
#
# Fits the bundled State of the Union paragraphs and stm's poliblog5k blog
# posts at k = 20, 50 and 100 with qm_fit()'s defaults (alpha = 1 / k,
# beta = 0.01, time_weight = 15, trace every 10 sweeps), each chain for a
# fixed, long run, and prints for each where the rule of ?qm_trace (rise of
# the total log-likelihood over the last fifth of the run at most the
# tolerance, in nats per token) is first met at the checks of
# n_iter = "auto" (every 50 sweeps), the seconds that took, and how much the
# log-likelihood still gained after that point. Then it times tracing
# (trace_every = 10 against 0).
#
# Usage, from the package root:
#   Rscript bench/convergence.R          fit (4 processes), then report
#   Rscript bench/convergence.R report   report from saved traces only
# Traces are saved to bench/convergence-traces.rds.

args <- commandArgs(trailingOnly = TRUE)
source(file.path("tools", "deps.R"))
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
  options(repos = c(CRAN = "https://cloud.r-project.org"))
}
if (!requireNamespace("stm", quietly = TRUE)) {
  # stm needs lda, whose current release needs R >= 4.3.
  if (!requireNamespace("lda", quietly = TRUE) && getRversion() < "4.3.0") {
    utils::install.packages(
      paste0(getOption("repos")[["CRAN"]],
             "/src/contrib/Archive/lda/lda_1.4.2.tar.gz"),
      repos = NULL, type = "source", quiet = TRUE)
  }
  install_missing("stm")
}
if (!nzchar(Sys.getenv("QUILLMERE_USE_INSTALLED"))) install_checkout(".")
suppressPackageStartupMessages(library(quillmere))

traces_file <- file.path("bench", "convergence-traces.rds")
cores <- 4L
# Long enough that every chain has clearly levelled off before the end.
max_sweeps <- c(`20` = 2000L, `50` = 2500L, `100` = 3000L)

corpus <- function(name) {
  if (name == "sotu") {
    return(list(x = sotu_dtm, time = sotu_docs$year))
  }
  e <- new.env()
  utils::data("poliblog5k", package = "stm", envir = e)
  docs <- e$poliblog5k.docs
  i <- rep(seq_along(docs), vapply(docs, ncol, 1L))
  j <- unlist(lapply(docs, function(d) d[1, ]))
  v <- unlist(lapply(docs, function(d) d[2, ]))
  x <- Matrix::sparseMatrix(i = i, j = j, x = as.double(v),
                            dims = c(length(docs), length(e$poliblog5k.voc)),
                            dimnames = list(NULL, e$poliblog5k.voc))
  list(x = x, time = e$poliblog5k.meta$day)
}

run_one <- function(job) {
  cp <- corpus(job$corpus)
  set.seed(1)
  secs <- system.time(fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x, cp$time, k = job$k, n_iter = job$sweeps, trace_every = 10,
           verbose = FALSE))))[["elapsed"]]
  list(corpus = job$corpus, k = job$k, sweeps = job$sweeps,
       tokens = sum(fit$doc_lengths), seconds = secs, trace = fit$trace,
       native_path = fit$native_path)
}

if (!identical(args, "report")) {
  jobs <- expand.grid(k = c(100L, 50L, 20L), corpus = c("sotu", "poliblog"),
                      stringsAsFactors = FALSE)
  jobs$sweeps <- max_sweeps[as.character(jobs$k)]
  jobs <- split(jobs, seq_len(nrow(jobs)))
  # Longest first, so that four processes finish close together.
  runs <- parallel::mclapply(jobs, run_one, mc.cores = cores,
                             mc.preschedule = FALSE)
  failed <- vapply(runs, inherits, logical(1), "try-error")
  if (any(failed)) stop(runs[[which(failed)[1]]])
  saveRDS(unname(runs), traces_file)
}

# ---- report ----------------------------------------------------------------

runs <- readRDS(traces_file)
tol <- quillmere:::convergence_tolerance
check_every <- quillmere:::auto_check_every
rise_at <- function(tr, s, n) quillmere:::trace_rise(tr[tr$sweep <= s, ], s, n)

rows <- lapply(runs, function(r) {
  tr <- r$trace
  n <- r$tokens
  checks <- seq(check_every, r$sweeps, by = check_every)
  rise <- vapply(checks, function(s) rise_at(tr, s, n), 1)
  hit <- which(rise <= tol)
  at <- if (length(hit)) checks[hit[1]] else NA
  # The level the chain settles at: mean of the last tenth of the run.
  last <- tr$total[tr$sweep > 0.9 * r$sweeps]
  level <- mean(last)
  gap <- function(s) (level - tr$total[tr$sweep == s]) / n
  data.frame(
    corpus = r$corpus, k = r$k, tokens = n,
    levelled_at = at,
    seconds = if (is.na(at)) NA else round(r$seconds * at / r$sweeps),
    gap_at_500 = round(gap(500), 4),
    gap_at_level = if (is.na(at)) NA else round(gap(at), 4),
    rise_at_500 = round(rise[checks == 500], 4),
    rise_at_end = round(rise[length(rise)], 4),
    noise_sd = round(stats::sd(diff(last)) / sqrt(2) / n, 5),
    s_per_sweep = round(r$seconds / r$sweeps, 3)
  )
})
tab <- do.call(rbind, rows)
cat(sprintf("tolerance %s nats/token, checks every %d sweeps\n", tol,
            check_every))
print(tab, row.names = FALSE)

# The rise over the last fifth at each check, to choose the tolerance.
cat("\nrise over the last fifth (nats/token) at selected sweeps:\n")
at <- c(200, 300, 500, 800, 1000, 1200, 1500, 2000, 2500, 3000)
curve <- t(vapply(runs, function(r) {
  vapply(at, function(s) if (s <= r$sweeps) rise_at(r$trace, s, r$tokens)
         else NA_real_, 1)
}, numeric(length(at))))
dimnames(curve) <- list(paste(vapply(runs, `[[`, "", "corpus"),
                              vapply(runs, `[[`, 1L, "k")), at)
print(signif(curve, 2))

# ---- tracing overhead ------------------------------------------------------

if (!identical(args, "report")) {
  cat("\ntracing overhead, sotu k = 50, 200 sweeps, medians of 3:\n")
  time_fit <- function(trace_every) {
    set.seed(1)
    system.time(suppressWarnings(qm_fit(sotu_dtm, sotu_docs$year, k = 50,
                                        n_iter = 200,
                                        trace_every = trace_every,
                                        verbose = FALSE)))[["elapsed"]]
  }
  secs <- replicate(3, c(off = time_fit(0), on = time_fit(10)))
  med <- apply(secs, 1, stats::median)
  cat(sprintf("trace_every = 0: %.2f s; trace_every = 10: %.2f s; overhead %.1f %%\n",
              med[["off"]], med[["on"]], 100 * (med[["on"]] / med[["off"]] - 1)))
}
