# Held-out perplexity and log-likelihood of threaded against sequential
# chains after equal sweeps:
#   Rscript bench/parallel/heldout-threads.R [n_iter] [k]
# from the package root (QM_LIB names a library to put first on
# .libPaths()). The bundled sotu_dtm's paragraphs, every fifth address held
# out whole (all its paragraphs); the rest fitted by qm_fit() with its
# defaults (learned priors, time_weight 4) at k (default 50) for n_iter
# sweeps (default 200), on 1, 4 and 8 threads, two seeds each. Printed per
# fit: the training chain's final log-likelihood (total, and per token), its
# trace total at a few equal sweeps, the held-out perplexity
# (qm_perplexity(), 100 fold-in sweeps, its own seed) and the chain's
# seconds (qm_fit() without the dating calibration is not separable here,
# so the elapsed time of the whole call is given as well).
lib <- Sys.getenv("QM_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(env = "QM_LIB")
args <- as.integer(commandArgs(trailingOnly = TRUE))
n_iter <- if (length(args) >= 1) args[1] else 200L
k <- if (length(args) >= 2) args[2] else 50L

address <- sotu_docs$address
held <- address %in% unique(address)[seq(5, length(unique(address)), by = 5)]
train_x <- sotu_dtm[!held, ]
test_x <- sotu_dtm[held, ]
cat(sprintf("# k = %d, n_iter = %d; %d training paragraphs (%d tokens), %d held-out paragraphs of %d addresses (%d tokens)\n",
            k, n_iter, nrow(train_x), sum(train_x), nrow(test_x),
            length(unique(address[held])), sum(test_x)))
at <- c(10, 50, 100, n_iter)
cat("threads seed loglik loglik_per_token",
    paste0("trace_", at), "perplexity fit_seconds\n")
for (threads in c(1L, 4L, 8L)) {
  for (seed in 1:2) {
    set.seed(seed)
    secs <- system.time(fit <- suppressWarnings(
      qm_fit(train_x, sotu_docs$year[!held], k = k, n_iter = n_iter,
             verbose = FALSE, threads = threads)))[["elapsed"]]
    tr <- fit$trace
    set.seed(100 + seed)
    perp <- qm_perplexity(fit, test_x, sotu_docs$year[held])
    perp <- if (is.list(perp)) perp$perplexity else perp
    cat(sprintf("%d %d %.1f %.5f %s %.2f %.1f\n", threads, seed,
                fit$loglik[["total"]], fit$loglik[["total"]] / sum(train_x),
                paste(sprintf("%.1f", tr$total[match(at, tr$sweep)]),
                      collapse = " "),
                as.numeric(perp)[1], secs))
  }
}
