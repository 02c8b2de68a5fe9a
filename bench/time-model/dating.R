# Today's dating baseline on the corpora of corpora.R, whole units held
# out: qm_predict_time() of today's model (the fits of fits.R) against a
# ridge and a lasso regression (glmnet, lambda.min by 10-fold CV) of the
# time stamp on tf-idf of the same training units, predictions clamped to
# the training span. Units are dated whole (documents of one unit summed
# for the regressions, `group` for qm_predict_time()).
#   mae_*        mean absolute error in years (days / 365.25 for dates);
#   ratio        quillmere's MAE over the better regression's;
#   cov90, cov50 share of held-out units whose true stamp lies in the
#                90% / 50% interval; _first, _last the same for the units
#                in the first and the last fifth of the span.
#
#   Rscript bench/time-model/dating.R SEED [corpus ...]

args <- commandArgs(TRUE)
seed <- if (length(args)) as.integer(args[1]) else 1L
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
names_run <- if (length(args) > 1) args[-1] else tm_corpus_names

by_unit <- function(x, unit) {
  f <- factor(unit, levels = unique(unit))
  m <- Matrix::fac2sparse(f) %*% x
  rownames(m) <- levels(f)
  m
}

tfidf <- function(x, idf) {
  tf <- x / pmax(Matrix::rowSums(x), 1)
  tf %*% Matrix::Diagonal(x = idf)
}

glmnet_dates <- function(train, train_time, test, alpha) {
  df <- Matrix::colSums(train > 0)
  idf <- log(nrow(train) / pmax(df, 1))
  set.seed(1)
  cv <- glmnet::cv.glmnet(tfidf(train, idf), train_time, alpha = alpha)
  p <- as.vector(stats::predict(cv, tfidf(test, idf), s = "lambda.min"))
  pmin(pmax(p, min(train_time)), max(train_time))
}

date_corpus <- function(name, seed) {
  file <- file.path(tm_cache, sprintf("dating-%s-s%d.rds", name, seed))
  if (file.exists(file)) return(readRDS(file))
  r <- tm_fit(name, seed)
  cp <- r$corpus
  years <- if (inherits(cp$time, "Date")) 365.25 else 1
  num <- function(t) as.numeric(t) / years
  tr <- !cp$held
  test_unit <- cp$unit[cp$held]
  group <- if (anyDuplicated(test_unit)) test_unit else NULL
  preds <- list()
  for (level in c(0.9, 0.5)) {
    set.seed(200 + seed)
    p <- suppressWarnings(suppressMessages(
      qm_predict_time(r$fit, cp$x[cp$held, ], group = group, level = level)))
    preds[[as.character(level)]] <- p
  }
  uf <- factor(test_unit, levels = unique(test_unit))
  truth <- tapply(num(cp$time[cp$held]), uf, stats::median)
  p90 <- preds[["0.9"]]
  p50 <- preds[["0.5"]]
  key <- if (is.null(group)) seq_along(truth) else match(p90$document, names(truth))
  truth <- as.vector(truth)[key]
  train_u <- by_unit(cp$x[tr, ], cp$unit[tr])
  train_t <- as.vector(tapply(num(cp$time[tr]),
                              factor(cp$unit[tr], unique(cp$unit[tr])),
                              stats::median))
  test_u <- by_unit(cp$x[cp$held, ], test_unit)[levels(uf)[key], , drop = FALSE]
  ridge <- glmnet_dates(train_u, train_t, test_u, 0)
  lasso <- glmnet_dates(train_u, train_t, test_u, 1)
  lo <- min(num(cp$time[tr]))
  hi <- max(num(cp$time[tr]))
  pos <- (truth - lo) / (hi - lo)
  inside <- function(p) truth >= num(p$lower) & truth <= num(p$upper)
  c90 <- inside(p90)
  c50 <- inside(p50)
  first <- pos <= 0.2
  last <- pos >= 0.8
  qm_mae <- mean(abs(num(p90$time) - truth))
  out <- data.frame(corpus = name, seed = seed, units = length(truth),
                    units_first = sum(first), units_last = sum(last),
                    mae_qm = qm_mae, mae_ridge = mean(abs(ridge - truth)),
                    mae_lasso = mean(abs(lasso - truth)),
                    ratio = qm_mae / min(mean(abs(ridge - truth)),
                                         mean(abs(lasso - truth))),
                    cov90 = mean(c90), cov50 = mean(c50),
                    cov90_first = mean(c90[first]), cov90_last = mean(c90[last]),
                    cov50_first = mean(c50[first]), cov50_last = mean(c50[last]),
                    width90 = mean(num(p90$upper) - num(p90$lower)) / (hi - lo),
                    slope = unname(stats::coef(stats::lm(num(p90$time) ~ truth))[2]))
  saveRDS(out, file)
  out
}

res <- do.call(rbind, lapply(names_run, date_corpus, seed = seed))
files <- list.files(tm_cache, "^dating-.*-s[0-9]+[.]rds$", full.names = TRUE)
all <- do.call(rbind, lapply(files, readRDS))
all <- all[order(match(all$corpus, tm_corpus_names), all$seed), ]
tm_write("dating.out",
         c("", sprintf("Fits of fits.R (%d sweeps, k of corpora.out); width90 the mean 90%% interval",
                       tm_n_iter),
           "as a share of the span; slope of quillmere's estimate on the true stamp.",
           "Goal for the new model: ratio <= 0.85, cov90 0.85-0.95, cov50 0.45-0.55,",
           "cov90_first and cov90_last >= 0.8.", "", tm_fmt(all)),
         c(tm_corpus_packages, "glmnet"))
