# What the views show of fits made by the package's chain under
# time_model = "beta" and "share": the peaks qm_topic_time() lists for
# each topic and the ridgeline plot() draws.
#
# 1. The planted corpus of planted.R (topic 1 active around 1925 and 1975,
#    topics 2-5 once, topic 6 flat), 300 sweeps, seeds 1-3: topic 1 passes
#    when qm_topic_time()$modes holds exactly two peaks, each within 3% of
#    the span of a planted one; "others" counts topics 2-5 whose peaks
#    include one within 3% of theirs.
# 2. The inaugural addresses as paragraphs (corpora.R, training units
#    only), k as there, 300 sweeps, seed 1: the topics with more than one
#    peak, and the ridgeline of each model.
#
#   Rscript bench/time-model/views.R
# Writes views.out and the ridgelines views-<corpus>-<model>.png.

source(file.path("bench", "time-model", "planted.R"))
source(file.path(tm_here, "corpora.R"))

fit_both <- function(x, time, k, seed) {
  lapply(c(beta = "beta", share = "share"), function(tm) {
    set.seed(seed)
    suppressWarnings(suppressMessages(
      qm_fit(x, time, k = k, n_iter = 300L, calibrate = FALSE,
             verbose = FALSE, time_model = tm)))
  })
}

ridgeline <- function(fit, name, main) {
  grDevices::png(file.path(tm_here, sprintf("views-%s.png", name)),
                 width = 900, height = 100 + 40 * fit$k)
  plot(fit, main = main)
  grDevices::dev.off()
}

planted_views <- function(seed) {
  pc <- planted_corpus(seed)
  fits <- fit_both(pc$x, pc$year, pc$K, seed)
  span <- diff(range(pc$year))
  rows <- lapply(names(fits), function(tm) {
    fit <- fits[[tm]]
    # The fitted topic of each planted one: the most of its phi on the block.
    own <- vapply(seq_len(pc$K), function(k) {
      rowSums(fit$phi[, (k - 1) * pc$block + seq_len(pc$block), drop = FALSE])
    }, numeric(pc$K))
    match_k <- apply(own, 2, which.max)
    tt <- qm_topic_time(fit)
    m1 <- sort(tt$modes[[match_k[1]]])
    pass1 <- length(m1) == 2 && all(abs(m1 - c(1925, 1975)) <= 0.03 * span)
    others <- sum(vapply(2:5, function(j) {
      m <- tt$modes[[match_k[j]]]
      any(abs(m - pc$peaks[[j]]) <= 0.03 * span)
    }, TRUE))
    if (seed == 1) {
      ridgeline(fit, paste0("planted-", tm),
                sprintf("Planted corpus, time_model = \"%s\"", tm))
    }
    data.frame(seed = seed, time_model = tm,
               topic1_modes = paste(round(m1, 1), collapse = ", "),
               shape1 = tt$shape[match_k[1]], pass1 = pass1,
               others = others)
  })
  do.call(rbind, rows)
}

inaugural_views <- function() {
  cp <- tm_corpus("inaugural")
  train <- !cp$held
  x <- cp$x[train, ]
  time <- cp$time[train]
  keep <- Matrix::rowSums(x) > 0
  fits <- fit_both(x[keep, ], time[keep], cp$k, 1L)
  lines <- character()
  for (tm in names(fits)) {
    fit <- fits[[tm]]
    tt <- qm_topic_time(fit, n_terms = 4)
    n <- lengths(tt$modes)
    ridgeline(fit, paste0("inaugural-", tm),
              sprintf("Inaugural addresses, time_model = \"%s\"", tm))
    lines <- c(lines, "",
               sprintf("%s: %d of %d topics with more than one peak; shapes: %s",
                       tm, sum(n > 1), fit$k,
                       paste(names(table(tt$shape)), table(tt$shape),
                             sep = " ", collapse = ", ")))
    many <- which(n > 1)
    if (length(many)) {
      lines <- c(lines, sprintf("  topic %d (%s): peaks %s", many,
                                tt$label[many],
                                vapply(tt$modes[many], function(m)
                                  paste(round(m), collapse = ", "), "")))
    }
  }
  lines
}

res <- do.call(rbind, lapply(1:3, planted_views))
summ <- aggregate(cbind(pass1, others) ~ time_model, res, sum)
inaug <- inaugural_views()
tm_write("views.out",
         c("", "1. Planted corpus (planted.R), qm_fit(time_model = ), 300 sweeps;",
           "peaks from qm_topic_time()$modes. pass1: topic 1 has exactly two, each",
           "within 3% of the span of 1925 and 1975; others: topics 2-5 (of 4) with a",
           "peak within 3% of theirs.",
           "", "Summary over seeds 1-3:", "", tm_fmt(summ),
           "", "Per seed:", "", tm_fmt(res),
           "", "2. Inaugural addresses as paragraphs, training units, 300 sweeps, seed 1.",
           inaug), c("splines", "quanteda"))
