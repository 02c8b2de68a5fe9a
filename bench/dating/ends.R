# Dating at the ends of the span, on the five corpora of
# bench/time-model/corpora.R (every fifth unit in time order held out whole)
# and the fits of bench/time-model/fits.R: each fit dated with the
# calibration it was fitted with ("before") and calibrated again by this
# checkout ("after"), against ridge and lasso on tf-idf of the same training
# units (glmnet, lambda.min), as bench/time-model/dating.R. Columns as there;
# `small` is whether the calibration says the corpus is too small to date
# better than a regression on its words. With QM_ENDS_SHARE=1 the same
# units are also fitted by this checkout with time_model = "share"
# ("share", dated by its own calibration).
#
#   R CMD INSTALL --library=$LIB .
#   QM_ENDS_SHARE=1 QUILLMERE_BENCH_LIB=$LIB Rscript bench/dating/ends.R SEED [corpus ...]
#   QUILLMERE_BENCH_LIB=$LIB Rscript bench/dating/ends.R summary
#
# The fits (cached in bench/time-model/.cache) are made by the commit the
# "before" rows name (bench/time-model/fit.R); rows are cached per seed
# and corpus in bench/dating/.ends-cache, and `summary` writes ends.out.

args <- commandArgs(TRUE)
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
cache <- file.path("bench", "dating", ".ends-cache")
# QM_ENDS_SHARE=1 adds rows for share fits of the same units ("share").
share <- identical(Sys.getenv("QM_ENDS_SHARE"), "1")
dir.create(cache, showWarnings = FALSE)

source(file.path("bench", "dating", "ends-common.R"))

score <- function(name, seed, fit, variant, cp, num, truth, key, group,
                  regressions, lo, hi) {
  preds <- list()
  for (level in c(0.9, 0.5)) {
    set.seed(200 + seed)
    preds[[as.character(level)]] <- suppressWarnings(suppressMessages(
      qm_predict_time(fit, cp$x[cp$held, ], group = group, level = level)))
  }
  p90 <- preds[["0.9"]]
  p50 <- preds[["0.5"]]
  pos <- (truth - lo) / (hi - lo)
  inside <- function(p) truth >= num(p$lower) & truth <= num(p$upper)
  c90 <- inside(p90)
  c50 <- inside(p50)
  first <- pos <= 0.2
  last <- pos >= 0.8
  mae <- mean(abs(num(p90$time) - truth))
  best <- min(regressions)
  data.frame(corpus = name, seed = seed, variant = variant,
             units = length(truth), mae_qm = mae,
             mae_ridge = regressions[["ridge"]],
             mae_lasso = regressions[["lasso"]], ratio = mae / best,
             cov90 = mean(c90), cov50 = mean(c50),
             cov90_first = mean(c90[first]), cov90_last = mean(c90[last]),
             cov50_first = mean(c50[first]), cov50_last = mean(c50[last]),
             width90 = mean(num(p90$upper) - num(p90$lower)) / (hi - lo),
             slope = unname(stats::coef(stats::lm(num(p90$time) ~ truth))[2]),
             small = isTRUE(fit$dating$regression$better),
             stringsAsFactors = FALSE)
}

# The same training units fitted by this checkout with time_model =
# "share", as fits.R fits the Beta (its sweeps, k and group), calibrated
# at the end of the fit.
share_fit <- function(name, seed, cp) {
  file <- file.path(cache, sprintf("fit-share-%s-s%d.rds", name, seed))
  if (file.exists(file)) return(readRDS(file))
  tr <- !cp$held
  group <- if (anyDuplicated(cp$unit[tr])) cp$unit[tr] else NULL
  set.seed(seed)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x[tr, ], cp$time[tr], k = cp$k, n_iter = tm_n_iter,
           verbose = FALSE, group = group, time_model = "share")))
  saveRDS(fit, file)
  fit
}

date_corpus <- function(name, seed) {
  r <- tm_fit(name, seed)
  cp <- r$corpus
  years <- if (inherits(cp$time, "Date")) 365.25 else 1
  num <- function(t) as.numeric(t) / years
  tr <- !cp$held
  test_unit <- cp$unit[cp$held]
  group <- if (anyDuplicated(test_unit)) test_unit else NULL
  uf <- factor(test_unit, levels = unique(test_unit))
  truth <- tapply(num(cp$time[cp$held]), uf, stats::median)
  doc_names <- if (is.null(group)) NULL else levels(uf)
  key <- if (is.null(group)) seq_along(truth) else seq_along(levels(uf))
  truth <- as.vector(truth)[key]
  train_u <- by_unit(cp$x[tr, ], cp$unit[tr])
  train_t <- as.vector(tapply(num(cp$time[tr]),
                              factor(cp$unit[tr], unique(cp$unit[tr])),
                              stats::median))
  test_u <- by_unit(cp$x[cp$held, ], test_unit)[levels(uf)[key], , drop = FALSE]
  regressions <- c(
    ridge = mean(abs(glmnet_dates(train_u, train_t, test_u, 0) - truth)),
    lasso = mean(abs(glmnet_dates(train_u, train_t, test_u, 1) - truth)))
  lo <- min(num(cp$time[tr]))
  hi <- max(num(cp$time[tr]))
  before <- score(name, seed, r$fit, "before", cp, num, truth, key, group,
                  regressions, lo, hi)
  t0 <- proc.time()[["elapsed"]]
  after_fit <- suppressWarnings(suppressMessages(qm_calibrate_dating(r$fit)))
  seconds <- proc.time()[["elapsed"]] - t0
  after <- score(name, seed, after_fit, "after", cp, num, truth, key, group,
                 regressions, lo, hi)
  after$calibration_s <- seconds
  before$calibration_s <- NA_real_
  out <- rbind(before, after)
  if (share) {
    # Calibrated again, in case the cached fit's calibration was made by
    # an earlier state of the checkout (the same function of the chain).
    fit <- suppressWarnings(suppressMessages(
      qm_calibrate_dating(share_fit(name, seed, cp))))
    row <- score(name, seed, fit, "share", cp, num, truth, key, group,
                 regressions, lo, hi)
    row$calibration_s <- NA_real_
    out <- rbind(out, row)
  }
  saveRDS(out, file.path(cache, sprintf("ends-%s-s%d.rds", name, seed)))
  print(tm_fmt(out))
  out
}

if (length(args) && args[1] == "summary") {
  files <- list.files(cache, "^ends-.*-s[0-9]+[.]rds$", full.names = TRUE)
  all <- do.call(rbind, lapply(files, readRDS))
  all <- all[order(match(all$corpus, tm_corpus_names), all$seed,
                   all$variant != "before"), ]
  cols <- c("ratio", "cov90", "cov50", "cov90_first", "cov90_last",
            "width90", "slope", "mae_qm")
  mean_of <- stats::aggregate(all[cols], all[c("corpus", "variant")], mean)
  mean_of <- mean_of[order(match(mean_of$corpus, tm_corpus_names),
                           mean_of$variant != "before"), ]
  seeds <- sort(unique(all$seed))
  lines <- c("", sprintf("Seeds %s; fits of bench/time-model/fits.R (%d sweeps).",
                         paste(seeds, collapse = ", "), tm_n_iter),
             "Goal: ratio <= 0.85, cov90 0.85-0.95, cov50 0.45-0.55,",
             "cov90_first and cov90_last >= 0.8.", "",
             "Mean over seeds:", tm_fmt(mean_of), "", "Every seed:", tm_fmt(all))
  path <- file.path("bench", "dating", "ends.out")
  writeLines(c(tm_header(c(tm_corpus_packages, "glmnet")), lines), path)
  cat(lines, sep = "\n")
} else {
  seed <- if (length(args)) as.integer(args[1]) else 1L
  names_run <- if (length(args) > 1) args[-1] else tm_corpus_names
  for (name in names_run) date_corpus(name, seed)
}
