# One fit of today's model per corpus, on the training units, cached (the
# density and dating scripts read the same fit), with the fold-in of the
# held-out units. Needs corpora.R and common.R sourced.

tm_n_iter <- 400L
tm_cache <- Sys.getenv("QUILLMERE_BENCH_CACHE", file.path(getwd(), "bench", "time-model", ".cache"))

tm_fit <- function(name, seed = 1L) {
  dir.create(tm_cache, showWarnings = FALSE)
  file <- file.path(tm_cache, sprintf("fit-%s-s%d.rds", name, seed))
  if (file.exists(file)) return(readRDS(file))
  cp <- tm_corpus(name)
  tr <- !cp$held
  group <- if (anyDuplicated(cp$unit[tr])) cp$unit[tr] else NULL
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(suppressMessages(
    qm_fit(cp$x[tr, ], cp$time[tr], k = cp$k, n_iter = tm_n_iter,
           verbose = FALSE, group = group)))
  fit_seconds <- proc.time()[["elapsed"]] - t0
  set.seed(100 + seed)
  theta_test <- suppressMessages(predict(fit, cp$x[cp$held, ]))
  out <- list(name = name, seed = seed, corpus = cp, fit = fit,
              theta_test = theta_test, fit_seconds = fit_seconds,
              n_iter = tm_n_iter)
  saveRDS(out, file)
  out
}
