# Fits the models measured by bench/dating/dating.R: the bundled corpus with whole
# addresses held out, at several time weights and seeds. One fit per child
# process; run as
#   Rscript bench/dating/dating-fit.R OUTDIR CORES [WEIGHTS]
# (defaults /tmp/quillmere-dating, 6, all weights; WEIGHTS a comma-separated
# subset such as 10). Fits already in OUTDIR are skipped.
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) >= 1) args[1] else "/tmp/quillmere-dating"
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
weights <- if (length(args) >= 3) as.numeric(strsplit(args[3], ",")[[1]])
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
source(file.path("bench", "dating", "dating-setup.R"))

jobs <- expand.grid(corpus = "sotu", time_weight = c(0, 5, 10, 15, 25, 40),
                    seed = 1:3, stringsAsFactors = FALSE)
if (requireNamespace("stm", quietly = TRUE)) {
  jobs <- rbind(jobs, expand.grid(corpus = "blog",
                                  time_weight = c(0, 5, 10, 15, 40), seed = 1:3,
                                  stringsAsFactors = FALSE))
}
if (!is.null(weights)) jobs <- jobs[jobs$time_weight %in% weights, ]
jobs$file <- file.path(out_dir, sprintf("%s-tw%g-s%d.rds", jobs$corpus,
                                        jobs$time_weight, jobs$seed))
jobs <- jobs[!file.exists(jobs$file), ]
run_one <- function(i) {
  j <- jobs[i, ]
  callr::r(function(corpus, time_weight, seed, file, setup, lib) {
    .libPaths(c(lib, .libPaths()))
    source(setup)
    d <- dating_corpus(corpus)
    set.seed(seed)
    t0 <- proc.time()[["elapsed"]]
    fit <- quillmere::qm_fit(d$train_x, d$train_time, k = d$k,
                             time_weight = time_weight, verbose = FALSE)
    fit$seconds <- proc.time()[["elapsed"]] - t0
    saveRDS(fit, file)
  }, args = list(j$corpus, j$time_weight, j$seed, j$file,
                 normalizePath(file.path("bench", "dating", "dating-setup.R")),
                 .libPaths()[1]))
  j$file
}
if (nrow(jobs) > 0) {
  done <- parallel::mclapply(seq_len(nrow(jobs)), run_one,
                             mc.cores = cores, mc.preschedule = FALSE)
  print(unlist(done))
}
