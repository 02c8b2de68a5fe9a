# The model of a set of chains chosen on held-out text: qm_fit(chains = 4)
# scores every chain, and the consensus of the chains, on every tenth unit
# of its training corpus, made to forget them (fit$set_choice): the set's
# model is the consensus when it scores below every chain, else the
# best-scoring chain.
# Here, on units held out of everything (every fifth unit, as in
# bench/chains/diagnostic.R), the held-out perplexity of the chosen chain,
# of the consensus (the mean of the matched chains) and of every chain,
# with the chain the training log-likelihood would pick.
#   inaugural: paragraphs, every fifth address held out whole, group = the
#     address (so the choice, too, forgets whole addresses);
#   friends: episodes, every fifth held out;
#   taylor: songs, every fifth in order of release held out (a corpus the
#     rule was not chosen on).
# Four chains, n_iter = "auto", sequential plan, seeds 1 to 6.
#
#   Rscript bench/chains/choice.R job <corpus> <k> <seed> <dir>
#   Rscript bench/chains/choice.R report <dir>
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
source(file.path("bench", "common", "completion.R"))
source(file.path("bench", "common", "heldout.R"))
source(file.path("bench", "common", "header.R"))

choice_corpus <- function(name) {
  if (name == "taylor") {
    # Taylor Swift's songs, every fifth song in order of release held out
    # (bench/time-model/corpora.R; terms chosen on the training songs).
    source(file.path("bench", "time-model", "corpora.R"))
    tc <- tm_corpus("taylor")
    keep <- !tc$held & Matrix::rowSums(tc$x) > 0
    return(list(train_x = tc$x[keep, ], train_time = tc$time[keep],
                group = NULL, test_x = tc$x[tc$held, ]))
  }
  cp <- bench_corpus(name)
  held <- if (name == "inaugural") cp$unit %in% which(cp$folds[[1]]) else
    cp$folds[[1]][cp$unit]
  x <- cp$x[, Matrix::colSums(cp$x[!held, ]) > 0]
  keep <- !held & Matrix::rowSums(x) > 0
  list(train_x = x[keep, ], train_time = cp$time[keep],
       group = if (name == "inaugural") cp$unit[keep],
       test_x = x[held, ])
}

job <- function(name, k, seed, dir) {
  suppressPackageStartupMessages(library(quillmere))
  compile_foldin()
  cp <- choice_corpus(name)
  future::plan(future::sequential)
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(qm_fit(cp$train_x, cp$train_time, k = k,
                                 group = cp$group, chains = 4,
                                 verbose = FALSE))
  secs <- proc.time()[["elapsed"]] - t0
  v <- colnames(cp$train_x)
  px <- function(m) {
    set.seed(99)
    completion(unclass(m$phi)[, v], m$alpha, cp$test_x, chains = 4L)
  }
  consensus <- quillmere:::consensus_model(fit$chains, fit$alignment)
  res <- list(name = name, k = k, seed = seed, seconds = secs,
              n_iter = vapply(fit$chains, function(m) m$n_iter, 0L),
              scores = fit$set_choice$scores, chosen = fit$set_choice$chain,
              set_is = fit$set_choice$model,
              set_model = px(fit), consensus = px(consensus),
              chains = vapply(fit$chains, px, 0),
              loglik = vapply(fit$chains, function(m) m$loglik[["total"]], 0))
  saveRDS(res, file.path(dir, sprintf("%s-k%d-s%d.rds", name, k, seed)))
  # The fit itself, for bench/chains/recurrence-words.R.
  dir.create(file.path(dir, "fits"), showWarnings = FALSE)
  saveRDS(fit, file.path(dir, "fits", sprintf("%s-k%d-s%d.rds", name, k, seed)))
}

report <- function(dir) {
  suppressPackageStartupMessages(library(quillmere))
  bench_header()
  cat("# held-out perplexity on units held out of every chain (bench/common/completion.R)\n")
  rows <- lapply(list.files(dir, "\\.rds$", full.names = TRUE), function(f) {
    r <- readRDS(f)
    rank <- rank(r$chains)
    # The package's rule on the recorded scores (the fits do not depend on
    # it): the consensus when it scores below every chain.
    kind <- quillmere:::set_model_kind(r$scores)
    data.frame(corpus = r$name, k = r$k, seed = r$seed,
               sweeps = paste(r$n_iter, collapse = "/"),
               chains = paste(round(r$chains), collapse = "/"),
               choice_scores = paste(round(r$scores[1:4]), collapse = "/"),
               consensus_score = round(r$scores[5]),
               best_chain = r$chosen, chain_rank = rank[r$chosen],
               chain_ppx = round(r$chains[r$chosen]),
               consensus = round(r$consensus), set_is = kind,
               set_ppx = round(if (kind == "consensus") r$consensus else
                 r$chains[r$chosen]),
               mean_rule_ppx = round(if (r$scores[5] < mean(r$scores[1:4]))
                 r$consensus else r$chains[r$chosen]),
               best = round(min(r$chains)), worst = round(max(r$chains)),
               loglik_rank = rank[which.max(r$loglik)],
               seconds = round(r$seconds))
  })
  tab <- do.call(rbind, rows)
  print(tab, row.names = FALSE)
  top <- pmin(tab$best, tab$consensus)
  cat(sprintf(paste0("\nthe best-scoring chain the best held out in %d of %d ",
                     "sets (the highest training log-likelihood: %d); mean ",
                     "rank among 4: %.2f (the log-likelihood's pick: %.2f)\n"),
              sum(tab$chain_rank == 1), nrow(tab), sum(tab$loglik_rank == 1),
              mean(tab$chain_rank), mean(tab$loglik_rank)))
  cat(sprintf(paste0("the set's model at least as good as the best chain in ",
                     "%d of %d sets, as the consensus in %d, as the best of ",
                     "chains and consensus in %d\n"),
              sum(tab$set_ppx <= tab$best), nrow(tab),
              sum(tab$set_ppx <= tab$consensus), sum(tab$set_ppx <= top)))
  over <- function(a, b) 100 * (a / b - 1)
  mean_rule <- function(d) sprintf("median %+.2f %% (largest %+.2f %%)",
                                   stats::median(over(d$mean_rule_ppx, d$best)),
                                   max(over(d$mean_rule_ppx, d$best)))
  cat(sprintf(paste0("the consensus against the chains' mean score instead ",
                     "of the lowest, over the best chain: %s; inaugural and ",
                     "friends %s; taylor %s\n"), mean_rule(tab),
              mean_rule(tab[tab$corpus != "taylor", ]),
              mean_rule(tab[tab$corpus == "taylor", ])))
  cat(sprintf(paste0("over the best chain, median (largest): the set's model ",
                     "%+.2f %% (%+.2f %%), the best-scoring chain %+.2f %% ",
                     "(%+.2f %%), the consensus %+.2f %% (%+.2f %%), a ",
                     "chain at random %+.2f %%\n"),
              stats::median(over(tab$set_ppx, tab$best)),
              max(over(tab$set_ppx, tab$best)),
              stats::median(over(tab$chain_ppx, tab$best)),
              max(over(tab$chain_ppx, tab$best)),
              stats::median(over(tab$consensus, tab$best)),
              max(over(tab$consensus, tab$best)),
              stats::median(unlist(lapply(rows, function(r) {
                x <- as.numeric(strsplit(r$chains, "/")[[1]])
                over(mean(x), min(x))
              })))))
}

switch(args[1],
  job = job(args[2], as.integer(args[3]), as.integer(args[4]), args[5]),
  report = report(args[2]),
  stop("usage: job <corpus> <k> <seed> <dir> | report <dir>"))
