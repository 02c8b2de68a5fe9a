# The learned beta against fixed values: the corpora of bench/priors.R
# (sotu: the bundled paragraphs, every tenth address held out whole, k = 50;
# blog: stm's poliblog5k, every tenth post held out, k = 50) and one more
# (inaugural: quanteda's inaugural addresses as paragraphs, every fifth
# address held out whole, k = 20). Every fit: qm_fit()'s defaults (alpha
# learned, time_weight 4) with beta learned or fixed at 0.01, 0.05, 0.1 or
# 0.2, 1,000 sweeps from set.seed(seed); held-out perplexity by
# bench/heldout.R's completion() (final state and posterior mean), and the
# beta the learned fit settled at.
#
#   Rscript bench/priors/beta-check.R job <corpus> <beta> <seed> <dir>
#   Rscript bench/priors/beta-check.R report <dir>
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
source(file.path("bench", "common", "completion.R"))
source(file.path("bench", "common", "heldout.R"))

beta_corpus <- function(name) {
  if (name != "inaugural") return(heldout_corpus(name))
  cp <- bench_corpus("inaugural")
  held <- cp$unit %in% which(cp$folds[[1]])
  x <- cp$x[, Matrix::colSums(cp$x[!held, ]) > 0]
  keep <- !held & Matrix::rowSums(x) > 0
  list(name = name, k = 20L, train_x = x[keep, ], train_time = cp$time[keep],
       test_x = x[held, ])
}

job <- function(corpus, beta, seed, dir) {
  suppressPackageStartupMessages(library(quillmere))
  compile_foldin()
  cp <- beta_corpus(corpus)
  b <- if (beta == "learn") "learn" else as.numeric(beta)
  set.seed(as.integer(seed))
  secs <- seconds(fit <- suppressWarnings(qm_fit(
    cp$train_x, cp$train_time, k = cp$k, beta = b, n_iter = 1000,
    verbose = FALSE)))
  phi <- unclass(fit$phi)[, colnames(cp$train_x)]
  res <- list(corpus = corpus, beta = beta, seed = seed, seconds = secs,
              beta_end = fit$beta, alpha_sum = sum(fit$alpha),
              final = completion(phi, fit$alpha, cp$test_x),
              mean = completion(phi, fit$alpha, cp$test_x, chains = 4L),
              load = scan("/proc/loadavg", quiet = TRUE, n = 1))
  saveRDS(res, file.path(dir, sprintf("%s-%s-s%s.rds", corpus, beta, seed)))
}

report <- function(dir) {
  r <- lapply(list.files(dir, "\\.rds$", full.names = TRUE), readRDS)
  d <- do.call(rbind, lapply(r, function(x) data.frame(
    corpus = x$corpus, beta = x$beta, seed = x$seed,
    seconds = round(x$seconds), beta_end = signif(x$beta_end, 3),
    final = round(x$final), mean = round(x$mean))))
  d <- d[order(d$corpus, d$beta, d$seed), ]
  print(d, row.names = FALSE)
  cat("\nmean over seeds (posterior-mean fold-in, final state):\n")
  print(stats::aggregate(cbind(mean, final) ~ corpus + beta, d, mean))
}

switch(args[1],
  job = job(args[2], args[3], args[4], args[5]),
  report = report(args[2]),
  stop("usage: job <corpus> <beta> <seed> <dir> | report <dir>"))
