# The cost of a sweep under time_model = "share" against "beta", in the
# package itself: qm_fit() on the synthetic corpus of bench/common/synthetic.R
# (5,000 documents, about a million tokens), k = 50 (dense sampler) and
# k = 200 (sparse, as "auto" chooses), default priors (learned). Each
# chain is started with one sweep, then qm_continue() runs 100 more
# (sweeps 2-101: the share model's penalties are chosen by cross-validation
# at sweeps 50 and 100, so its cost is in the figure), timed whole;
# per sweep = elapsed / 100. Beta and share alternate, `reps` times, and
# the median is reported.
#
#   Rscript bench/time-model/core-cost.R [reps]

args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L
source(file.path("bench", "time-model", "common.R"))
source(file.path("bench", "common", "synthetic.R"))

s <- synthetic()
n_docs <- length(s$offsets) - 1L
doc <- rep.int(seq_len(n_docs), diff(s$offsets))
x <- Matrix::sparseMatrix(i = doc, j = s$words + 1L, x = 1,
                          dims = c(n_docs, s$v))
dimnames(x) <- list(sprintf("d%05d", seq_len(n_docs)),
                    sprintf("w%05d", seq_len(s$v)))
time <- s$times

per_sweep <- function(k, tm) {
  set.seed(1)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(x, time, k = k, n_iter = 1, calibrate = FALSE,
           time_model = tm)))
  t0 <- proc.time()[["elapsed"]]
  more <- suppressWarnings(suppressMessages(qm_continue(fit, 100)))
  list(seconds = (proc.time()[["elapsed"]] - t0) / 100,
       sampler = more$sampler)
}

rows <- list()
for (k in c(50L, 200L)) {
  runs <- list(beta = numeric(), share = numeric())
  sampler <- NA
  for (r in seq_len(reps)) {
    for (tm in c("beta", "share")) {
      p <- per_sweep(k, tm)
      runs[[tm]] <- c(runs[[tm]], p$seconds)
      sampler <- p$sampler
    }
  }
  b <- stats::median(runs$beta)
  sh <- stats::median(runs$share)
  rows[[length(rows) + 1]] <- data.frame(
    k = k, sampler = sampler, reps = reps, beta_s = b, share_s = sh,
    ratio = sh / b, beta_runs = paste(sprintf("%.3f", runs$beta), collapse = "/"),
    share_runs = paste(sprintf("%.3f", runs$share), collapse = "/"))
}
res <- do.call(rbind, rows)
tm_write("core-cost.out",
         c("", sprintf(paste("Synthetic corpus: %d documents, %d tokens, %d terms;",
                             "seconds per sweep of qm_continue(fit, 100) after one"),
                       n_docs, length(s$words), s$v),
           "sweep (sweeps 2-101, the share penalties chosen at 50 and 100), median",
           "of `reps` alternating runs; ratio = share / beta (goal: at most 1.1).",
           "", tm_fmt(res)))
