# Traces behind the convergence rule and the default n_iter.
#
# Fits the bundled State of the Union paragraphs and stm's poliblog5k blog
# posts at k = 20, 50 and 100 with qm_fit()'s defaults (alpha = 1 / k,
# beta = 0.01, time_weight = 15, trace every 10 sweeps), and the blog posts
# also with alpha = 50 / k, each chain for a fixed, long run from
# set.seed(1). It then prints, under the rule of ?qm_trace, the first check
# of n_iter = "auto" (every 50 sweeps) at which each chain counts as
# levelled off, the seconds that took, and how often later checks agree;
# the same for other tolerances; the spread of the rise once chains have
# levelled off (the sampler's noise); and the cost of tracing.
#
# Usage, from the package root (four processes at most):
#   Rscript bench/convergence/convergence.R             fit all, report, time tracing
#   Rscript bench/convergence/convergence.R long-alpha  refit the alpha = 50 / k runs
#   Rscript bench/convergence/convergence.R report      report from the saved traces
#   Rscript bench/convergence/convergence.R overhead    report, then time tracing
# Traces are saved to bench/convergence/convergence-traces.rds.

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
source(file.path("bench", "common", "header.R"))
bench_header()

traces_file <- file.path("bench", "convergence", "convergence-traces.rds")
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
  alpha <- if (job$alpha == "50/k") 50 / job$k else 1 / job$k
  set.seed(1)
  secs <- system.time(fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x, cp$time, k = job$k, alpha = alpha, n_iter = job$sweeps,
           trace_every = 10, verbose = FALSE))))[["elapsed"]]
  list(corpus = job$corpus, k = job$k, alpha = job$alpha, sweeps = job$sweeps,
       tokens = sum(fit$doc_lengths), seconds = secs, trace = fit$trace,
       native_path = fit$native_path)
}

if (length(args) == 0 || identical(args, "long-alpha")) {
  # The defaults on both corpora; and on the blog posts (about 200 tokens
  # each) also the alpha = 50 / k that ?qm_fit suggests for long documents.
  jobs <- rbind(
    expand.grid(k = c(100L, 50L, 20L), corpus = c("sotu", "poliblog"),
                alpha = "1/k", stringsAsFactors = FALSE),
    expand.grid(k = c(100L, 50L, 20L), corpus = "poliblog", alpha = "50/k",
                stringsAsFactors = FALSE))
  if (identical(args, "long-alpha")) jobs <- jobs[jobs$alpha == "50/k", ]
  jobs$sweeps <- max_sweeps[as.character(jobs$k)]
  jobs <- split(jobs, seq_len(nrow(jobs)))
  # Longest first, so that the processes finish close together.
  runs <- parallel::mclapply(jobs, run_one, mc.cores = cores,
                             mc.preschedule = FALSE)
  failed <- vapply(runs, inherits, logical(1), "try-error")
  if (any(failed)) stop(runs[[which(failed)[1]]])
  if (identical(args, "long-alpha")) {
    runs <- c(Filter(function(r) identical(r$alpha, "1/k"),
                     readRDS(traces_file)), runs)
  }
  saveRDS(unname(runs), traces_file)
}

# ---- report ----------------------------------------------------------------

runs <- readRDS(traces_file)
check_every <- quillmere:::auto_check_every
tolerance <- quillmere:::trace_tolerance
rise_at <- function(tr, s, n) quillmere:::trace_rise(tr[tr$sweep <= s, ], s, n)

# For each chain: the rise over the last fifth at every check of
# n_iter = "auto", the first check that meets a tolerance, and how many of
# the later checks meet it too (a tolerance inside the sampler's noise
# flips back and forth once the chain has levelled off).
checks_of <- function(r) seq(check_every, r$sweeps, by = check_every)
rises <- lapply(runs, function(r) {
  vapply(checks_of(r), function(s) rise_at(r$trace, s, r$tokens), 1)
})
first_met <- function(r, rise, tol) {
  checks <- checks_of(r)
  hit <- which(rise <= tol)
  if (length(hit) == 0) return(c(at = NA, later_ok = NA, later_max = NA))
  later <- checks >= checks[hit[1]]
  c(at = checks[hit[1]], later_ok = mean(rise[later] <= tol),
    later_max = max(rise[later]))
}
label <- vapply(runs, function(r) {
  sprintf("%s k=%d alpha=%s", r$corpus, r$k, r$alpha)
}, "")

cat(sprintf(paste0("rule: rise of the total log-likelihood over the last ",
                   "fifth <= max(%s, %s / sqrt(tokens)) nats per token, ",
                   "checked every %d sweeps\n\n"),
            quillmere:::convergence_tolerance,
            2 * quillmere:::convergence_noise, check_every))
tab <- do.call(rbind, lapply(seq_along(runs), function(i) {
  r <- runs[[i]]
  tol <- tolerance(r$tokens)
  m <- first_met(r, rises[[i]], tol)
  data.frame(corpus = r$corpus, k = r$k, alpha = r$alpha, tokens = r$tokens,
             tolerance = signif(tol, 2), run = r$sweeps,
             levelled_at = m[["at"]],
             seconds = round(r$seconds * m[["at"]] / r$sweeps),
             s_per_sweep = round(r$seconds / r$sweeps, 3),
             rise_at_500 = signif(rises[[i]][checks_of(r) == 500], 2),
             rise_at_end = signif(rises[[i]][length(rises[[i]])], 2),
             later_ok = round(m[["later_ok"]], 2))
}))
print(tab, row.names = FALSE)

cat("\nother tolerances (fixed, nats per token): first check met / share of",
    "later checks met / largest later rise\n")
for (tol in c(0.002, 0.003, 0.005, 0.01)) {
  m <- t(vapply(seq_along(runs), function(i) first_met(runs[[i]], rises[[i]],
                                                        tol), numeric(3)))
  cat(sprintf("  %-5s %-30s at %5s  later ok %4s  later max %s\n", tol, label,
              m[, "at"], round(m[, "later_ok"], 2), signif(m[, "later_max"], 2)),
      sep = "")
}

# The sampler's own noise in the rise: its spread over the checks from
# sweep 1,500 on, scaled by sqrt(tokens).
cat("\nspread of the rise from sweep 1500 on (sd x sqrt(tokens)):\n")
for (i in seq_along(runs)) {
  late <- rises[[i]][checks_of(runs[[i]]) >= 1500]
  cat(sprintf("  %-30s sd %.4f  x sqrt(N) %.2f  mean %.4f\n", label[i],
              stats::sd(late), stats::sd(late) * sqrt(runs[[i]]$tokens),
              mean(late)))
}

cat("\nrise over the last fifth (nats/token) at selected sweeps:\n")
at <- c(200, 300, 500, 800, 1000, 1200, 1500, 2000, 2500, 3000)
curve <- t(vapply(seq_along(runs), function(i) {
  vapply(at, function(s) {
    if (s <= runs[[i]]$sweeps) rises[[i]][checks_of(runs[[i]]) == s] else NA
  }, 1)
}, numeric(length(at))))
dimnames(curve) <- list(label, at)
print(signif(curve, 2))

cat("\nlog-likelihood per token (words, topics, time, total) at selected sweeps:\n")
for (i in seq_along(runs)) {
  tr <- runs[[i]]$trace
  s <- at[at <= runs[[i]]$sweeps]
  m <- as.matrix(tr[match(c(0, s), tr$sweep), c("words", "topics", "time",
                                               "total")]) / runs[[i]]$tokens
  cat(label[i], "\n")
  print(round(cbind(sweep = c(0, s), m), 4), row.names = FALSE)
}

# ---- tracing overhead ------------------------------------------------------

# The cost of one log-likelihood evaluation, from 60 sweeps traced at every
# sweep against 60 untraced, taking turns; overhead at the default interval
# is that cost over ten sweeps' time.
if (length(args) == 0 || identical(args, "overhead")) {
  cp <- corpus("sotu")
  counts <- quillmere:::as_counts(cp$x)$counts
  tk <- quillmere:::expand_tokens(counts)
  unit <- quillmere:::time_to_unit(quillmere:::new_time_scale(cp$time), cp$time)
  # doc_time_weights() was token_time_weights() before; the chains run
  # through the training entry (qm_train_cpp in the build that made the
  # recorded figures; bench/common/native.R).
  source(file.path("bench", "common", "native.R"))
  ns <- asNamespace("quillmere")
  weights_of <- if (exists("doc_time_weights", ns, inherits = FALSE)) {
    ns$doc_time_weights
  } else {
    ns$token_time_weights
  }
  w <- weights_of(15, tk$lengths)
  time_it <- function(k, every, n = 60L) {
    set.seed(1)
    system.time(bench_train(
      tk$words, tk$offsets, unit, w, k, ncol(counts), 1 / k, 0.01, n,
      trace_every = every))[["elapsed"]]
  }
  cat("\ntracing cost, sotu, 60 sweeps, medians of 5 (seconds):\n")
  for (k in c(20L, 50L, 100L)) {
    secs <- replicate(5, c(off = time_it(k, 0L), every = time_it(k, 1L)))
    med <- apply(secs, 1, stats::median)
    per_eval <- (med[["every"]] - med[["off"]]) / 60
    per_sweep <- med[["off"]] / 60
    cat(sprintf(paste0("  k = %3d: sweep %.4f s, one evaluation %.4f s, ",
                       "overhead at trace_every = 10: %.1f %%\n"),
                k, per_sweep, per_eval, 100 * per_eval / (10 * per_sweep)))
  }
}
