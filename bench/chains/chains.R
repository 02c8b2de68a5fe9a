# Several chains: how many topics come back, and how fast chains and the k
# search run on more workers. Run from the package root:
#   Rscript bench/chains/chains.R               # both parts
#   Rscript bench/chains/chains.R recurrence    # topics recurring across 4 chains
#   Rscript bench/chains/chains.R speedup       # chains and search on 1-8 workers
# 1. recurrence: qm_fit(..., chains = 4) at the defaults (n_iter = "auto")
#    for k = 10, 20, 40 on the bundled State of the Union paragraphs and on
#    the paragraphs of quanteda's inaugural addresses; per fit the share of
#    topics found in all 4 chains (cosine >= 0.8), in at least 3, the median
#    similarity of the partners, the median R-hat and the share at or below
#    1.1. Four workers. Saved to bench/chains/chains-recurrence.rds.
#    CHAINS_PRIORS=learn fits with the learned priors instead (alpha = beta
#    = "learn", time_weight = 5) and saves to chains-recurrence-learn-*.rds.
# 2. speedup: the search of the issue (k = 10, 20, 30, 40 x seeds 1, 2;
#    n_iter = 100; a tenth of the addresses held out) and 8 chains of one
#    model (k = 20, n_iter = 100) on 1, 2, 4 and 8 workers, two repetitions
#    taking turns; medians, speed-ups, and whether every plan gives the same
#    result. Workers are started before the clock runs.
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) == 0) c("recurrence", "speedup") else args

source(file.path("tools", "deps.R"))
lib <- install_checkout(".")
library(quillmere)
source(file.path("bench", "common", "header.R"))
bench_header("future")
library(future)

inaugural_paragraphs <- function() {
  suppressPackageStartupMessages(library(quanteda))
  x <- corpus_reshape(data_corpus_inaugural, to = "paragraphs")
  tk <- tokens(x, remove_punct = TRUE, remove_numbers = TRUE,
               remove_symbols = TRUE)
  tk <- tokens_remove(tokens_tolower(tk), stopwords("en"))
  d <- dfm_trim(dfm(tk), min_termfreq = 3)
  d <- d[ntoken(d) > 0, ]
  list(x = d, time = docvars(d, "Year"))
}

corpora <- list(
  sotu = list(x = sotu_dtm, time = sotu_docs$year),
  inaugural = inaugural_paragraphs()
)

if ("recurrence" %in% parts) {
  plan(multisession, workers = 4)
  rows <- list()
  learn <- identical(Sys.getenv("CHAINS_PRIORS"), "learn")
  priors <- if (learn) {
    list(alpha = "learn", beta = "learn", time_weight = 5)
  } else {
    list()
  }
  # CHAINS_CORPORA="inaugural" (say) runs only those corpora.
  only <- strsplit(Sys.getenv("CHAINS_CORPORA"), ",")[[1]]
  for (name in if (length(only)) only else names(corpora)) {
    cp <- corpora[[name]]
    for (k in c(10, 20, 40)) {
      set.seed(1)
      start <- proc.time()[["elapsed"]]
      fit <- suppressWarnings(do.call(qm_fit, c(
        list(cp$x, cp$time, k = k, chains = 4, verbose = FALSE), priors)))
      wall <- proc.time()[["elapsed"]] - start
      rec <- fit$recurrence
      sweeps <- vapply(fit$chains, `[[`, numeric(1), "n_iter")
      rows[[length(rows) + 1]] <- data.frame(
        corpus = name, k = k,
        recur_all = mean(rec$recurs), recur_3 = mean(rec$found_in >= 3),
        median_similarity = stats::median(rec$similarity),
        median_rhat = stats::median(rec$rhat),
        rhat_le_1.1 = mean(rec$rhat <= 1.1, na.rm = TRUE),
        median_ess = stats::median(rec$ess, na.rm = TRUE),
        sweeps = paste(sweeps, collapse = "/"), seconds = round(wall))
      print(rows[[length(rows)]])
      saveRDS(list(rows = do.call(rbind, rows)),
              file.path("bench", sprintf("chains-recurrence-%s%s.rds",
                                         if (learn) "learn-" else "",
                                         paste(unique(sapply(rows, `[[`,
                                                             "corpus")),
                                               collapse = "-"))))
    }
  }
  plan(sequential)
  cat(sprintf("\nTopics recurring across 4 chains %s:\n",
              if (learn) "with learned priors" else "at the defaults"))
  print(do.call(rbind, rows), row.names = FALSE, digits = 3)
}

if ("speedup" %in% parts) {
  sotu <- corpora$sotu
  jobs <- list(
    search = function() {
      s <- suppressWarnings(qm_search(sotu$x, sotu$time, k = c(10, 20, 30, 40),
                                      seeds = 1:2, groups = sotu_docs$address,
                                      holdout = 0.1, n_iter = 100))
      as.data.frame(s)[, setdiff(names(s), "seconds")]
    },
    chains = function() {
      set.seed(1)
      fit <- suppressWarnings(qm_fit(sotu$x, sotu$time, k = 20, n_iter = 100,
                                     chains = 8, verbose = FALSE))
      fit$phi
    })
  workers <- c(1, 2, 4, 8)
  reps <- 2
  times <- array(NA_real_, c(length(jobs), length(workers), reps),
                 dimnames = list(names(jobs), workers, NULL))
  results <- list()
  for (r in seq_len(reps)) {
    for (w in workers) {
      if (w == 1) plan(sequential) else {
        plan(multisession, workers = w)
        invisible(value(lapply(seq_len(w), function(i) future(NULL))))
      }
      for (j in names(jobs)) {
        start <- proc.time()[["elapsed"]]
        out <- jobs[[j]]()
        times[j, as.character(w), r] <- proc.time()[["elapsed"]] - start
        key <- paste(j, w)
        results[[key]] <- out
        cat(sprintf("rep %d, %-6s %d workers: %6.1f s\n", r, j, w,
                    times[j, as.character(w), r]))
      }
      plan(sequential)
    }
  }
  med <- apply(times, c(1, 2), stats::median)
  for (j in names(jobs)) {
    same <- vapply(workers, function(w) {
      identical(results[[paste(j, w)]], results[[paste(j, 1)]])
    }, logical(1))
    cat(sprintf("\n%s: median of %d (seconds, speed-up, same result)\n", j,
                reps))
    print(data.frame(workers = workers, seconds = round(med[j, ], 1),
                     speedup = round(med[j, "1"] / med[j, ], 2),
                     same_result = same, row.names = NULL))
  }
  saveRDS(times, file.path("bench", "chains", "chains-speedup.rds"))
}
