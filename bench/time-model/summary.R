# The decision table of the post-hoc densities: densities.R's scores
# (seeds 1-3, cached in bench/time-model/.cache) averaged over seeds, per corpus and
# candidate, with
#   gain_corpus  held-out score less that of the corpus' own density (what
#                the topics add about a held-out document's date);
#   near_best    corpora on which the candidate's mean held-out score is
#                within 0.02 nats of the best candidate's (of 5).
#
#   Rscript bench/time-model/summary.R   (after densities.R 1, 2 and 3)

source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
files <- list.files(tm_cache, "^dens-.*-s[0-9]+[.]rds$", full.names = TRUE)
d <- do.call(rbind, lapply(files, readRDS))
key <- interaction(d$corpus, d$density, drop = TRUE, lex.order = TRUE)
agg <- do.call(rbind, lapply(split(d, key), function(r) {
  data.frame(corpus = r$corpus[1], density = r$density[1], seeds = nrow(r),
             prev_med = mean(r$prev_med), prev_min = mean(r$prev_min),
             heldout = mean(r$heldout), d_beta = mean(r$d_beta),
             heldout_sd = if (nrow(r) > 1) stats::sd(r$heldout) else NA,
             edf = mean(r$edf))
}))
corp <- agg[agg$density == "corpus (no topics)", c("corpus", "heldout")]
agg$gain_corpus <- agg$heldout - corp$heldout[match(agg$corpus, corp$corpus)]
cands <- agg[agg$density != "corpus (no topics)", ]
best <- tapply(cands$heldout, cands$corpus, max)
cands$near_best <- cands$heldout >= best[cands$corpus] - 0.02
order_d <- unique(d$density)
agg <- agg[order(match(agg$corpus, tm_corpus_names),
                 match(agg$density, order_d)), ]
overall <- do.call(rbind, lapply(split(cands, cands$density), function(r) {
  data.frame(density = r$density[1], corpora = nrow(r),
             near_best = sum(r$near_best),
             d_beta_min = min(r$d_beta), d_beta_mean = mean(r$d_beta),
             prev_med_mean = mean(r$prev_med),
             prev_min_worst = min(r$prev_min))
}))
overall <- overall[match(intersect(order_d, overall$density),
                         overall$density), ]
tm_write("densities-summary.out",
         c("", sprintf("Mean over %s seeds of densities.R (fits of %d sweeps).",
                       paste(sort(unique(d$seed)), collapse = ", "), tm_n_iter),
           "", "Per candidate over the five corpora:", "", tm_fmt(overall),
           "", "Per corpus and candidate:", "", tm_fmt(agg)),
         c(tm_corpus_packages, "splines"))

# The in-chain prototype (proto.R), mean over its seeds.
pfiles <- list.files(tm_cache, "^proto-.*[.]rds$", full.names = TRUE)
if (length(pfiles)) {
  p <- do.call(rbind, lapply(pfiles, readRDS))
  pkey <- interaction(p$corpus, p$model, drop = TRUE, lex.order = TRUE)
  pa <- do.call(rbind, lapply(split(p, pkey), function(r) {
    data.frame(corpus = r$corpus[1], model = r$model[1], seeds = nrow(r),
               pass1 = sum(r$pass1), others = sum(r$others),
               prev_med = mean(r$prev_med), prev_min = mean(r$prev_min),
               heldout = mean(r$heldout), words = mean(r$words),
               refit_share = mean(r$refit_s / r$sweeps_s))
  }))
  pa <- pa[order(match(pa$corpus, c("planted", tm_corpus_names)),
                 match(pa$model, c("beta", "share", "share_cv"))), ]
  tm_write("proto-summary.out",
           c("", "Mean over seeds of proto.R (planted: pass1 and others are counts over",
             "seeds; others out of 4 per seed). refit_share: the R refit's share of the",
             "chain's time in this prototype (C++ figures in cost.out).", "",
             tm_fmt(pa)), c(tm_corpus_packages, "Rcpp", "splines"))
}

# Today's dating (dating.R), mean over its seeds (the regressions do not
# depend on the seed).
dfiles <- list.files(tm_cache, "^dating-.*[.]rds$", full.names = TRUE)
if (length(dfiles)) {
  dd <- do.call(rbind, lapply(dfiles, readRDS))
  cols <- setdiff(names(dd), c("corpus", "seed"))
  da <- do.call(rbind, lapply(split(dd, dd$corpus), function(r) {
    cbind(data.frame(corpus = r$corpus[1], seeds = nrow(r)),
          as.data.frame(lapply(r[cols], mean)))
  }))
  da <- da[order(match(da$corpus, tm_corpus_names)), ]
  tm_write("dating-summary.out",
           c("", "Mean over seeds of dating.R (columns as there).", "",
             tm_fmt(da[, c("corpus", "seeds", "units", "units_first",
                           "units_last", "mae_qm", "mae_ridge", "mae_lasso",
                           "ratio", "cov90", "cov50", "cov90_first",
                           "cov90_last", "width90", "slope")])),
           c(tm_corpus_packages, "glmnet"))
}
