# Scoring new text by a set of chains together: the model average in
# probability, p(w | d) = mean over chains c of sum_k theta^c_dk phi^c_kw,
# each chain folding in the observed half itself (no matching of topics).
# On the fits and held-out units of bench/chains/choice.R, scored exactly as
# it scores them (bench/common/completion.R: posterior mean over four
# fold-in chains, the halves drawn under set.seed(1) for every model, so
# every chain is scored on the same halves): every chain, the consensus,
# the set's model and the average.
#
#   Rscript bench/chains/ensemble.R job <fits-dir> <corpus-k-seed> <out-dir>
#   Rscript bench/chains/ensemble.R report <out-dir>
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
source(file.path("bench", "common", "completion.R"))
source(file.path("bench", "common", "header.R"))

# choice_corpus() of bench/chains/choice.R, the same held-out units.
choice_corpus <- function(name) {
  if (name == "taylor") {
    source(file.path("bench", "time-model", "corpora.R"))
    tc <- tm_corpus("taylor")
    keep <- !tc$held & Matrix::rowSums(tc$x) > 0
    return(list(train_x = tc$x[keep, ], test_x = tc$x[tc$held, ]))
  }
  cp <- bench_corpus(name)
  held <- if (name == "inaugural") cp$unit %in% which(cp$folds[[1]]) else
    cp$folds[[1]][cp$unit]
  x <- cp$x[, Matrix::colSums(cp$x[!held, ]) > 0]
  keep <- !held & Matrix::rowSums(x) > 0
  list(train_x = x[keep, ], test_x = x[held, ])
}

# completion() of bench/common/completion.R, returning the probability of
# every scored (document, word) cell and its count instead of the figure.
cell_probs <- function(phi, alpha, test_x, seed = 1L, n_iter = 100L,
                       chains = 4L) {
  k <- nrow(phi)
  alpha <- rep_len(as.double(alpha), k)
  phi <- phi / rowSums(phi)
  set.seed(seed)
  halves <- quillmere:::split_halves(test_x)
  n_obs <- Matrix::rowSums(halves$observed)
  n_sc <- Matrix::rowSums(halves$scored)
  use <- which(n_obs >= 1 & n_sc >= 1)
  obs <- halves$observed[use, , drop = FALSE]
  tk <- quillmere:::expand_tokens(obs)
  ndk <- 0
  for (ch in seq_len(chains)) {
    ndk <- ndk + bench_foldin(tk$words, tk$offsets, phi, alpha, n_iter,
                              n_iter %/% 2L) / chains
  }
  theta <- t((ndk + alpha) / rep(n_obs[use] + sum(alpha), each = k))
  trip <- methods::as(halves$scored[use, , drop = FALSE], "TsparseMatrix")
  p <- rowSums(theta[trip@i + 1L, , drop = FALSE] *
                 t(phi)[trip@j + 1L, , drop = FALSE])
  list(p = p, x = trip@x)
}

ppx <- function(p, x) exp(-sum(x * log(p)) / sum(x))

job <- function(fits, set, out) {
  suppressPackageStartupMessages(library(quillmere))
  compile_foldin()
  name <- sub("-.*", "", set)
  cp <- choice_corpus(name)
  fit <- readRDS(file.path(fits, paste0(set, ".rds")))
  v <- colnames(cp$train_x)
  cells <- lapply(fit$chains, function(m)
    cell_probs(unclass(m$phi)[, v], m$alpha, cp$test_x))
  x <- cells[[1]]$x
  p <- sapply(cells, `[[`, "p")
  rec <- readRDS(file.path(dirname(fits), paste0(set, ".rds")))
  res <- list(set = set, chains = apply(p, 2, ppx, x = x),
              average = ppx(rowMeans(p), x),
              # the chains' mean log score: what Jensen bounds the average by
              mean_log = exp(-mean(colSums(x * log(p))) / sum(x)),
              consensus = rec$consensus,
              # the package's rule on the recorded scores, as choice.R's
              # report applies it
              set_model = if (quillmere:::set_model_kind(rec$scores) ==
                              "consensus") rec$consensus else
                rec$chains[rec$chosen],
              recorded = rec$chains)
  # The package's own figure: qm_perplexity() (one fold-in state a
  # document) by the chains' average, with each chain's on the same halves,
  # and by the set's model alone.
  test <- cp$test_x[Matrix::rowSums(cp$test_x) > 0, ]
  set.seed(1)
  a <- suppressMessages(qm_perplexity(fit, test))
  set.seed(1)
  res$pkg <- c(average = as.numeric(a), chains = attr(a, "chains"),
               model = as.numeric(suppressMessages(
                 qm_perplexity(fit, test, chains = "model"))))
  saveRDS(res, file.path(out, paste0(set, ".rds")))
}

report <- function(out) {
  suppressPackageStartupMessages(library(quillmere))
  options(width = 200)
  bench_header()
  cat("# held-out perplexity on units held out of every chain (bench/common/completion.R)\n")
  rows <- lapply(list.files(out, "\\.rds$", full.names = TRUE), function(f) {
    r <- readRDS(f)
    stopifnot(isTRUE(all.equal(r$chains, r$recorded)))
    data.frame(set = r$set, chains = paste(round(r$chains), collapse = "/"),
               best = round(min(r$chains), 1),
               mean_log = round(r$mean_log, 1),
               consensus = round(r$consensus, 1),
               set_model = round(r$set_model, 1),
               average = round(r$average, 1),
               vs_best = sprintf("%+.2f%%", 100 * (r$average / min(r$chains) - 1)),
               raw_best = min(r$chains), raw_avg = r$average,
               raw_set = r$set_model, raw_cons = r$consensus)
  })
  tab <- do.call(rbind, rows)
  print(tab[, 1:8], row.names = FALSE)
  over <- function(a, b) 100 * (a / b - 1)
  cat(sprintf(paste0("\nthe chains' average at least as good as the best chain ",
                     "in %d of %d sets, better than the set's model in %d, ",
                     "than the consensus in %d\n"),
              sum(tab$raw_avg <= tab$raw_best), nrow(tab),
              sum(tab$raw_avg < tab$raw_set), sum(tab$raw_avg < tab$raw_cons)))
  cat(sprintf(paste0("over the best chain, median (largest, smallest): the ",
                     "average %+.2f %% (%+.2f %%, %+.2f %%), the set's model ",
                     "%+.2f %% (%+.2f %%), the consensus %+.2f %% (%+.2f %%)\n"),
              stats::median(over(tab$raw_avg, tab$raw_best)),
              max(over(tab$raw_avg, tab$raw_best)),
              min(over(tab$raw_avg, tab$raw_best)),
              stats::median(over(tab$raw_set, tab$raw_best)),
              max(over(tab$raw_set, tab$raw_best)),
              stats::median(over(tab$raw_cons, tab$raw_best)),
              max(over(tab$raw_cons, tab$raw_best))))
  pk <- do.call(rbind, lapply(list.files(out, "\\.rds$", full.names = TRUE),
                              function(f) readRDS(f)$pkg))
  best <- apply(pk[, 2:5], 1, min)
  cat(sprintf(paste0("qm_perplexity() itself (one fold-in state): the average ",
                     "at least as good as its best chain in %d of %d sets, ",
                     "median %+.2f %% (largest %+.2f %%); the set's model ",
                     "median %+.2f %% (largest %+.2f %%)\n"),
              sum(pk[, "average"] <= best), nrow(pk),
              stats::median(over(pk[, "average"], best)),
              max(over(pk[, "average"], best)),
              stats::median(over(pk[, "model"], best)),
              max(over(pk[, "model"], best))))
  for (cn in unique(sub("-s[0-9]+$", "", tab$set))) {
    d <- tab[startsWith(tab$set, paste0(cn, "-")), ]
    cat(sprintf("%s: the average over the best chain median %+.2f %% (largest %+.2f %%)\n",
                cn, stats::median(over(d$raw_avg, d$raw_best)),
                max(over(d$raw_avg, d$raw_best))))
  }
}

switch(args[1],
  job = job(args[2], args[3], args[4]),
  report = report(args[2]),
  stop("usage: job <fits-dir> <set> <out-dir> | report <out-dir>"))
