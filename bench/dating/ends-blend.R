# Whether a ridge regression on tf-idf of the words, blended into the
# dating's estimate, would date better: the MAE of (1 - w) quillmere + w
# ridge over quillmere's alone on the held-out units of the corpora of
# bench/time-model/corpora.R (seed 1 fits of fits.R), and the correlation
# of the two errors.
#   QUILLMERE_BENCH_LIB=$LIB Rscript bench/dating/ends-blend.R corpus ...
args <- commandArgs(TRUE)
source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
lines <- character()
say <- function(...) lines <<- c(lines, paste(...))
source(file.path("bench", "dating", "ends-common.R"))
for (name in args) {
  r <- tm_fit(name, 1); cp <- r$corpus
  years <- if (inherits(cp$time, "Date")) 365.25 else 1
  num <- function(t) as.numeric(t) / years
  tr <- !cp$held; test_unit <- cp$unit[cp$held]
  group <- if (anyDuplicated(test_unit)) test_unit else NULL
  uf <- factor(test_unit, levels = unique(test_unit))
  truth <- as.vector(tapply(num(cp$time[cp$held]), uf, stats::median))
  train_u <- by_unit(cp$x[tr, ], cp$unit[tr])
  train_t <- as.vector(tapply(num(cp$time[tr]), factor(cp$unit[tr], unique(cp$unit[tr])), stats::median))
  test_u <- by_unit(cp$x[cp$held, ], test_unit)
  ridge <- glmnet_dates(train_u, train_t, test_u, 0)
  set.seed(201)
  p <- suppressWarnings(suppressMessages(qm_predict_time(r$fit, cp$x[cp$held, ], group = group)))
  q <- num(p$time)
  for (w in c(0.25, 0.5)) say(name, "w =", w, "MAE ratio", round(mean(abs((1 - w) * q + w * ridge - truth)) / mean(abs(q - truth)), 3))
  say(name, "correlation of the errors", round(cor(q - truth, ridge - truth), 3))
}
writeLines(c(tm_header(c(tm_corpus_packages, "glmnet")), "", lines),
           file.path("bench", "dating", "ends-blend.out"))
cat(lines, sep = "\n")
