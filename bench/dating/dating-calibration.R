# Dating with the fit-time calibration against the fixed rule of before and
# a ridge regression on tf-idf, on real corpora with whole units held out
# (designs in bench/dating/dating-corpora.R). One job per corpus and fold, run in
# parallel; results written as one RDS per job, then summarised.
#
#   Rscript bench/dating/dating-calibration.R OUTDIR CORES [corpus ...]
#
# Needs quanteda, glmnet, friends, schrute, unvotes (and stm for `blog`).

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) >= 1) args[1] else "/tmp/quillmere-calibration"
cores <- if (length(args) >= 2) as.integer(args[2]) else 4L
corpora <- if (length(args) >= 3) args[-(1:2)] else
  c("sotu", "inaugural", "friends", "office", "unvotes", "blog")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(c("quanteda", "glmnet", "friends", "schrute", "unvotes", "stm"))
n_iter <- 500L

# Counts of the documents summed by unit, units in order of first
# appearance.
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

# Ridge regression on tf-idf of the training units (lambda by 10-fold CV,
# lambda.min), predictions clamped to the training span.
ridge_dates <- function(train, train_time, test) {
  df <- Matrix::colSums(train > 0)
  idf <- log(nrow(train) / pmax(df, 1))
  set.seed(1)
  cv <- glmnet::cv.glmnet(tfidf(train, idf), train_time, alpha = 0)
  p <- as.vector(stats::predict(cv, tfidf(test, idf), s = "lambda.min"))
  pmin(pmax(p, min(train_time)), max(train_time))
}

run_job <- function(job) {
  file <- file.path(out_dir, sprintf("%s-f%d.rds", job$corpus, job$fold))
  if (file.exists(file)) return(readRDS(file))
  cp <- bench_corpus(job$corpus)
  units <- unique(cp$unit)
  held_units <- units[cp$folds[[job$fold]]]
  held <- cp$unit %in% held_units
  num <- function(t) as.numeric(t)
  set.seed(job$fold)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x[!held, ], cp$time[!held], k = cp$k, n_iter = n_iter,
           verbose = FALSE, group = cp$unit[!held])))
  fit_seconds <- proc.time()[["elapsed"]] - t0
  # The fit includes its calibration; timed again alone (same result).
  t0 <- proc.time()[["elapsed"]]
  again <- quillmere:::qm_calibrate_dating(fit, group = cp$unit[!held])
  calibration_seconds <- proc.time()[["elapsed"]] - t0
  stopifnot(identical(again$dating, fit$dating))
  test_x <- cp$x[held, ]
  test_unit <- cp$unit[held]
  truth <- tapply(num(cp$time[held]), factor(test_unit, unique(test_unit)),
                  stats::median)
  res <- list()
  for (cal in c(TRUE, FALSE)) for (level in c(0.5, 0.9)) {
    set.seed(100 + job$fold)
    p <- suppressMessages(qm_predict_time(fit, test_x, group = test_unit,
                                          level = level, calibrated = cal))
    res[[paste(cal, level)]] <- data.frame(
      unit = p$document, truth = as.vector(truth[p$document]),
      time = num(p$time), lower = num(p$lower), upper = num(p$upper),
      calibrated = cal, level = level)
  }
  # Where units are cut into documents (paragraphs), the documents dated
  # one by one too.
  parts <- NULL
  if (anyDuplicated(test_unit)) {
    for (cal in c(TRUE, FALSE)) for (level in c(0.5, 0.9)) {
      set.seed(200 + job$fold)
      p <- suppressMessages(qm_predict_time(fit, test_x, level = level,
                                            calibrated = cal))
      parts <- rbind(parts, data.frame(
        truth = num(cp$time[held]), time = num(p$time), lower = num(p$lower),
        upper = num(p$upper), calibrated = cal, level = level,
        length = Matrix::rowSums(test_x)))
    }
  }
  # Ridge trained on the same training units, whole.
  tr <- by_unit(cp$x[!held, ], cp$unit[!held])
  tr_time <- tapply(num(cp$time[!held]),
                    factor(cp$unit[!held], unique(cp$unit[!held])),
                    stats::median)
  te <- by_unit(test_x, test_unit)
  ridge <- ridge_dates(tr, as.vector(tr_time), te)
  out <- list(corpus = job$corpus, fold = job$fold,
              dating = do.call(rbind, res), parts = parts,
              ridge = data.frame(unit = rownames(te),
                                 truth = as.vector(truth[rownames(te)]),
                                 time = ridge),
              calibration = fit$dating[setdiff(names(fit$dating), "group")],
              fit_seconds = fit_seconds,
              calibration_seconds = calibration_seconds,
              tokens = sum(fit$doc_lengths), docs = length(fit$documents),
              train_units = length(unique(cp$unit[!held])),
              median_unit_length = stats::median(tapply(
                fit$doc_lengths, cp$unit[!held], sum)),
              header = utils::capture.output(print(fit))[1:6])
  saveRDS(out, file)
  out
}

bench_corpus_folds <- list(sotu = 1:3, inaugural = 1:5, friends = 1:5,
                           office = 1:5, unvotes = 1, blog = 1)
jobs <- list()
for (corpus in corpora) {
  n_folds <- length(bench_corpus_folds[[corpus]])
  for (f in seq_len(n_folds)) jobs[[length(jobs) + 1]] <- list(corpus = corpus,
                                                                fold = f)
}
# Longest first.
jobs <- jobs[order(match(vapply(jobs, `[[`, "", "corpus"),
                         c("sotu", "blog", "unvotes", "office", "friends",
                           "inaugural")))]
results <- parallel::mclapply(jobs, function(j) {
  tryCatch(run_job(j), error = function(e) {
    message(j$corpus, ": ", conditionMessage(e))
    NULL
  })
}, mc.cores = cores, mc.preschedule = FALSE)
results <- Filter(Negate(is.null), results)

cover <- function(d) mean(d$lower - 0.5 <= d$truth & d$truth <= d$upper + 0.5)
# Without the half-unit slack: the interval must hold the stamp itself.
exact <- function(d) mean(d$lower <= d$truth & d$truth <= d$upper)
summary_rows <- lapply(split(results, vapply(results, `[[`, "", "corpus")),
                       function(rs) {
  d <- do.call(rbind, lapply(rs, `[[`, "dating"))
  r <- do.call(rbind, lapply(rs, `[[`, "ridge"))
  pick <- function(cal, level) d[d$calibrated == cal & d$level == level, ]
  row <- function(cal) {
    d9 <- pick(cal, 0.9)
    d5 <- pick(cal, 0.5)
    data.frame(mae = mean(abs(d9$time - d9$truth)),
               cover90 = cover(d9), cover50 = cover(d5),
               exact90 = exact(d9), exact50 = exact(d5),
               width90 = stats::median(d9$upper - d9$lower),
               width50 = stats::median(d5$upper - d5$lower),
               slope = unname(stats::coef(stats::lm(time ~ truth, d9))[2]))
  }
  now <- row(TRUE)
  before <- row(FALSE)
  ridge <- mean(abs(r$time - r$truth))
  data.frame(corpus = rs[[1]]$corpus, units = nrow(pick(TRUE, 0.9)),
             tokens = rs[[1]]$tokens,
             median_unit = rs[[1]]$median_unit_length,
             mae = now$mae, ridge = ridge, ratio = now$mae / ridge,
             cover90 = now$cover90, cover50 = now$cover50,
             exact90 = now$exact90, exact50 = now$exact50,
             width90 = now$width90, slope = now$slope,
             mae_before = before$mae, ratio_before = before$mae / ridge,
             cover90_before = before$cover90, cover50_before = before$cover50,
             width90_before = before$width90, slope_before = before$slope,
             fit_s = mean(vapply(rs, `[[`, 0, "fit_seconds")),
             cal_s = mean(vapply(rs, `[[`, 0, "calibration_seconds")),
             cal_share = mean(vapply(rs, function(r) {
               r$calibration_seconds / r$fit_seconds
             }, 0)))
})
tab <- do.call(rbind, summary_rows)
parts_rows <- lapply(split(results, vapply(results, `[[`, "", "corpus")),
                     function(rs) {
  d <- do.call(rbind, lapply(rs, `[[`, "parts"))
  if (is.null(d)) return(NULL)
  do.call(rbind, lapply(c(TRUE, FALSE), function(cal) {
    d9 <- d[d$calibrated == cal & d$level == 0.9, ]
    d5 <- d[d$calibrated == cal & d$level == 0.5, ]
    data.frame(corpus = rs[[1]]$corpus, calibrated = cal, docs = nrow(d9),
               median_length = stats::median(d9$length),
               mae = mean(abs(d9$time - d9$truth)), cover90 = cover(d9),
               cover50 = cover(d5), exact90 = exact(d9), exact50 = exact(d5),
               width90 = stats::median(d9$upper - d9$lower))
  }))
})
parts_tab <- do.call(rbind, parts_rows)
options(width = 200)
print(format(tab, digits = 3), row.names = FALSE)
if (!is.null(parts_tab)) {
  cat("\nDocuments of held-out units dated one by one:\n")
  print(format(parts_tab, digits = 3), row.names = FALSE)
}
cat("\nCalibrations chosen:\n")
for (r in results) {
  cal <- r$calibration
  cat(sprintf("%s fold %d: ", r$corpus, r$fold))
  cat(quillmere:::dating_line(structure(cal, class = "qm_dating")),
      sprintf("; log score %.3f (without words %s, fixed rule %.3f)",
              cal$log_score,
              if (is.null(cal$words)) "-" else
                sprintf("%.3f", cal$words$log_score_alone),
              cal$log_score_before),
      if (!is.null(cal$coverage)) {
        sprintf("; held-out coverage before recalibration %.2f / %.2f",
                cal$coverage[1], cal$coverage[2])
      }, "\n")
}
