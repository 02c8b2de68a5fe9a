# The k search on the bundled State of the Union paragraphs. Run from the
# package root:
#   Rscript bench/search/search.R            # both parts (about 10 minutes)
#   Rscript bench/search/search.R timing     # only the wall-time comparison
#   Rscript bench/search/search.R vignette   # only the vignette's search
# 1. timing: wall time of one small k search (k = 10, 20, 30; two seeds;
#    200 sweeps), sequentially and with plan(multisession) on 2, 4 and 6
#    workers, two repetitions each taking turns; prints the medians and
#    checks that every plan gives the same table.
# 2. vignette: the search the vignette shows (k = 10, 20, 30, 40; time
#    weights 1, 4 (the default) and 15; seeds 1:3; 300 sweeps; a tenth of
#    the addresses held out) on 6 workers, saved with the stability of every
#    (k, time weight) across the seeds to inst/extdata/search-sotu.rds.
# At most 6 cores are used.
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) == 0) c("timing", "vignette") else args

source(file.path("tools", "deps.R"))
lib <- install_checkout(".")
library(quillmere)
library(future)
source(file.path("bench", "common", "header.R"))
bench_header("future", env = "QUILLMERE_BENCH_WORKERS")

x <- sotu_dtm
year <- sotu_docs$year
address <- sotu_docs$address

search <- function(k, seeds, n_iter, time_weight = NULL, keep_fits = FALSE) {
  qm_search(x, year, k = k, time_weight = time_weight, seeds = seeds,
            groups = address, holdout = 0.1, n_iter = n_iter,
            keep_fits = keep_fits)
}

if ("timing" %in% parts) {
  plans <- list(sequential = function() plan(sequential),
                `multisession 2` = function() plan(multisession, workers = 2),
                `multisession 4` = function() plan(multisession, workers = 4),
                `multisession 6` = function() plan(multisession, workers = 6))
  reps <- 2
  times <- matrix(NA_real_, length(plans), reps,
                  dimnames = list(names(plans), NULL))
  cells <- NULL
  tables <- list()
  for (r in seq_len(reps)) {
    for (p in names(plans)) {
      plans[[p]]()
      # Workers are started before the clock runs: their start-up is a
      # one-off cost of the plan, not of the search.
      if (p != "sequential") invisible(value(future(NULL)))
      start <- proc.time()[["elapsed"]]
      s <- search(k = c(10, 20, 30), seeds = 1:2, n_iter = 200)
      times[p, r] <- proc.time()[["elapsed"]] - start
      tables[[p]] <- as.data.frame(s)[, setdiff(names(s), "seconds")]
      if (p == "sequential") cells <- s
      plan(sequential)
      cat(sprintf("rep %d, %-15s %6.1f s\n", r, p, times[p, r]))
    }
  }
  same <- vapply(tables, identical, logical(1), tables$sequential)
  med <- apply(times, 1, stats::median)
  cat("\nWall time of the search (6 fits: k = 10, 20, 30 x seeds 1, 2;",
      "200 sweeps; 10% of the addresses held out), median of", reps, "\n")
  print(data.frame(plan = names(med), seconds = round(med, 1),
                   speedup = round(med[["sequential"]] / med, 2),
                   same_table = same, row.names = NULL))
  cat("\nSeconds per cell (sequential, last repetition):\n")
  print(as.data.frame(cells)[, c("k", "seed", "seconds")], row.names = FALSE)
  cat("\nThe table:\n")
  print(cells)
}

if ("vignette" %in% parts) {
  # QUILLMERE_BENCH_WORKERS sets fewer workers on a shared machine; the
  # table is the same under every plan.
  workers <- as.integer(Sys.getenv("QUILLMERE_BENCH_WORKERS", "6"))
  plan(multisession, workers = workers)
  start <- proc.time()[["elapsed"]]
  s <- search(k = c(10, 20, 30, 40), seeds = 1:3, n_iter = 300,
              time_weight = c(1, 4, 15), keep_fits = TRUE)
  wall <- proc.time()[["elapsed"]] - start
  plan(sequential)
  fits <- attr(s, "fits")
  key <- paste(s$k, s$time_weight)
  stability <- lapply(unique(key), function(g) {
    rows <- which(key == g)
    st <- qm_stability(fits[rows])
    q <- qm_quality(fits[[rows[1]]], x[-attr(s, "holdout"), ])
    cbind(k = s$k[rows[1]], time_weight = s$time_weight[rows[1]],
          st, q[, c("size", "coherence", "exclusivity", "time_sd")])
  })
  stability <- do.call(rbind, stability)
  attr(s, "fits") <- NULL
  out <- list(search = s, stability = stability, wall = wall,
              workers = workers, n_iter = 300,
              held_out_addresses = length(unique(address[attr(s, "holdout")])))
  dir.create(file.path("inst", "extdata"), showWarnings = FALSE,
             recursive = TRUE)
  saveRDS(out, file.path("inst", "extdata", "search-sotu.rds"),
          compress = "xz")
  cat(sprintf("\nVignette search: %d fits in %.0f s on %d workers\n",
              nrow(s), wall, workers))
  print(s)
  print(stability[stability$k == 20, ], row.names = FALSE)
}
