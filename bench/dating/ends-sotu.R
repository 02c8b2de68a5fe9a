# The bundled corpus's dating before and after the recalibration by
# position in the span: every fifth address in time order held out whole,
# the rest fitted with group = address (k = 20, 300 sweeps), and the
# held-out addresses dated from their words with group = address. The fit
# and its calibration ("before") are made by the library given to `fit`;
# `date` dates with that calibration and with one made again by the
# library it runs on ("after").
#
#   QUILLMERE_BENCH_LIB=$BEFORE Rscript bench/dating/ends-sotu.R fit SEED
#   QUILLMERE_BENCH_LIB=$AFTER Rscript bench/dating/ends-sotu.R date SEED ...
#
# MAE in years; cov90 and cov50 the share of held-out addresses whose year
# lies in the interval (a stamp counted as its whole year, as DAT-10 does
# too); _first, _last those of the first and the last fifth of the span.

args <- commandArgs(TRUE)
source(file.path("bench", "time-model", "common.R"))
cache <- file.path("bench", "dating", ".ends-cache")
dir.create(cache, showWarnings = FALSE)
address <- sotu_docs$address
ids <- unique(address)
held_ids <- ids[seq_along(ids) %% 5 == 0]
held <- address %in% held_ids
fit_file <- function(seed) file.path(cache, sprintf("sotu-fit-s%d.rds", seed))

if (args[1] == "fit") {
  seed <- as.integer(args[2])
  set.seed(seed)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(sotu_dtm[!held, ], sotu_docs$year[!held], k = 20, n_iter = 300,
           verbose = FALSE, group = address[!held])))
  saveRDS(fit, fit_file(seed))
  quit("no")
}

score <- function(fit, seed, variant) {
  truth <- tapply(sotu_docs$year[held], factor(address[held], held_ids), min)
  out <- list()
  for (level in c(0.9, 0.5)) {
    set.seed(300 + seed)
    out[[as.character(level)]] <- suppressWarnings(suppressMessages(
      qm_predict_time(fit, sotu_dtm[held, ], group = address[held],
                      level = level)))
  }
  p90 <- out[["0.9"]]
  p50 <- out[["0.5"]]
  truth <- as.vector(truth[p90$document])
  span <- range(sotu_docs$year[!held])
  pos <- (truth - span[1]) / diff(span)
  inside <- function(p) truth >= p$lower - 0.5 & truth <= p$upper + 0.5
  c90 <- inside(p90)
  first <- pos <= 0.2
  last <- pos >= 0.8
  data.frame(seed = seed, variant = variant, units = length(truth),
             mae = mean(abs(p90$time - truth)), cov90 = mean(c90),
             cov50 = mean(inside(p50)), cov90_first = mean(c90[first]),
             cov90_last = mean(c90[last]), n_first = sum(first),
             n_last = sum(last),
             width90 = mean(p90$upper - p90$lower),
             bands = !is.null(fit$dating$recalibration$bands))
}

seeds <- as.integer(args[-1])
rows <- do.call(rbind, lapply(seeds, function(seed) {
  fit <- readRDS(fit_file(seed))
  after <- suppressMessages(qm_calibrate_dating(fit))
  rbind(score(fit, seed, "before"), score(after, seed, "after"))
}))
lines <- c("", "Every fifth address held out whole; k = 20, 300 sweeps, group = address.",
           "", tm_fmt(rows))
writeLines(c(tm_header(), lines), file.path("bench", "dating", "ends-sotu.out"))
cat(lines, sep = "\n")
