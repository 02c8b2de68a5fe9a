# Peak memory of a fit with and without its end-of-fit dating calibration,
# against the memory check's estimate. Each measurement runs in a fresh R
# process (callr) and reads its peak resident size (VmHWM, Linux).
# Bundled corpus, 1900-1919, the first 800 paragraphs; n_iter = 2.
# Run from the package root:
#   Rscript bench/memory/calibration-peak.R [library] > bench/memory/calibration-peak.out
args <- commandArgs(TRUE)
lib <- if (length(args) > 0) args[1] else .libPaths()[1]
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
cat("# command: Rscript bench/memory/calibration-peak.R", paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE),
    if (length(system("git status --porcelain -- R", intern = TRUE)))
      "(with uncommitted changes in R/)", "\n")
cat("# date:", format(Sys.time(), tz = "UTC", usetz = TRUE), "\n")
cat("# R", as.character(getRversion()), "quillmere",
    as.character(packageVersion("quillmere")), "\n\n")

measure <- function(k, calibrate, lib) {
  callr::r(function(k, calibrate, lib) {
    .libPaths(c(lib, .libPaths()))
    suppressPackageStartupMessages(library(quillmere))
    keep <- sotu_docs$year %in% 1900:1919
    X <- sotu_dtm[keep, ][1:800, ]
    TM <- sotu_docs$year[keep][1:800]
    ns <- asNamespace("quillmere")
    if (!calibrate) {
      unlockBinding("calibrate_dating", ns)
      assign("calibrate_dating", function(...) NULL, envir = ns)
    }
    # The estimate the check makes, with the calibration's part where the
    # package counts it.
    v <- sum(Matrix::colSums(X) > 0)
    n <- sum(X)
    est <- ns$fit_memory_bytes(k, 800, v, n)
    cal <- if (exists("calibration_memory_bytes", ns)) {
      ns$calibration_memory_bytes(k, 800, v)
    } else NA
    hwm <- function() {
      l <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", l)) * 1024
    }
    gc()
    before <- hwm()
    set.seed(1)
    fit <- suppressWarnings(suppressMessages(
      qm_fit(X, TM, k = k, n_iter = 2, verbose = FALSE)))
    c(k = k, calibrated = calibrate, terms = v, tokens = n,
      fit_estimate_mb = est / 1e6, calibration_estimate_mb = cal / 1e6,
      peak_before_mb = before / 1e6, peak_mb = hwm() / 1e6)
  }, args = list(k = k, calibrate = calibrate, lib = lib))
}
rows <- list()
for (k in c(1000, 5000)) for (calibrate in c(FALSE, TRUE)) {
  rows[[length(rows) + 1]] <- measure(k, calibrate, lib)
}
out <- as.data.frame(do.call(rbind, rows))
out$added_mb <- out$peak_mb - out$peak_before_mb
print(round(out, 1), row.names = FALSE)
