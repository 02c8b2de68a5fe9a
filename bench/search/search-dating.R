# qm_search()'s dating error before and after it dated the held-out
# documents as qm_predict_time() does (averaged fold-in, the documents' own
# lengths) instead of from one fold-in state at the median training length.
# Usage: Rscript bench/search/search-dating.R OLD_LIB NEW_LIB [sotu|blog]
# (two libraries holding the two builds of quillmere; run from the package
# root). sotu: the bundled paragraphs since 1900, a tenth of the addresses
# held out whole; blog: stm's poliblog5k posts of 2008, a tenth of the
# posts held out. Prints both tables' dating_error and perplexity columns
# and the seconds per cell.
args <- commandArgs(TRUE)
stopifnot(length(args) >= 2)
corpus <- if (length(args) > 2) args[3] else "sotu"
run <- function(lib) {
  callr::r(function(corpus, setup) {
    library(quillmere)
    if (corpus == "sotu") {
      keep <- sotu_docs$year >= 1900
      x <- sotu_dtm[keep, ]
      time <- sotu_docs$year[keep]
      groups <- sotu_docs$address[keep]
    } else {
      source(setup)
      d <- dating_corpus("blog")
      x <- rbind(d$train_x, d$test_x)
      time <- c(d$train_time, d$test_time)
      groups <- NULL
    }
    t0 <- proc.time()[["elapsed"]]
    s <- suppressWarnings(qm_search(x, time, k = c(10, 20), seeds = 1:2,
                                    groups = groups, holdout = 0.1,
                                    n_iter = 200))
    list(table = as.data.frame(s), seconds = proc.time()[["elapsed"]] - t0)
  }, args = list(corpus = corpus,
                 setup = normalizePath(file.path("bench", "dating", "dating-setup.R"))),
  libpath = c(lib, .libPaths()))
}
old <- run(args[1])
new <- run(args[2])
cat("corpus:", corpus, "\n")
out <- data.frame(k = old$table$k, seed = old$table$seed,
                  dating_error_old = old$table$dating_error,
                  dating_error_new = new$table$dating_error,
                  perplexity_old = old$table$perplexity,
                  perplexity_new = new$table$perplexity,
                  seconds_old = old$table$seconds,
                  seconds_new = new$table$seconds)
print(out, digits = 4, row.names = FALSE)
cat(sprintf("total seconds: old %.1f, new %.1f\n", old$seconds, new$seconds))
