# Peak memory of a large fit, and how fast an impossible fit is refused.
#
#   Rscript bench/memory.R [--lib=PATH] [--tokens=1e7] [--k=100]
#
# With --lib, measures the quillmere installed there (for a before/after
# comparison); otherwise installs this checkout into a temporary library.
# Each measurement runs in its own child R process under /usr/bin/time -v
# (one core each, one after the other):
#
# - "fit": qm_fit() on a synthetic corpus (default 10 million tokens in
#   50,000 documents over 20,000 terms, k = 100, 2 sweeps: memory does not
#   depend on the number of sweeps). R heap: gc(reset = TRUE) just before
#   the call, gc()'s "max used" after it, minus the heap the corpus itself
#   holds; plus the child's maximum resident size.
# - "sweeps": the native sampler alone on the same tokens, inputs laid out
#   beforehand: what the sweeps themselves need (inputs and count tables).
# - "refuse": qm_fit(sotu_dtm, sotu_docs$year, k = 1e5), which cannot fit
#   this machine: seconds until it is refused (killed after 30 s).
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}

child <- function() {
  mode <- Sys.getenv("QM_BENCH_MODE")
  n_tokens <- as.numeric(Sys.getenv("QM_BENCH_TOKENS"))
  k <- as.integer(Sys.getenv("QM_BENCH_K"))
  suppressPackageStartupMessages(library(quillmere))
  say <- function(key, value) cat(sprintf("%s\t%s\n", key, value))
  heap_mb <- function(g) sum(g[, 2])
  peak_mb <- function(g) sum(g[, 6])
  if (mode == "refuse") {
    data(sotu_dtm, sotu_docs, package = "quillmere")
    t0 <- proc.time()[["elapsed"]]
    err <- tryCatch(qm_fit(sotu_dtm, sotu_docs$year, k = 1e5,
                           verbose = FALSE),
                    error = conditionMessage)
    say("refused_after_s", sprintf("%.2f", proc.time()[["elapsed"]] - t0))
    say("message", if (is.character(err)) err else "(fitted)")
    return(invisible())
  }
  # Synthetic corpus: documents of equal length, Zipf-distributed terms.
  set.seed(1)
  n_docs <- 50000L
  n_terms <- 20000L
  doc_len <- as.integer(round(n_tokens / n_docs))
  words <- sample.int(n_terms, n_docs * doc_len, replace = TRUE,
                      prob = 1 / seq_len(n_terms))
  counts <- Matrix::sparseMatrix(
    i = rep(seq_len(n_docs), each = doc_len), j = words, x = 1,
    dims = c(n_docs, n_terms),
    dimnames = list(paste0("d", seq_len(n_docs)), paste0("w", seq_len(n_terms))))
  counts <- counts[, Matrix::colSums(counts) > 0]
  years <- 1900 + (seq_len(n_docs) %% 100)
  rm(words)
  say("tokens", sum(counts))
  say("documents", nrow(counts))
  say("terms", ncol(counts))
  say("k", k)
  if (mode == "fit") {
    base <- heap_mb(gc(reset = TRUE))
    fit <- qm_fit(counts, years, k = k, n_iter = 2, verbose = FALSE)
    g <- gc()
    say("corpus_heap_mb", sprintf("%.0f", base))
    say("fit_peak_mb", sprintf("%.0f", peak_mb(g) - base))
    say("model_mb", sprintf("%.0f", utils::object.size(fit) / 2^20))
    tables <- utils::object.size(fit$ndk) + utils::object.size(fit$nkw)
    say("ndk_nkw_mb", sprintf("%.0f", tables / 2^20))
  } else {
    ns <- asNamespace("quillmere")
    n_terms <- ncol(counts)
    tokens <- ns$expand_tokens(ns$as_counts(counts)$counts)
    scale <- ns$new_time_scale(years)
    unit <- ns$time_to_unit(scale, years)
    weights <- ns$token_time_weights(15, tokens$lengths)
    rm(counts)
    base <- heap_mb(gc(reset = TRUE))
    out <- ns$qm_gibbs_cpp(tokens$words, tokens$offsets, unit, weights, k,
                           n_terms, 1 / k, 0.01, 2L,
                           FALSE)
    g <- gc()
    say("inputs_heap_mb", sprintf("%.0f", base))
    say("sweep_peak_mb", sprintf("%.0f", peak_mb(g)))
    say("tables_mb", sprintf("%.0f", utils::object.size(out) / 2^20))
  }
}

if (nzchar(Sys.getenv("QM_BENCH_MODE"))) {
  child()
} else {
  lib <- opt("lib", "")
  if (!nzchar(lib)) {
    source(file.path("tools", "deps.R"))
    lib <- install_checkout(".")
  }
  script <- normalizePath(sub("^--file=", "",
                              grep("^--file=", commandArgs(), value = TRUE)))
  rscript <- file.path(R.home("bin"), "Rscript")
  for (mode in c("fit", "sweeps", "refuse")) {
    log <- tempfile()
    env <- c(paste0("R_LIBS=", lib), paste0("QM_BENCH_MODE=", mode),
             paste0("QM_BENCH_TOKENS=", opt("tokens", "1e7")),
             paste0("QM_BENCH_K=", opt("k", "100")),
             "OMP_NUM_THREADS=1")
    out <- suppressWarnings(system2(
      "timeout", c("30", "/usr/bin/time", "-v", rscript, shQuote(script)),
      stdout = TRUE, stderr = log, env = env))
    rss <- grep("Maximum resident set size", readLines(log), value = TRUE)
    cat(sprintf("== %s\n", mode))
    if (length(out)) cat(out, sep = "\n")
    if (mode == "refuse" && !any(grepl("^refused_after_s", out))) {
      cat("refused_after_s\tnot refused within 30 s (killed)\n")
    }
    if (length(rss)) {
      cat(sprintf("max_rss_mb\t%.0f\n",
                  as.numeric(sub(".*: ", "", rss)) / 1024))
    }
  }
}
