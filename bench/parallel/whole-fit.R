# The whole fit on threads, split into the chain, the dating calibration and
# the rest, on the bundled corpus:
#   fit     a default k = 50 fit (qm_fit(calibrate = FALSE), then
#           qm_calibrate_dating(), which gives the calibrated fit's model)
#           on 1 and 8 threads;
#   chains  qm_fit(chains = 8) at k = 50, 300 sweeps, on 3 workers of one
#           thread (and, where the build allows it, 2 workers of 4 threads);
#   search  a qm_search() grid (k = 20 and 50, seeds 1 and 2, 300 sweeps) on
#           2 workers: with nothing held out, and with every fifth address
#           held out and the dating error on 4 threads a cell;
#   predict predict() of the 7,621 paragraphs from 1950 on against a k = 50
#           fit of the earlier ones, on 1, 4 and 8 threads.
# Run once per build, from the package root, with the build's library
# first (QM_BUILD names it in the output):
#   R_LIBS=<lib> QM_BUILD=<name> Rscript bench/parallel/whole-fit.R [parts]
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(env = "QM_BUILD")
parts <- commandArgs(trailingOnly = TRUE)
if (length(parts) == 0) parts <- c("fit", "chains", "search", "predict")
build <- Sys.getenv("QM_BUILD", "this")
cat(sprintf("# build: %s, quillmere from %s\n", build,
            dirname(system.file(package = "quillmere"))))
load <- function() {
  sprintf("%.2f", as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
}
elapsed <- function(expr) system.time(expr)[["elapsed"]]
quiet <- function(expr) suppressWarnings(suppressMessages(expr))
ns <- asNamespace("quillmere")
has_threads_fit <- exists("qm_foldin_threads_cpp", ns)

# Seconds spent in a package function, summed over its calls in this R
# process.
spent <- new.env()
time_function <- function(name) {
  if (!exists(name, ns, inherits = FALSE)) return(invisible())
  f <- get(name, ns)
  spent[[name]] <- 0
  g <- function(...) {
    t0 <- proc.time()[["elapsed"]]
    on.exit(spent[[name]] <- spent[[name]] + proc.time()[["elapsed"]] - t0)
    f(...)
  }
  unlockBinding(name, ns)
  assign(name, g, ns)
  lockBinding(name, ns)
}
x <- sotu_dtm
year <- sotu_docs$year

if ("fit" %in% parts) {
  cat("part build threads sweeps chain_s calibration_s total_s calibration_share load\n")
  for (threads in c(1L, 8L)) {
    t_chain <- elapsed({
      set.seed(1)
      fit <- quiet(qm_fit(x, year, k = 50, threads = threads,
                          calibrate = FALSE, verbose = FALSE))
    })
    t_cal <- elapsed(fit <- qm_calibrate_dating(fit))
    cat(sprintf("fit %s %d %d %.1f %.1f %.1f %.3f %s\n", build, threads,
                fit$n_iter, t_chain, t_cal, t_chain + t_cal,
                t_cal / (t_chain + t_cal), load()))
  }
}

if ("chains" %in% parts) {
  time_function("run_cells")
  time_function("calibrate_chain_set")
  cat("part build workers threads chains total_s chains_s set_calibration_s rest_s load\n")
  setups <- list(c(3L, 1L))
  if (has_threads_fit) setups <- c(setups, list(c(2L, 4L)))
  for (s in setups) {
    future::plan(future::multisession, workers = s[1])
    for (name in ls(spent)) spent[[name]] <- 0
    total <- elapsed({
      set.seed(1)
      set <- quiet(qm_fit(x, year, k = 50, n_iter = 300, chains = 8,
                          threads = s[2], verbose = FALSE))
    })
    cal <- if (exists("calibrate_chain_set", spent)) spent$calibrate_chain_set
      else NA
    cat(sprintf("chains %s %d %d 8 %.1f %.1f %.1f %.1f %s\n", build, s[1], s[2],
                total, spent$run_cells, cal,
                total - spent$run_cells - if (is.na(cal)) 0 else cal, load()))
    future::plan(future::sequential)
  }
}

if ("search" %in% parts) {
  cat("part build holdout dating threads cells total_s cell_seconds load\n")
  future::plan(future::multisession, workers = 2)
  runs <- list(list(holdout = 0, threads = 1L),
               list(holdout = 0.2, threads = 4L))
  for (r in runs) {
    total <- elapsed(s <- quiet(qm_search(
      x, year, k = c(20, 50), seeds = 1:2, holdout = r$holdout,
      groups = sotu_docs$address, n_iter = 300, threads = r$threads)))
    cat(sprintf("search %s %.1f %s %d %d %.1f %s %s\n", build, r$holdout,
                !all(is.na(s$dating_error)), r$threads, nrow(s), total,
                paste(sprintf("%.1f", s$seconds), collapse = ","), load()))
  }
  future::plan(future::sequential)
}

if ("predict" %in% parts) {
  old <- year < 1950
  set.seed(1)
  fit <- quiet(qm_fit(x[old, ], year[old], k = 50, n_iter = 200,
                      calibrate = FALSE, verbose = FALSE))
  new <- x[!old, ]
  cat("part build documents tokens threads seconds speedup load\n")
  base <- NA
  for (threads in c(1L, 4L, 8L)) {
    if (threads > 1 && !has_threads_fit) next
    args <- list(fit, new)
    if (has_threads_fit) args$threads <- threads
    t <- elapsed(quiet(do.call(predict, args)))
    if (is.na(base)) base <- t
    cat(sprintf("predict %s %d %d %d %.2f %.2f %s\n", build, nrow(new),
                sum(new), threads, t, base / t, load()))
  }
}
cat(sprintf("# load after: %s\n", readLines("/proc/loadavg")))
