# A planted corpus: topic 1 occurs in two separate periods, the others in
# one each. Today's model is fitted to it, every candidate density
# (candidates.R) is refit from the final state, and the modes of each
# topic's implied prevalence are compared with the planted ones: a mode is
# found when one lies within 3% of the span of it.
#
#   Rscript bench/time-model/planted.R [seeds]    (default 1:3)

source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "candidates.R"))

# Documents at integer years 1900-2000, uniform; each topic's activity over
# time a sum of Gaussian bumps (sd 5 years) at `peaks`, or flat at 0.3 of a
# bump's height for the background topic (NA), which keeps the others'
# shares from peaking at the span's edges; a document's topic
# proportions Dirichlet(0.3) times its year's activities, renormalised.
# Each topic owns 100 words (Zipf within the block) and draws 10% of its
# tokens from a shared background of 100 words.
planted_corpus <- function(seed = 1, n_docs = 1500L, doc_len = 60L,
                           peaks = list(c(1925, 1975), 1912, 1945, 1960,
                                        1988, NA)) {
  set.seed(seed)
  K <- length(peaks)
  block <- 100L
  V <- block * (K + 1L)
  phi <- matrix(0, K, V)
  zipf <- 1 / seq_len(block)
  for (k in seq_len(K)) {
    phi[k, (k - 1) * block + seq_len(block)] <- 0.9 * zipf / sum(zipf)
    phi[k, K * block + seq_len(block)] <- 0.1 / block
  }
  year <- sort(sample(1900:2000, n_docs, replace = TRUE))
  act <- vapply(peaks, function(p) {
    if (anyNA(p)) return(rep(0.3 * stats::dnorm(0, 0, 5), n_docs))
    rowSums(vapply(p, function(c) stats::dnorm(year, c, 5), numeric(n_docs)))
  }, numeric(n_docs))
  act <- matrix(act, n_docs)
  theta <- matrix(stats::rgamma(n_docs * K, 0.3), n_docs, K) * act
  theta <- theta / rowSums(theta)
  rows <- lapply(seq_len(n_docs), function(d) {
    z <- sample.int(K, doc_len, TRUE, theta[d, ])
    vapply(z, function(k) sample.int(V, 1L, prob = phi[k, ]), 1L)
  })
  x <- Matrix::sparseMatrix(i = rep(seq_len(n_docs), lengths(rows)),
                            j = unlist(rows), x = 1, dims = c(n_docs, V))
  dimnames(x) <- list(sprintf("d%04d", seq_len(n_docs)), sprintf("w%03d", seq_len(V)))
  list(x = x, year = year, peaks = peaks, block = block, K = K)
}

planted_run <- function(seed) {
  pc <- planted_corpus(seed)
  set.seed(seed)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = pc$K, n_iter = 300L, verbose = FALSE)))
  planted_scores(fit, pc, tm_candidates(fit), seed)
}

# The modes of each candidate density of `fit` against the planted ones:
# one row per candidate (column `density`, its name in `cands`).
planted_scores <- function(fit, pc, cands, seed) {
  # Fitted topic of each planted one: the most of its phi on the block.
  own <- vapply(seq_len(pc$K), function(k) {
    rowSums(fit$phi[, (k - 1) * pc$block + seq_len(pc$block), drop = FALSE])
  }, numeric(pc$K))
  match_k <- apply(own, 2, which.max)
  t_train <- quillmere:::time_to_unit(fit$time_scale, fit$time)
  cells <- cell_centres()[sort(unique(cell_of(t_train)))]
  pi_k <- fit$nk / sum(fit$nk)
  tol <- 0.03 * (1 - 2 * tm_margin)
  planted <- which(!vapply(pc$peaks, anyNA, TRUE))
  hits <- function(modes) {
    vapply(planted, function(k) {
      m <- modes[[match_k[k]]]
      target <- quillmere:::time_to_unit(fit$time_scale, pc$peaks[[k]])
      all(vapply(target, function(p) any(abs(m - p) <= tol), TRUE)) &&
        length(m) == length(target)
    }, TRUE)
  }
  years <- function(m) {
    paste(round(quillmere:::unit_to_time(fit$time_scale, m)), collapse = "/")
  }
  rows <- lapply(names(cands), function(cn) {
    prev <- density_modes(cands[[cn]], cells, pi_k)
    curve <- curve_modes(cands[[cn]], cells)
    hp <- hits(prev)
    hc <- hits(curve)
    data.frame(seed = seed, density = cn,
               curve_topic1 = years(curve[[match_k[1]]]),
               curve_pass1 = hc[1], curve_others = sum(hc[-1]),
               prev_topic1 = years(prev[[match_k[1]]]),
               prev_pass1 = hp[1], prev_others = sum(hp[-1]),
               distinct_match = !anyDuplicated(match_k))
  })
  do.call(rbind, rows)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(TRUE)
  seeds <- if (length(args)) as.integer(args) else 1:3
  res <- do.call(rbind, lapply(seeds, planted_run))
  summ <- do.call(rbind, lapply(split(res, factor(res$density, unique(res$density))),
    function(r) data.frame(density = r$density[1], seeds = nrow(r),
                           curve_pass1 = sum(r$curve_pass1),
                           curve_others = sum(r$curve_others),
                           prev_pass1 = sum(r$prev_pass1),
                           prev_others = sum(r$prev_others))))
  tm_write("planted.out",
           c("", "Planted: 1500 documents, years 1900-2000, 60 tokens each, k = 6;",
             "topic 1 peaks at 1925 and 1975, topics 2-5 at 1912, 1945, 1960, 1988, topic 6 flat",
             "(sd 5 years); today's model, 300 sweeps; densities refit post hoc;",
             "modes (local maxima of at least 20% of the topic's highest, on the grid cells",
             "that hold text) of the topic's own curve (curve_*: the density f_k; for share_*",
             "its ratio to the corpus' density, exp(eta_k)) and of its implied prevalence",
             "P(k | t) (prev_*); topic 1 passes (pass1) when it has exactly two modes, each",
             "within 3% of the span of a planted one; *_others counts topics 2-5 that have",
             "exactly one, within 3% of the planted peak.",
             "", "Summary over seeds (others out of 4 per seed):", "",
             tm_fmt(summ), "", "Per seed:", "", tm_fmt(res)), "splines")
}
