# What the chain diagnostics of qm_fit(chains = 4) say per topic, on a
# planted corpus (which topics are real is known) and on two real corpora:
# the cross-chain cosine of each matched topic (fit$recurrence), R-hat as
# the package computes it now, and the spread over the chains of each
# topic's token share and time mean; and held-out perplexity of the
# consensus against each chain (bench/heldout.R's completion()).
#   planted: 12 planted topics of 30 words each plus a background of 300
#     words, 1,200 documents of 60 tokens, fitted at k = 16 (4 topics more
#     than planted); a fitted topic is real when its phi has cosine >= 0.9
#     with a planted topic's word distribution;
#   inaugural: paragraphs, every fifth address held out whole, k = 10;
#   friends: episodes, every fifth held out, k = 20.
# Four chains each, n_iter = "auto", set.seed(1), two workers.
#
#   Rscript bench/chains/diagnostic.R job <corpus> <dir>
#   Rscript bench/chains/diagnostic.R report <dir>
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
source(file.path("bench", "common", "completion.R"))
source(file.path("bench", "common", "heldout.R"))

planted <- function(seed = 1, n_topics = 12, n_words = 30, n_back = 300,
                    n_docs = 1200, len = 60) {
  set.seed(seed)
  words <- lapply(seq_len(n_topics), function(j) sprintf("p%02dw%02d", j, seq_len(n_words)))
  back <- sprintf("bg%03d", seq_len(n_back))
  vocab <- c(unlist(words), back)
  # Zipf-like word weights within each planted topic.
  w <- 1 / seq_len(n_words)
  topic_of <- rep_len(seq_len(n_topics), n_docs)
  year <- 1900 + 100 * stats::rbeta(n_docs, 2 + topic_of %% 4, 2 + (3 - topic_of %% 4))
  docs <- lapply(seq_len(n_docs), function(d) {
    main <- topic_of[d]
    other <- sample(setdiff(seq_len(n_topics), main), 1)
    n_main <- round(0.6 * len)
    n_other <- round(0.2 * len)
    c(sample(words[[main]], n_main, TRUE, w),
      sample(words[[other]], n_other, TRUE, w),
      sample(back, len - n_main - n_other, TRUE))
  })
  x <- t(vapply(docs, function(d) tabulate(match(d, vocab), length(vocab)), integer(length(vocab))))
  dimnames(x) <- list(sprintf("d%04d", seq_len(n_docs)), vocab)
  truth <- t(vapply(words, function(ws) {
    p <- numeric(length(vocab)); p[match(ws, vocab)] <- w / sum(w); p
  }, numeric(length(vocab))))
  colnames(truth) <- vocab
  held <- seq_len(n_docs) %% 10 == 0
  x <- methods::as(x, "CsparseMatrix")
  list(k = 16L, train_x = x[!held, ], train_time = year[!held],
       test_x = x[held, ], truth = truth)
}

diag_corpus <- function(name) {
  # planted, planted2, planted3: the planted corpus drawn from seed 1, 2, 3.
  if (startsWith(name, "planted")) {
    seed <- suppressWarnings(as.integer(sub("planted", "", name)))
    return(planted(if (is.na(seed)) 1L else seed))
  }
  cp <- bench_corpus(name)
  held <- if (name == "inaugural") cp$unit %in% which(cp$folds[[1]]) else
    cp$folds[[1]][cp$unit]
  x <- cp$x[, Matrix::colSums(cp$x[!held, ]) > 0]
  keep <- !held & Matrix::rowSums(x) > 0
  list(k = if (name == "inaugural") 10L else 20L, train_x = x[keep, ],
       train_time = cp$time[keep], test_x = x[held, ])
}

job <- function(name, dir) {
  suppressPackageStartupMessages(library(quillmere))
  compile_foldin()
  cp <- diag_corpus(name)
  future::plan(future::multisession, workers = 2)
  set.seed(1)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(qm_fit(cp$train_x, cp$train_time, k = cp$k,
                                 chains = 4, verbose = FALSE))
  secs <- proc.time()[["elapsed"]] - t0
  v <- colnames(cp$train_x)
  px <- function(m) completion(unclass(m$phi)[, v], m$alpha, cp$test_x, chains = 4L)
  # Each chain's own share and time mean of the consensus' topics.
  per_chain <- lapply(seq_along(fit$chains), function(i) {
    m <- fit$chains[[i]]
    j <- fit$alignment[, i]
    tt <- qm_topic_time(m)
    list(share = m$nk[j] / sum(m$nk), mean = tt$mean[j], sd = tt$sd[j])
  })
  res <- list(name = name, seconds = secs, recurrence = fit$recurrence,
              similarity = fit$chain_similarity,
              share = sapply(per_chain, `[[`, "share"),
              time_mean = sapply(per_chain, `[[`, "mean"),
              time_sd = sapply(per_chain, `[[`, "sd"),
              consensus = px(fit),
              chains = vapply(fit$chains, px, 0),
              n_iter = vapply(fit$chains, function(m) m$n_iter, 0L),
              loglik = vapply(fit$chains, function(m) m$loglik[["total"]], 0))
  if (!is.null(cp$truth)) {
    phi <- unclass(fit$phi)[, colnames(cp$truth)]
    cosm <- (phi / sqrt(rowSums(phi^2))) %*% t(cp$truth / sqrt(rowSums(cp$truth^2)))
    res$real <- apply(cosm, 1, max) >= 0.9
    res$truth_cos <- apply(cosm, 1, max)
  }
  saveRDS(res, file.path(dir, paste0(name, ".rds")))
}

report <- function(dir) {
  for (f in list.files(dir, "\\.rds$", full.names = TRUE)) {
    r <- readRDS(f)
    rec <- r$recurrence
    cat(sprintf("\n== %s: 4 chains, %s sweeps, %.0f s ==\n", r$name,
                paste(r$n_iter, collapse = "/"), r$seconds))
    tab <- data.frame(topic = rec$topic, label = substr(rec$label, 1, 28),
                      min_cos = round(rec$min_similarity, 3),
                      mean_cos = round(rec$similarity, 3),
                      recurs = rec$recurs, rhat = round(rec$rhat, 2),
                      share = round(rowMeans(r$share), 4),
                      share_cv = round(apply(r$share, 1, stats::sd) / rowMeans(r$share), 3),
                      time_mean_sd_over_sd = round(apply(r$time_mean, 1, stats::sd) / rowMeans(r$time_sd), 3))
    if (!is.null(r$real)) {
      tab$real <- r$real
      tab$truth_cos <- round(r$truth_cos, 3)
    }
    print(tab[order(-tab$min_cos), ], row.names = FALSE)
    cat(sprintf("correlation of R-hat with min cosine: %.2f; topics with R-hat > 1.1: %d of %d\n",
                stats::cor(rec$rhat, rec$min_similarity, use = "complete"),
                sum(rec$rhat > 1.1, na.rm = TRUE), nrow(rec)))
    cat(sprintf("held-out perplexity (posterior mean): consensus %.0f; chains %s\n",
                r$consensus, paste(round(r$chains), collapse = ", ")))
    if (!is.null(r$loglik)) {
      cat(sprintf("chains' final log-likelihood: %s (the highest: chain %d; the best held out: chain %d)\n",
                  paste(format(round(r$loglik), big.mark = ","), collapse = ", "),
                  which.max(r$loglik), which.min(r$chains)))
    }
    flag <- rec$min_similarity < attr(rec, "threshold")
    if (!is.null(r$real)) {
      cat(sprintf("flagged by min cosine < %s: %d of %d real topics, %d of %d others\n",
                  attr(rec, "threshold"), sum(flag & r$real), sum(r$real),
                  sum(flag & !r$real), sum(!r$real)))
    }
  }
}

switch(args[1],
  job = job(args[2], args[3]),
  report = report(args[2]),
  stop("usage: job <corpus> <dir> | report <dir>"))
