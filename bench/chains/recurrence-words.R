# Whether the chain diagnostic flags the topics whose words differ between
# chains: on the fits of bench/chains/choice.R (4 chains each, inaugural
# paragraphs at k = 10 and 20, Friends episodes at k = 20, six seeds), for
# every topic of the set's model the share of its top 20 words that are
# among the top 20 of its partner in each other chain (the smallest and
# the mean over the chains), for the topics that recur (smallest cosine
# >= 0.8) and those flagged; and R-hat of the chain-invariant quantities
# (fit$chain_convergence).
#
#   Rscript bench/chains/recurrence-words.R <dir of choice.R>/fits
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
n_top <- 20L

top_words <- function(phi, n) apply(phi, 1, function(p) order(-p)[seq_len(n)])

rows <- lapply(list.files(args[1], "\\.rds$", full.names = TRUE), function(f) {
  fit <- readRDS(f)
  ref <- fit$set_choice$chain
  rec <- fit$recurrence
  top_ref <- top_words(fit$chains[[ref]]$phi, n_top)
  others <- setdiff(seq_along(fit$chains), ref)
  overlap <- sapply(others, function(i) {
    top_i <- top_words(fit$chains[[i]]$phi, n_top)
    vapply(seq_len(nrow(rec)), function(k) {
      length(intersect(top_ref[, k], top_i[, fit$alignment[k, i]])) / n_top
    }, 0)
  })
  conv <- fit$chain_convergence
  data.frame(fit = sub("\\.rds$", "", basename(f)),
             corpus = sub("-s[0-9]+$", "", sub("\\.rds$", "", basename(f))),
             topic = rec$topic, min_cos = rec$min_similarity,
             recurs = rec$recurs, min_overlap = apply(overlap, 1, min),
             mean_overlap = rowMeans(overlap), rhat_topic = rec$rhat,
             rhat_loglik = conv$rhat[1], rhat_shares = conv$rhat[2])
})
tab <- do.call(rbind, rows)
cat(sprintf("# top-%d word overlap between the set's model's topic and its partners\n", n_top))
by_corpus <- lapply(split(tab, tab$corpus), function(d) {
  flag <- !d$recurs
  data.frame(corpus = d$corpus[1], fits = length(unique(d$fit)),
             topics = nrow(d), flagged = sum(flag),
             flagged_share = round(mean(flag), 2),
             min_overlap_passing = round(stats::median(d$min_overlap[!flag]), 2),
             min_overlap_flagged = round(stats::median(d$min_overlap[flag]), 2),
             mean_overlap_passing = round(stats::median(d$mean_overlap[!flag]), 2),
             mean_overlap_flagged = round(stats::median(d$mean_overlap[flag]), 2),
             passing_below_half = sum(!flag & d$min_overlap < 0.5),
             flagged_above_0.8 = sum(flag & d$min_overlap >= 0.8),
             cor_cos_overlap = round(stats::cor(d$min_cos, d$min_overlap), 2),
             cor_rhat_overlap = round(stats::cor(d$rhat_topic, d$min_overlap,
                                                 use = "complete"), 2))
})
options(width = 200)
print(do.call(rbind, by_corpus), row.names = FALSE)
cat("\n# R-hat of the chain-invariant quantities, per fit\n")
conv <- unique(tab[, c("fit", "rhat_loglik", "rhat_shares")])
conv$rhat_loglik <- round(conv$rhat_loglik, 2)
conv$rhat_shares <- round(conv$rhat_shares, 2)
conv$topics_rhat_above_1.1 <- vapply(conv$fit, function(f)
  sprintf("%d of %d", sum(tab$rhat_topic[tab$fit == f] > 1.1, na.rm = TRUE),
          sum(tab$fit == f)), "")
print(conv, row.names = FALSE)
