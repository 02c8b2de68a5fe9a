# Peak R heap of dating 100,000 documents with qm_predict_time(), before
# (the version that evaluated a 512-point grid for all documents at once,
# taken from git) and now (blocks of documents). Each run in a child R
# process; the peak is gc()'s "max used" over the call, in MB, minus what
# was in use before it.
#   Rscript bench/dating/dating-memory.R [GIT_REV_OF_BEFORE]
args <- commandArgs(trailingOnly = TRUE)
before_rev <- if (length(args) >= 1) args[1] else "b8a4fc9"
old_src <- system2("git", c("show", sprintf("%s:R/predict.R", before_rev)),
                   stdout = TRUE)
from <- grep("^qm_predict_time <- function", old_src)
to <- from + which(old_src[from:length(old_src)] == "}")[1] - 1
old_src <- old_src[from:to]

run <- function(which, old_src, n_docs, k) {
  library(quillmere)
  keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
  set.seed(1)
  fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = k, n_iter = 5,
                verbose = FALSE)
  g <- matrix(stats::rgamma(n_docs * k, 0.1), n_docs, k)
  g <- g / rowSums(g)
  rownames(g) <- sprintf("d%06d", seq_len(n_docs))
  f <- quillmere::qm_predict_time
  if (which == "before") {
    env <- new.env(parent = asNamespace("quillmere"))
    eval(parse(text = old_src), env)
    f <- env$qm_predict_time
  }
  invisible(gc(reset = TRUE))
  base <- sum(gc()[, 2])
  invisible(gc(reset = TRUE))
  t0 <- proc.time()[["elapsed"]]
  res <- f(fit, proportions = g)
  secs <- proc.time()[["elapsed"]] - t0
  peak <- sum(gc()[, 6])
  c(peak_mb = peak - base, seconds = secs,
    result_mb = as.numeric(utils::object.size(res)) / 2^20)
}
rows <- list()
for (k in c(20, 50)) for (which in c("before", "now")) {
  r <- callr::r(run, args = list(which, old_src, 1e5, k))
  rows[[length(rows) + 1]] <- data.frame(version = which, documents = 1e5,
                                         k = k, t(r))
}
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
