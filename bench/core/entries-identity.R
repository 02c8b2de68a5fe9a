# User-visible results of two builds under set.seed(), compared: fits of
# every kind of prior (one alpha and one beta, on both samplers; learned,
# on both; an alpha per topic; keywords), each continued, with predict(),
# qm_predict_time() and qm_perplexity() on it; chains; a checkpoint resumed;
# a qm_search(). Each build runs in its own process and writes its results;
# the last call compares them (the search's `seconds` left aside).
#   Rscript bench/core/entries-identity.R run LIB OUT.rds
#   Rscript bench/core/entries-identity.R compare BEFORE.rds AFTER.rds
args <- commandArgs(TRUE)
if (args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  a$search$seconds <- b$search$seconds <- NULL
  for (n in names(a)) {
    cat(n, if (identical(a[[n]], b[[n]])) "identical" else "DIFFER", "\n")
  }
  quit(save = "no")
}
.libPaths(c(args[2], .libPaths()))
suppressMessages(library(quillmere))
keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1930
x <- sotu_dtm[keep, ]; yr <- sotu_docs$year[keep]
res <- list()
strip <- function(f) { f$call <- NULL; f }
cfgs <- list(
  fixed = list(alpha = 0.1, beta = 0.01),
  fixed_int = list(alpha = 1L, beta = 0.05),
  fixed_sparse = list(alpha = 0.1, beta = 0.01, sampler = "sparse"),
  learned = list(),
  learned_sparse = list(sampler = "sparse"),
  alpha_vec = list(alpha = c(0.1, 0.2, 0.3, 0.4), beta = 0.01),
  keywords = list(keywords = list(war = c("war", "army"), money = c("gold", "currency"))))
for (nm in names(cfgs)) {
  set.seed(11)
  f <- do.call(qm_fit, c(list(x, yr, k = 4, n_iter = 30, verbose = FALSE, trace_every = 5), cfgs[[nm]]))
  set.seed(12)
  g <- qm_continue(f, n_iter = 10, verbose = FALSE)
  set.seed(13)
  p <- predict(g, x[1:5, ])
  set.seed(14)
  pt <- qm_predict_time(g, x[6:9, ])
  set.seed(15)
  pp <- qm_perplexity(g, x[10:14, ], yr[10:14])
  res[[nm]] <- list(strip(f), strip(g), p, pt, pp, .Random.seed)
}
set.seed(21)
ch <- qm_fit(x, yr, k = 3, n_iter = 20, verbose = FALSE, chains = 2, alpha = 0.2, beta = 0.02)
ch2 <- qm_fit(x, yr, k = 3, n_iter = 20, verbose = FALSE, chains = 2)
res$chains <- list(strip(ch)[setdiff(names(ch), c("chains","call"))], lapply(ch$chains, strip), strip(ch2)[setdiff(names(ch2), c("chains","call"))])
# checkpoint
tf <- tempfile(fileext = ".rds")
set.seed(31)
f1 <- qm_fit(x, yr, k = 3, n_iter = 20, verbose = FALSE, alpha = 0.1, beta = 0.01, checkpoint = tf, checkpoint_every = 10)
set.seed(32)
f2 <- qm_continue(tf, n_iter = 30, verbose = FALSE)
res$ckpt <- list(strip(f1), strip(f2))
set.seed(41)
s <- suppressWarnings(qm_search(x, yr, k = c(3, 5), seeds = 1, n_iter = 20, alpha = 0.1, beta = 0.01))
res$search <- s
saveRDS(res, args[3])
