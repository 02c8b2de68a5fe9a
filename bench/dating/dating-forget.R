# How far the calibration's held-out units are from new texts: the same
# fits as bench/dating/dating-calibration.R, calibrated in variants (the fold
# chains run 100, 250 and 500 sweeps from the fitted state: the more
# sweeps, the more the topics forget the held-out units; a token budget of
# half or all of the corpus instead of a quarter), and the held-out test
# units dated by each. Fits are kept in OUTDIR; QM_VARIANTS=a,b picks
# variants.
#
#   Rscript bench/dating/dating-forget.R OUTDIR CORES [corpus ...]
args <- commandArgs(trailingOnly = TRUE)
out_dir <- args[1]
cores <- as.integer(args[2])
corpora <- if (length(args) >= 3) args[-(1:2)] else c("sotu", "inaugural")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE))))
source(file.path(here, "dating-corpora.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header(c("quanteda", "friends", "schrute"))
folds <- list(sotu = 1:3, sotu10 = 1:10, inaugural = 1:5, friends = 1:5,
              office = 1:5)
# Variants: the fold chains' sweeps, and the calibration's token budget as
# a share of the corpus (NA: the default).
variants <- list(s100 = list(sweeps = 100L, share = NA),
                 s250 = list(sweeps = 250L, share = NA),
                 s500 = list(sweeps = 500L, share = NA),
                 half = list(sweeps = 100L, share = 0.5),
                 all = list(sweeps = 100L, share = Inf))
variant_set <- if (nzchar(Sys.getenv("QM_VARIANTS"))) {
  strsplit(Sys.getenv("QM_VARIANTS"), ",")[[1]]
} else names(variants)

run_job <- function(job) {
  file <- file.path(out_dir, sprintf("%s-f%d-%s.rds", job$corpus, job$fold,
                                     job$variant))
  v <- variants[[job$variant]]
  if (file.exists(file)) return(readRDS(file))
  cp <- bench_corpus(job$corpus)
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[job$fold]]]
  fit_file <- file.path(out_dir, sprintf("%s-f%d-fit.rds", job$corpus,
                                         job$fold))
  fit <- readRDS(fit_file)
  t0 <- proc.time()[["elapsed"]]
  budget <- if (is.na(v$share)) NULL else
    v$share * sum(as.double(fit$doc_lengths))
  fit$dating <- quillmere:::calibrate_dating(fit, cp$unit[!held],
                                             max_tokens = budget,
                                             sweeps = v$sweeps)
  secs <- proc.time()[["elapsed"]] - t0
  test_unit <- cp$unit[held]
  truth <- tapply(as.numeric(cp$time[held]),
                  factor(test_unit, unique(test_unit)), stats::median)
  rows <- lapply(c(0.5, 0.9), function(level) {
    set.seed(100 + job$fold)
    p <- suppressMessages(qm_predict_time(fit, cp$x[held, ],
                                          group = test_unit, level = level))
    t <- as.vector(truth[p$document])
    data.frame(level = level, truth = t, time = as.numeric(p$time),
               lower = as.numeric(p$lower), upper = as.numeric(p$upper))
  })
  out <- list(corpus = job$corpus, fold = job$fold, variant = job$variant,
              seconds = secs, coverage = fit$dating$coverage,
              units = fit$dating$units,
              dating = do.call(rbind, rows))
  saveRDS(out, file)
  out
}

fit_job <- function(job) {
  fit_file <- file.path(out_dir, sprintf("%s-f%d-fit.rds", job$corpus,
                                         job$fold))
  if (file.exists(fit_file)) return(invisible())
  cp <- bench_corpus(job$corpus)
  held <- cp$unit %in% unique(cp$unit)[cp$folds[[job$fold]]]
  set.seed(job$fold)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x[!held, ], cp$time[!held], k = cp$k, n_iter = 500L,
           verbose = FALSE, group = cp$unit[!held])))
  saveRDS(fit, fit_file)
}

# Workers run no workers of their own.
stopifnot(Sys.getenv("QM_FORGET_WORKER") == "")
Sys.setenv(QM_FORGET_WORKER = "1")
base <- do.call(rbind, lapply(corpora, function(cn) {
  data.frame(corpus = cn, fold = folds[[cn]])
}))
invisible(parallel::mclapply(split(base, seq_len(nrow(base))), fit_job,
                             mc.cores = cores, mc.preschedule = FALSE))
jobs <- merge(base, data.frame(variant = variant_set))
res <- parallel::mclapply(split(jobs, seq_len(nrow(jobs))), function(j) {
  tryCatch(run_job(j), error = function(e) {
    message(j$corpus, " ", j$fold, ": ", conditionMessage(e))
    NULL
  })
}, mc.cores = cores, mc.preschedule = FALSE)
res <- Filter(Negate(is.null), res)
key <- vapply(res, function(r) paste(r$corpus, r$variant), "")
tab <- do.call(rbind, lapply(split(res, key), function(rs) {
  d <- do.call(rbind, lapply(rs, `[[`, "dating"))
  plain <- function(l) with(d[d$level == l, ],
                            mean(lower <= truth & truth <= upper))
  slack <- function(l) with(d[d$level == l, ],
                            mean(lower - 0.5 <= truth & truth <= upper + 0.5))
  cal <- rowMeans(vapply(rs, `[[`, c(0, 0), "coverage"))
  data.frame(corpus = rs[[1]]$corpus, variant = rs[[1]]$variant,
             cal_units = mean(vapply(rs, `[[`, 0, "units")),
             units = sum(d$level == 0.9),
             mae = with(d[d$level == 0.9, ], mean(abs(time - truth))),
             plain90 = plain(0.9), plain50 = plain(0.5),
             slack90 = slack(0.9), slack50 = slack(0.5),
             held90_raw = cal[2], held50_raw = cal[1],
             cal_s = mean(vapply(rs, `[[`, 0, "seconds")))
}))
options(width = 160)
print(format(tab[order(tab$corpus, match(tab$variant, names(variants))), ],
             digits = 3),
      row.names = FALSE)
