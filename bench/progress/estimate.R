# The progress display's estimate of the time left against the time the
# fit actually took, the dating calibration included: the bundled corpus at
# k = 50, a fixed 400 sweeps, and at k = 20 with n_iter = "auto"; one line
# every 5 seconds. Prints each line with the true time left beside it.
#
# Run from the package root, with quillmere installed in LIB:
#   QUILLMERE_LIB=LIB Rscript bench/progress/estimate.R > bench/progress/estimate.out 2>&1
lib <- Sys.getenv("QUILLMERE_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
cat("# command: QUILLMERE_LIB=LIB Rscript bench/progress/estimate.R\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("# R", as.character(getRversion()), "| quillmere",
    as.character(packageVersion("quillmere")), "\n\n")
options(quillmere.progress_every = 5)

run <- function(label, k, n_iter) {
  lines <- character()
  at <- numeric()
  t0 <- proc.time()[["elapsed"]]
  set.seed(1)
  fit <- withCallingHandlers(
    suppressWarnings(qm_fit(sotu_dtm, sotu_docs$year, k = k, n_iter = n_iter)),
    message = function(m) {
      lines <<- c(lines, conditionMessage(m))
      at <<- c(at, proc.time()[["elapsed"]] - t0)
      invokeRestart("muffleMessage")
    })
  total <- proc.time()[["elapsed"]] - t0
  cat(sprintf("== %s: %d sweeps, %.1f s in all\n", label, fit$n_iter, total))
  cat(sprintf("%s   [truly left: %.0fs]\n", trimws(lines), total - at),
      sep = "")
  cat("\n")
}
run("k = 50, n_iter = 400", 50, 400)
run("k = 20, n_iter = \"auto\"", 20, "auto")
