# Candidate time densities, refit post hoc from the final state of today's
# model on each corpus (fits.R, one design of whole units held out), scored
# on what the model's time should do:
#   prev_med, prev_min  correlation over the bins of qm_prevalence() of
#       each topic's model-implied prevalence, P(k | t in bin) =
#       pi_k F_k(bin) / sum_j pi_j F_j(bin) (pi_k the topic's token share,
#       F_k(bin) its density's mass in the bin), with its assignment-based
#       prevalence; median and minimum over topics;
#   heldout  mean over held-out documents of log sum_k theta_dk f_k(t_d),
#       theta_d the document's fold-in proportions (predict(), no time
#       stamp given), t_d its true stamp on the model's unit scale; in nats
#       per document; d_beta the same less the Beta's;
#   modes  the median and largest number of modes per topic of the
#       implied prevalence over the grid cells that hold training text;
#   edf  the median effective degrees of freedom (splines).
# `corpus` rows are no topic model at all: the training documents' own
# time density (smoothed histogram, bandwidth by leave-one-unit-out), the floor a topic density should
# beat on held-out stamps.
#
#   Rscript bench/time-model/densities.R [seed] [corpus ...]

args <- commandArgs(TRUE)
seed <- if (length(args)) as.integer(args[1]) else 1L
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
source(file.path(tm_here, "candidates.R"))
names_run <- if (length(args) > 1) args[-1] else tm_corpus_names

score_corpus <- function(name, seed) {
  file <- file.path(tm_cache, sprintf("dens-%s-s%d.rds", name, seed))
  if (file.exists(file)) return(readRDS(file))
  r <- tm_fit(name, seed)
  fit <- r$fit
  cp <- r$corpus
  scale <- fit$time_scale
  cands <- tm_candidates(fit, cp$unit[!cp$held])
  # The corpus' own density: every training document weighs 1.
  t_train <- quillmere:::time_to_unit(scale, fit$time)
  ydoc <- cell_table(matrix(1, 1, length(t_train)), t_train,
                     rep(1, length(t_train)))
  udoc <- unit_table(matrix(1, 1, length(t_train)), t_train,
                     rep(1, length(t_train)), cp$unit[!cp$held])
  corpus_dens <- cand_histogram_cv(ydoc, udoc)
  prev <- as.data.frame(suppressWarnings(qm_prevalence(fit)))
  bins <- unique(prev[, c("start", "end")])
  b_lo <- quillmere:::time_to_unit(scale, bins$start)
  b_hi <- quillmere:::time_to_unit(scale, bins$end)
  fine <- cell_centres(4096L)
  # Each fine cell counts by its overlap with the bin; a bin that only
  # touches the span's edge (a last bin starting at the latest stamp) gets
  # the edge cell.
  half <- (1 - 2 * tm_margin) / 4096 / 2
  in_bin <- vapply(seq_along(b_lo), function(i) {
    o <- pmax(0, pmin(fine + half, b_hi[i]) - pmax(fine - half, b_lo[i]))
    if (sum(o) == 0) o[which.min(abs(fine - b_lo[i]))] <- 1
    o
  }, numeric(length(fine)))
  pi_k <- fit$nk / sum(fit$nk)
  used_cells <- cell_centres()[sort(unique(cell_of(t_train)))]
  held_t <- pmin(pmax(quillmere:::time_to_unit(scale, cp$time[cp$held]),
                      tm_margin), 1 - tm_margin)
  theta <- r$theta_test
  rows <- lapply(names(cands), function(cn) {
    cd <- cands[[cn]]
    f <- exp(cd$logf(fine))
    mass <- crossprod(in_bin, f)                 # bins x K
    implied <- sweep(mass, 2, pi_k, "*")
    implied <- implied / rowSums(implied)
    cors <- vapply(seq_len(fit$k), function(k) {
      pk <- prev[prev$topic == k | prev$topic == paste0("topic", k), ]
      key <- match(paste(pk$start), paste(bins$start))
      suppressWarnings(stats::cor(implied[key, k], pk$prevalence))
    }, 0)
    lf <- cd$logf(held_t)
    mx <- apply(lf, 1, max)
    ll <- mx + log(rowSums(theta * exp(lf - mx)))
    modes <- lengths(density_modes(cd, used_cells, pi_k))
    data.frame(corpus = name, seed = seed, density = cn,
               prev_med = stats::median(cors, na.rm = TRUE),
               prev_min = min(cors, na.rm = TRUE),
               heldout = mean(ll), modes_med = stats::median(modes),
               modes_max = max(modes),
               edf = if (is.null(cd$edf)) NA else stats::median(cd$edf))
  })
  out <- do.call(rbind, rows)
  lc <- corpus_dens$logf(held_t)[, 1]
  out <- rbind(out, data.frame(corpus = name, seed = seed,
                               density = "corpus (no topics)", prev_med = NA,
                               prev_min = NA, heldout = mean(lc),
                               modes_med = NA, modes_max = NA,
                               edf = NA))
  out$d_beta <- out$heldout - out$heldout[out$density == "beta"]
  out$bins <- nrow(bins)
  out$held_docs <- length(held_t)
  saveRDS(out, file)
  out
}

res <- do.call(rbind, lapply(names_run, score_corpus, seed = seed))
# Every corpus scored so far at this seed goes into the table.
files <- list.files(tm_cache, sprintf("^dens-.*-s%d[.]rds$", seed),
                    full.names = TRUE)
all <- do.call(rbind, lapply(files, readRDS))
all <- all[order(match(all$corpus, tm_corpus_names)), ]
tm_write(sprintf("densities-s%d.out", seed),
         c("", sprintf("Fits: k per corpus (corpora.out), %d sweeps, seed %d;",
                       tm_n_iter, seed),
           "densities refit post hoc from the final ndk; see densities.R.",
           "", tm_fmt(all)),
         c(tm_corpus_packages, "splines"))
