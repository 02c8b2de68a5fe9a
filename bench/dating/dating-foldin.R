# How the fold-in's estimate of the topic proportions and the pooling of a
# group's documents move the dating of held-out documents: the final state
# of one chain (the estimate of before) against the mean over the sweeps
# after a burn-in, and several ways of dating an address from its
# paragraphs. Uses the fits of bench/dating/dating-fit.R (every tenth address of
# the bundled corpus held out whole; every tenth blog post):
#   Rscript bench/dating/dating-fit.R /tmp/quillmere-dating 5 10
#   Rscript bench/dating/dating-foldin.R /tmp/quillmere-dating 5 10 > bench/dating/dating-foldin.out
# Figures are written up in bench/dating/dating.md.
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- if (length(args) >= 1) args[1] else "/tmp/quillmere-dating"
cores <- if (length(args) >= 2) as.integer(args[2]) else 5L
weight <- if (length(args) >= 3) as.numeric(args[3]) else 10
suppressPackageStartupMessages({
  library(quillmere)
  library(Matrix)
})
source(file.path("bench", "dating", "dating-setup.R"))
source(file.path("bench", "common", "header.R"))
bench_header("stm")
level <- 0.9

# Fold-in estimators: n_iter sweeps, proportions from the final state
# (burnin NULL) or from the mean counts of the sweeps after burnin, over
# `chains` chains run one after the other.
settings <- list(
  final = list(n_iter = 100, burnin = NULL, thin = 1, chains = 1),
  mean_b50 = list(n_iter = 100, burnin = 50, thin = 1, chains = 1),
  mean_b50_t5 = list(n_iter = 100, burnin = 50, thin = 5, chains = 1),
  mean_b20 = list(n_iter = 100, burnin = 20, thin = 1, chains = 1),
  mean_200_b100 = list(n_iter = 200, burnin = 100, thin = 1, chains = 1),
  mean_400_b200 = list(n_iter = 400, burnin = 200, thin = 1, chains = 1),
  mean_50_b25_x2 = list(n_iter = 50, burnin = 25, thin = 1, chains = 2),
  mean_50_b25_x4 = list(n_iter = 50, burnin = 25, thin = 1, chains = 4),
  mean_b50_x2 = list(n_iter = 100, burnin = 50, thin = 1, chains = 2),
  mean_b50_x4 = list(n_iter = 100, burnin = 50, thin = 1, chains = 4),
  mean_b50_x8 = list(n_iter = 100, burnin = 50, thin = 1, chains = 8)
)

fold <- function(fit, x, s) {
  counts <- quillmere:::align_counts(fit, x)
  quillmere:::fold_in(fit, counts, rep(NA_real_, nrow(counts)), s$n_iter,
                      s$burnin, s$thin, s$chains)
}

# Dating of documents (or groups) from proportions and evidence.
date_all <- function(fit, theta, m) {
  quillmere:::date_documents(fit, theta, m, 512L, level)
}
evidence <- function(fit, n) quillmere:::dating_evidence(fit, n, length(n), NULL)

# Ways of dating a group from its documents' proportions `theta` (lengths
# `n`): "proportions", the token-weighted mean of the proportions with the
# evidence of the group's total length; "posteriors", the product of the
# documents' posteriors (their evidence added); "counts", the documents'
# topic counts added and smoothed once, with the total evidence.
pool <- function(fit, theta, n, group, how) {
  g <- factor(group, levels = unique(group))
  k <- ncol(theta)
  alpha <- fit$alpha
  n_g <- as.vector(rowsum(n, g, reorder = TRUE))
  if (how == "proportions") {
    merged <- quillmere:::merge_groups(theta, n, group)
    return(date_all(fit, merged$proportions, evidence(fit, merged$lengths)))
  }
  if (how == "posteriors") {
    m <- evidence(fit, n)
    m_g <- as.vector(rowsum(m, g, reorder = TRUE))
    p <- rowsum(theta * m, g, reorder = TRUE) / m_g
    return(date_all(fit, p, m_g))
  }
  counts <- theta * (n + k * alpha) - alpha
  p <- (rowsum(counts, g, reorder = TRUE) + alpha) / (n_g + k * alpha)
  date_all(fit, p, evidence(fit, n_g))
}

evaluate <- function(file) {
  fit <- readRDS(file)
  meta <- fit_meta(file)
  d <- dating_corpus(meta[2])
  truth_doc <- as.numeric(d$test_time)
  known <- colnames(d$test_x) %in% fit$vocab
  n_doc <- as.vector(rowSums(d$test_x[, known]))
  err <- function(s, truth) mean(abs(year_of(fit, s$median) - truth))
  moved <- function(s1, s2) mean(abs(year_of(fit, s1$median) -
                                       year_of(fit, s2$median)))
  cover <- function(s, truth) interval_cover(fit, s, truth)
  width <- function(s) interval_width(fit, s)
  if (meta[2] == "sotu") {
    units <- unique(d$test_unit)
    truth_unit <- tapply(truth_doc, d$test_unit, min)[as.character(units)]
    whole <- Matrix::fac2sparse(factor(d$test_unit, levels = units)) %*%
      d$test_x
    rownames(whole) <- units
    n_whole <- as.vector(rowSums(whole[, known]))
  }
  rows <- list()
  for (nm in names(settings)) {
    s <- settings[[nm]]
    t0 <- proc.time()[["elapsed"]]
    set.seed(1)
    theta <- suppressMessages(fold(fit, d$test_x, s))
    secs <- proc.time()[["elapsed"]] - t0
    set.seed(2)
    theta2 <- suppressMessages(fold(fit, d$test_x, s))
    s_doc <- date_all(fit, theta, evidence(fit, n_doc))
    s_doc2 <- date_all(fit, theta2, evidence(fit, n_doc))
    row <- data.frame(corpus = meta[2], time_weight = as.numeric(meta[3]),
                      seed = as.integer(meta[4]), setting = nm,
                      doc_seconds = secs,
                      doc_mae = err(s_doc, truth_doc),
                      doc_vs_reseeded = moved(s_doc, s_doc2),
                      doc_theta_moved = mean(abs(theta - theta2)) * ncol(theta),
                      doc_cover = cover(s_doc, truth_doc),
                      doc_width = width(s_doc))
    if (meta[2] == "sotu") {
      set.seed(1)
      tw <- suppressMessages(fold(fit, whole, s))
      set.seed(2)
      tw2 <- suppressMessages(fold(fit, whole, s))
      s_w <- date_all(fit, tw, evidence(fit, n_whole))
      s_w2 <- date_all(fit, tw2, evidence(fit, n_whole))
      row$whole_mae <- err(s_w, truth_unit)
      row$whole_vs_reseeded <- moved(s_w, s_w2)
      row$whole_cover <- cover(s_w, truth_unit)
      row$whole_width <- width(s_w)
      for (how in c("proportions", "posteriors", "counts")) {
        s_p <- pool(fit, theta, n_doc, d$test_unit, how)
        row[[paste0("pool_", how, "_mae")]] <- err(s_p, truth_unit)
        row[[paste0("pool_", how, "_vs_whole")]] <- moved(s_p, s_w)
        row[[paste0("pool_", how, "_cover")]] <- cover(s_p, truth_unit)
        row[[paste0("pool_", how, "_width")]] <- width(s_p)
      }
    }
    rows[[nm]] <- row
  }
  out <- do.call(rbind, rows)
  if (meta[2] == "sotu") {
    # The package's defaults: an address dated from its paragraphs with
    # `group` (folded in together), against the address folded in whole
    # from another seed.
    set.seed(1)
    a <- suppressMessages(qm_predict_time(fit, whole))
    set.seed(2)
    b <- suppressMessages(qm_predict_time(fit, d$test_x, group = d$test_unit))
    out$default_whole_mae <- mean(abs(a$time - truth_unit))
    out$default_group_mae <- mean(abs(b$time - truth_unit))
    out$default_group_vs_whole <- mean(abs(a$time - b$time))
    out$default_group_cover <- mean(b$lower - 0.5 <= truth_unit &
                                      truth_unit <= b$upper + 0.5)
  }
  out
}

files <- sort(list.files(fit_dir, pattern = sprintf("^(sotu|blog)-tw%g-s[0-9]+\\.rds$",
                                                    weight),
                         full.names = TRUE))
rows <- parallel::mclapply(files, function(f) try(evaluate(f)),
                           mc.cores = cores, mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1), "try-error")
if (any(bad)) print(rows[bad])
all_names <- unique(unlist(lapply(rows[!bad], names)))
res <- do.call(rbind, lapply(rows[!bad], function(r) {
  r[setdiff(all_names, names(r))] <- NA
  r[all_names]
}))
saveRDS(res, file.path(fit_dir, sprintf("dating-foldin-tw%g.rds", weight)))
options(width = 250)
print(res, digits = 3, row.names = FALSE)
cat("\nMeans over the fits' seeds:\n")
num <- setdiff(names(res), c("corpus", "time_weight", "seed", "setting"))
agg <- aggregate(res[num], res[c("corpus", "setting")], mean)
print(agg, digits = 3, row.names = FALSE)
cat("\nRange over the fits' seeds of the whole-address error:\n")
sotu <- res[res$corpus == "sotu", ]
if (nrow(sotu) > 0) {
  print(aggregate(whole_mae ~ setting, sotu, function(v) diff(range(v))),
        digits = 3, row.names = FALSE)
}
