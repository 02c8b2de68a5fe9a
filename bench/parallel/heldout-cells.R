# Threaded against sequential chains on held-out text: perplexity and
# log-likelihood at equal sweeps, chain seconds to a given perplexity, and
# topic recurrence:
#   Rscript bench/parallel/heldout-cells.R [n_iter] [k] [piece]
# from the package root (QM_LIB names a library to put first on
# .libPaths(); QUILLMERE_THREAD_SCHEDULE=cells or copies forces the
# threads' schedule). The bundled sotu_dtm's paragraphs, every fifth address held
# out whole (all its paragraphs). qm_fit() with its defaults (learned
# priors) at k (default 50), without the dating calibration, run in pieces
# of `piece` sweeps (default 25) by qm_continue() up to n_iter (default
# 200), on 1, 8 and 14 threads, two seeds each; after each piece the
# held-out perplexity (qm_perplexity(), 100 fold-in sweeps, its own seed)
# and the chain's seconds so far (the qm_fit()/qm_continue() calls alone).
# A chain in pieces is the unbroken chain. Then: the first time each run
# reaches 1.01 x the sequential runs' mean final perplexity, and the topic
# recurrence (qm_align(): mean cosine of matched topics, and the share of
# topics whose partner reaches 0.8) of each threaded run and of the second
# sequential run against the first sequential run.
lib <- Sys.getenv("QM_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(env = c("QM_LIB", "QUILLMERE_THREAD_SCHEDULE"))
cat(paste("# load before:", readLines("/proc/loadavg", 1L),
          "(shared 15-core machine)"), "\n")
args <- as.integer(commandArgs(trailingOnly = TRUE))
n_iter <- if (length(args) >= 1) args[1] else 200L
k <- if (length(args) >= 2) args[2] else 50L
piece <- if (length(args) >= 3) args[3] else 25L

address <- sotu_docs$address
held <- address %in% unique(address)[seq(5, length(unique(address)), by = 5)]
train_x <- sotu_dtm[!held, ]
test_x <- sotu_dtm[held, ]
cat(sprintf("# k = %d, n_iter = %d in pieces of %d; %d training paragraphs (%d tokens), %d held-out paragraphs of %d addresses (%d tokens)\n",
            k, n_iter, piece, nrow(train_x), sum(train_x), nrow(test_x),
            length(unique(address[held])), sum(test_x)))
perplexity <- function(fit, seed) {
  set.seed(100 + seed)
  p <- qm_perplexity(fit, test_x, sotu_docs$year[held])
  as.numeric(if (is.list(p)) p$perplexity else p)[1]
}
runs <- list()
cat("threads seed sweep chain_seconds loglik_per_token perplexity\n")
for (threads in c(1L, 8L, 14L)) {
  for (seed in 1:2) {
    set.seed(seed)
    secs <- system.time(fit <- suppressWarnings(suppressMessages(
      qm_fit(train_x, sotu_docs$year[!held], k = k, n_iter = piece,
             verbose = FALSE, threads = threads, calibrate = FALSE))))[["elapsed"]]
    rows <- NULL
    done <- piece
    repeat {
      rows <- rbind(rows, data.frame(
        threads = threads, seed = seed, sweep = done,
        seconds = secs, loglik = fit$loglik[["total"]] / sum(train_x),
        perplexity = perplexity(fit, seed)))
      r <- rows[nrow(rows), ]
      cat(sprintf("%d %d %d %.2f %.5f %.1f\n", r$threads, r$seed, r$sweep,
                  r$seconds, r$loglik, r$perplexity))
      if (r$sweep >= n_iter) break
      secs <- secs + system.time(fit <- suppressWarnings(suppressMessages(
        qm_continue(fit, piece, verbose = FALSE))))[["elapsed"]]
      done <- done + piece
    }
    runs[[sprintf("%d-%d", threads, seed)]] <- list(fit = fit, rows = rows)
  }
}

final <- function(r) r$rows$perplexity[nrow(r$rows)]
target <- 1.01 * mean(c(final(runs[["1-1"]]), final(runs[["1-2"]])))
cat(sprintf("# target perplexity: %.1f (1.01 x the sequential runs' mean at sweep %d)\n",
            target, n_iter))
cat("threads seed final_perplexity vs_sequential_mean sweeps_to_target seconds_to_target\n")
for (name in names(runs)) {
  r <- runs[[name]]$rows
  hit <- which(r$perplexity <= target)[1]
  cat(sprintf("%d %d %.1f %+.2f%% %s %s\n", r$threads[1], r$seed[1],
              final(runs[[name]]), 100 * (final(runs[[name]]) / target * 1.01 - 1),
              if (is.na(hit)) "not_reached" else r$sweep[hit],
              if (is.na(hit)) "-" else sprintf("%.2f", r$seconds[hit])))
}
cat("pair mean_cosine share_at_0.8\n")
ref <- runs[["1-1"]]$fit
for (name in setdiff(names(runs), "1-1")) {
  a <- qm_align(ref, runs[[name]]$fit)
  cat(sprintf("1-1_vs_%s %.3f %.2f\n", name, mean(a$similarity, na.rm = TRUE),
              mean(a$similarity >= 0.8, na.rm = TRUE)))
}
cat(paste("# load after:", readLines("/proc/loadavg", 1L)), "\n")
