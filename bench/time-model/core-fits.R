# time_model = "share" against "beta" in the package's own chain, on the
# five corpora of corpora.R (whole units held out): qm_fit() with its
# defaults (learned priors, the sampler "auto" chooses), 400 sweeps, `group`
# = the unit where units hold several documents, no dating calibration.
# Per corpus, seed and time model:
#   perp    held-out word perplexity, qm_perplexity() of the held-out
#           documents (document completion, no time stamps: the words
#           alone); perp_t the same with their time stamps given, which the
#           fold-in then weighs by the model's time density;
#   prev_med, prev_min  the correlation over the bins of qm_prevalence()
#           (per year, its default bins) of each topic's model-implied
#           prevalence pi_k F_k(bin) / sum_j pi_j F_j(bin) (pi_k the
#           topic's token share, F_k its density's mass in the bin: the
#           Beta's by pbeta(), the share model's as the sum over the
#           256 cells of g_g exp(E[g, k]) times the part of the cell in the
#           bin) with the assignment-based prevalence; median and minimum
#           over topics;
#   sweep_s the fit's seconds per sweep (a loaded machine: see
#           core-cost.R for the cost).
# Results are cached per corpus and seed in .cache/core-*.rds;
#   Rscript bench/time-model/core-fits.R seed [corpus ...]
# fits them, and
#   Rscript bench/time-model/core-fits.R summary
# writes core-fits.out from the cache.

args <- commandArgs(TRUE)
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
tm_cache <- Sys.getenv("QUILLMERE_BENCH_CACHE",
                       file.path(getwd(), "bench", "time-model", ".cache"))
dir.create(tm_cache, showWarnings = FALSE)

implied_prevalence <- function(fit, b_lo, b_hi) {
  k <- fit$k
  if (identical(fit$time_model, "share")) {
    sh <- fit$share
    w <- (1 - 2 * sh$margin) / sh$cells
    lo <- sh$margin + (seq_len(sh$cells) - 1) * w
    over <- vapply(seq_along(b_lo), function(i) {
      o <- pmax(0, pmin(lo + w, b_hi[i]) - pmax(lo, b_lo[i])) / w
      if (sum(o) == 0) o[which.min(abs(lo + w / 2 - b_lo[i]))] <- 1
      o
    }, numeric(sh$cells))
    mass <- crossprod(over, sh$weights * exp(sh$table))
  } else {
    a <- fit$psi[, "a"]
    b <- fit$psi[, "b"]
    mass <- vapply(seq_len(k), function(j) {
      m <- stats::pbeta(b_hi, a[j], b[j]) - stats::pbeta(b_lo, a[j], b[j])
      # A bin at the span's edge that only touches it: the density there.
      zero <- m <= 0
      m[zero] <- stats::dbeta(b_lo[zero], a[j], b[j]) * 1e-6
      m
    }, numeric(length(b_lo)))
  }
  pi_k <- fit$nk / sum(fit$nk)
  implied <- sweep(mass, 2, pi_k, "*")
  implied / rowSums(implied)
}

prevalence_cor <- function(fit) {
  prev <- as.data.frame(suppressWarnings(qm_prevalence(fit)))
  bins <- unique(prev[, c("start", "end")])
  scale <- fit$time_scale
  b_lo <- quillmere:::time_to_unit(scale, bins$start)
  b_hi <- quillmere:::time_to_unit(scale, bins$end)
  implied <- implied_prevalence(fit, b_lo, b_hi)
  vapply(seq_len(fit$k), function(k) {
    pk <- prev[prev$topic == k | prev$topic == paste0("topic", k), ]
    key <- match(paste(pk$start), paste(bins$start))
    suppressWarnings(stats::cor(implied[key, k], pk$prevalence))
  }, 0)
}

run_one <- function(name, seed) {
  file <- file.path(tm_cache, sprintf("core-%s-s%d.rds", name, seed))
  if (file.exists(file)) return(readRDS(file))
  cp <- tm_corpus(name)
  tr <- !cp$held
  group <- if (anyDuplicated(cp$unit[tr])) cp$unit[tr] else NULL
  rows <- lapply(c("beta", "share"), function(tm) {
    set.seed(seed)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(suppressMessages(
      qm_fit(cp$x[tr, ], cp$time[tr], k = cp$k, n_iter = 400L,
             group = group, calibrate = FALSE, time_model = tm)))
    secs <- proc.time()[["elapsed"]] - t0
    set.seed(100 + seed)
    perp <- suppressMessages(qm_perplexity(fit, cp$x[cp$held, ]))
    set.seed(100 + seed)
    perp_t <- suppressMessages(qm_perplexity(fit, cp$x[cp$held, ],
                                             time = cp$time[cp$held]))
    cors <- prevalence_cor(fit)
    data.frame(corpus = name, seed = seed, time_model = tm,
               perp = as.numeric(unclass(perp)),
               perp_t = as.numeric(unclass(perp_t)),
               prev_med = stats::median(cors, na.rm = TRUE),
               prev_min = min(cors, na.rm = TRUE),
               sweep_s = secs / 400, sampler = fit$sampler)
  })
  out <- do.call(rbind, rows)
  saveRDS(out, file)
  out
}

if (!identical(args[1], "summary")) {
  seed <- as.integer(args[1])
  names_run <- if (length(args) > 1) args[-1] else tm_corpus_names
  for (n in names_run) print(run_one(n, seed))
} else {
  files <- list.files(tm_cache, "^core-.*-s[0-9]+[.]rds$", full.names = TRUE)
  res <- do.call(rbind, lapply(files, readRDS))
  res <- res[order(match(res$corpus, tm_corpus_names), res$seed,
                   res$time_model), ]
  key <- paste(res$corpus, res$seed)
  b <- res[res$time_model == "beta", ]
  s <- res[res$time_model == "share", ]
  s <- s[match(paste(b$corpus, b$seed), paste(s$corpus, s$seed)), ]
  paired <- data.frame(corpus = b$corpus, seed = b$seed,
                       perp_ratio = s$perp / b$perp,
                       perp_t_ratio = s$perp_t / b$perp_t,
                       sweep_ratio = s$sweep_s / b$sweep_s,
                       prev_med_beta = b$prev_med, prev_med_share = s$prev_med,
                       prev_min_beta = b$prev_min, prev_min_share = s$prev_min)
  summ <- do.call(rbind, lapply(split(paired, factor(paired$corpus,
                                                     unique(paired$corpus))),
    function(p) data.frame(corpus = p$corpus[1], seeds = nrow(p),
                           perp_ratio = mean(p$perp_ratio),
                           perp_ratio_max = max(p$perp_ratio),
                           perp_t_ratio = mean(p$perp_t_ratio),
                           sweep_ratio = mean(p$sweep_ratio),
                           prev_med_beta = mean(p$prev_med_beta),
                           prev_med_share = mean(p$prev_med_share),
                           prev_min_beta = mean(p$prev_min_beta),
                           prev_min_share = mean(p$prev_min_share))))
  tm_write("core-fits.out",
           c("", "qm_fit() defaults (learned priors, sampler \"auto\"), 400 sweeps, whole units",
             "held out (corpora.R); perp: held-out word perplexity (qm_perplexity(),",
             "no stamps), perp_t: with the held-out stamps; ratio = share / beta",
             "(goal: at most 1); prev_*: correlation per qm_prevalence() bin of the",
             "model-implied prevalence with the assignment-based one, median / minimum",
             "over topics; sweep_ratio: seconds per sweep of the whole fit, share / beta",
             "(a loaded machine; core-cost.R measures the cost). Means over seeds:", "",
             tm_fmt(summ, 4),
             "", "Per seed and time model:", "", tm_fmt(res, 4)),
           tm_corpus_packages)
}
