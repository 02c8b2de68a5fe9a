# Keyword-seeded topics side by side: quillmere's qm_fit(keywords = ),
# seededlda's textmodel_seededlda() and keyATM (base and dynamic), on one
# dfm (the bundled State of the Union paragraphs without the held-out
# addresses of bench/common/heldout.R) with one dictionary of ten themes, k = 30
# (ten seeded topics, twenty free), every package at its defaults. For
# each fit: seconds to fit, held-out perplexity (bench/common/completion.R's
# completion(), final state and posterior mean), the share of each seed
# word's training tokens that falls in its theme's topic, the seeded
# topics' top words, and each theme's share of the text year by year
# (bench/keywords/keywords-curves.png).
#
# Usage, from the package root (quillmere from the library path):
#   Rscript bench/keywords/keywords.R run <outdir> <cores> [model ...]
#   Rscript bench/keywords/keywords.R job <model> <outdir>
#   Rscript bench/keywords/keywords.R report <outdir>

args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "common", "completion.R"))

themes <- list(
  economy = c("economy", "inflation", "unemployment", "jobs", "growth",
              "recession"),
  war = c("war", "army", "troops", "enemy", "soldiers"),
  slavery = c("slavery", "slave", "slaves", "emancipation"),
  indians = c("indian", "indians", "tribes", "reservations"),
  currency = c("currency", "gold", "silver", "coinage", "specie", "bullion"),
  tariff = c("tariff", "duties", "imports"),
  terrorism = c("terrorism", "terrorists", "terror", "iraq", "afghanistan"),
  health = c("health", "medicare", "medical", "insurance"),
  cold_war = c("soviet", "communist", "communism", "nuclear", "missiles"),
  education = c("education", "schools", "students", "teachers", "college")
)
k_total <- 30L
n_free <- k_total - length(themes)

# quillmere fits: keywords at the default strength and at others, with the
# default priors and with learned ones; and no keywords (the baseline).
# Keywords under learned priors at time weight tw and a keyword strength.
learned_kw <- function(tw, strength = 0.5) {
  list(keywords = themes, alpha = "learn", beta = "learn", time_weight = tw,
       keyword_strength = strength)
}
qm_models <- list(
  `qm-kw` = list(keywords = themes),
  `qm-kw-s0.05` = list(keywords = themes, keyword_strength = 0.05),
  `qm-kw-s0.2` = list(keywords = themes, keyword_strength = 0.2),
  `qm-kw-s1` = list(keywords = themes, keyword_strength = 1),
  `qm-kw-s2` = list(keywords = themes, keyword_strength = 2),
  `qm-kw-learn` = learned_kw(0),
  `qm-kw-learn-tw10` = learned_kw(10),
  `qm-kw-learn-tw5` = learned_kw(5),
  `qm-kw-learn-tw5-s2` = learned_kw(5, 2),
  `qm-kw-learn-tw5-s5` = learned_kw(5, 5),
  `qm-kw-learn-tw5-s20` = learned_kw(5, 20),
  `qm-kw-learn-tw5-s0.1` = learned_kw(5, 0.1),
  `qm-kw-learn-tw5-s0.2` = learned_kw(5, 0.2),
  `qm-kw-learn-tw5-s1` = learned_kw(5, 1),
  `qm-kw-learn-tw5-beta` = list(keywords = themes, beta = "learn",
                                time_weight = 5),
  `qm-kw-tw0-s5` = list(keywords = themes, time_weight = 0,
                        keyword_strength = 5),
  `qm-none` = list()
)
all_models <- c(names(qm_models), "seededlda", "keyatm-base",
                "keyatm-dynamic")

fit_quillmere <- function(model, cp) {
  suppressPackageStartupMessages(library(quillmere))
  set.seed(1)
  n_iter <- Sys.getenv("QM_NITER", "auto")
  if (n_iter != "auto") n_iter <- as.integer(n_iter)
  secs <- seconds(fit <- suppressWarnings(do.call(qm_fit, c(
    list(x = cp$train_x, time = cp$train_time, k = k_total, verbose = FALSE,
         n_iter = n_iter), qm_models[[model]]))))
  seeded <- if (!is.null(qm_models[[model]]$keywords)) seq_along(themes)
  stopifnot(is.null(seeded) ||
              identical(fit$labels[seeded], names(themes)))
  list(seconds = secs, phi = unclass(fit$phi), theta = unclass(fit$theta),
       alpha = as.double(fit$alpha), seeded = seeded,
       sweeps = max(fit$trace$sweep))
}

fit_seededlda <- function(cp) {
  suppressPackageStartupMessages(library(seededlda))
  x <- quanteda::as.dfm(cp$train_x)
  dict <- quanteda::dictionary(themes)
  set.seed(1)
  secs <- seconds(m <- seededlda::textmodel_seededlda(
    x, dict, residual = n_free, verbose = FALSE))
  stopifnot(identical(colnames(m$phi), colnames(cp$train_x)))
  list(seconds = secs, phi = m$phi, theta = m$theta, alpha = m$alpha,
       seeded = match(names(themes), rownames(m$phi)), sweeps = 2000L)
}

# keyATM's dynamic model: five hidden states over the decades.
fit_keyatm <- function(model, cp) {
  suppressPackageStartupMessages(library(keyATM))
  x <- quanteda::as.dfm(cp$train_x)
  secs <- seconds({
    docs <- keyATM::keyATM_read(texts = x)
    settings <- list()
    if (model == "dynamic") {
      decade <- (cp$train_time - min(cp$train_time)) %/% 10
      settings <- list(time_index = as.integer(match(decade,
                                                     sort(unique(decade)))),
                       num_states = 5L)
    }
    out <- keyATM::keyATM(docs, model = model, no_keyword_topics = n_free,
                          keywords = themes, model_settings = settings,
                          options = list(seed = 1, verbose = FALSE))
  })
  phi <- out$phi[, colnames(cp$train_x)]
  stopifnot(nrow(out$theta) == nrow(cp$train_x))
  a <- as.data.frame(out$values_iter$alpha_iter)
  a <- a[a$Iteration == max(a$Iteration), ]
  alpha <- tapply(a$alpha, a$Topic, mean)
  alpha <- as.double(alpha[order(as.integer(names(alpha)))])
  list(seconds = secs, phi = phi, theta = out$theta, alpha = alpha,
       seeded = seq_along(themes), sweeps = out$options$iterations)
}

run_model <- function(model, outdir) {
  compile_foldin()
  cp <- heldout_corpus("sotu")
  res <- switch(model,
                seededlda = fit_seededlda(cp),
                `keyatm-base` = fit_keyatm("base", cp),
                `keyatm-dynamic` = fit_keyatm("dynamic", cp),
                fit_quillmere(model, cp))
  res$perplexity <- completion(res$phi, res$alpha, cp$test_x)
  res$perplexity_mean <- completion(res$phi, res$alpha, cp$test_x,
                                    chains = 4L)
  res$load <- scan("/proc/loadavg", quiet = TRUE, n = 1)
  res$cpu <- cpu_seconds
  cat(sprintf("%s %.1f s perplexity %.1f / %.1f\n", model, res$seconds,
              res$perplexity, res$perplexity_mean))
  saveRDS(res, file.path(outdir, sprintf("%s.rds", model)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# ---- report -----------------------------------------------------------------

# Share of word w's training tokens in topic j: sum over documents of
# x_dw * theta_dj phi_jw / sum_k theta_dk phi_kw, over sum_d x_dw.
seed_share <- function(res, x, word, j) {
  col <- x[, word]
  d <- which(col > 0)
  th <- res$theta[d, , drop = FALSE]
  p <- th %*% res$phi[, word]
  sum(col[d] * th[, j] * res$phi[j, word] / p) / sum(col[d])
}

report <- function(outdir) {
  cp <- heldout_corpus("sotu")
  x <- cp$train_x
  files <- file.path(outdir, paste0(all_models, ".rds"))
  models <- all_models[file.exists(files)]
  res <- lapply(stats::setNames(file.path(outdir, paste0(models, ".rds")),
                                models), readRDS)
  cat("== fits ==\n")
  print(data.frame(
    model = models,
    seconds = vapply(res, function(r) round(r$seconds, 1), 1),
    cpu = vapply(res, function(r) round(r$cpu %||% NA_real_, 1), 1),
    sweeps = vapply(res, function(r) as.double(r$sweeps), 1),
    perplexity = vapply(res, function(r) round(r$perplexity), 1),
    perplexity_mean = vapply(res, function(r) round(r$perplexity_mean), 1),
    load = vapply(res, function(r) r$load, 1)), row.names = FALSE)

  # Unseeded fits have no theme topic: each theme gets the topic holding
  # most of its seed words' tokens (the most favourable match).
  seeded_of <- function(r) {
    if (!is.null(r$seeded)) return(r$seeded)
    vapply(themes, function(w) {
      which.max(r$phi[, w, drop = FALSE] %*% Matrix::colSums(x[, w]))
    }, 1L)
  }
  shares <- do.call(rbind, lapply(models, function(m) {
    r <- res[[m]]
    js <- seeded_of(r)
    do.call(rbind, lapply(seq_along(themes), function(t) {
      data.frame(model = m, theme = names(themes)[t], word = themes[[t]],
                 tokens = Matrix::colSums(x[, themes[[t]], drop = FALSE]),
                 share = vapply(themes[[t]], function(w) {
                   seed_share(r, x, w, js[t])
                 }, 1), topic = js[t])
    }))
  }))
  cat("\n== share of each seed word's tokens in its theme's topic ==\n")
  wide <- stats::reshape(shares[, c("model", "theme", "word", "tokens",
                                    "share")],
                         idvar = c("theme", "word", "tokens"),
                         timevar = "model", direction = "wide")
  names(wide) <- sub("^share\\.", "", names(wide))
  print(wide, row.names = FALSE, digits = 2)
  cat("\nby theme (mean over its words):\n")
  by_theme <- stats::aggregate(share ~ model + theme, shares, mean)
  print(stats::xtabs(share ~ theme + model, by_theme), digits = 2)
  cat("\nall seed words: median share / token-weighted share\n")
  for (m in models) {
    s <- shares[shares$model == m, ]
    cat(sprintf("  %-18s %.2f / %.2f\n", m, stats::median(s$share),
                sum(s$share * s$tokens) / sum(s$tokens)))
  }

  cat("\n== top words of the theme topics ==\n")
  for (m in models) {
    r <- res[[m]]
    js <- seeded_of(r)
    cat(m, "\n")
    for (t in seq_along(themes)) {
      top <- colnames(r$phi)[order(-r$phi[js[t], ])[1:8]]
      cat(sprintf("  %-10s %s\n", names(themes)[t], paste(top, collapse = " ")))
    }
  }

  # Each theme's share of the text by year: training tokens' topic
  # proportions, summed over the year's paragraphs.
  n_d <- Matrix::rowSums(x)
  year <- cp$train_time
  curves <- do.call(rbind, lapply(models, function(m) {
    r <- res[[m]]
    js <- seeded_of(r)
    w <- rowsum(r$theta[, js, drop = FALSE] * n_d, year) /
      as.vector(rowsum(n_d, year))
    data.frame(model = m, year = as.numeric(rownames(w)),
               theme = rep(names(themes), each = nrow(w)),
               share = as.vector(w))
  }))
  cat("\n== year of each theme's peak (5-year running mean) ==\n")
  curves <- curves[order(curves$model, curves$theme, curves$year), ]
  curves$smooth <- stats::ave(curves$share, curves$model, curves$theme,
                              FUN = function(s) {
                                as.vector(stats::filter(s, rep(1 / 5, 5),
                                                        sides = 2))
                              })
  pk <- do.call(rbind, lapply(split(curves, list(curves$model, curves$theme)),
                              function(d) {
    i <- which.max(d$smooth)
    data.frame(model = d$model[1], theme = d$theme[1], peak = d$year[i])
  }))
  print(stats::xtabs(peak ~ theme + model, pk))
  cat("\ncorrelation of the themes' yearly curves with seededlda's",
      "(which holds its seeds best):\n")
  if ("seededlda" %in% models) {
    ref <- curves[curves$model == "seededlda", ]
    for (m in setdiff(models, "seededlda")) {
      o <- curves[curves$model == m, ]
      cc <- vapply(names(themes), function(t) {
        stats::cor(ref$share[ref$theme == t], o$share[o$theme == t])
      }, 1)
      cat(sprintf("  %-18s %s\n", m, paste(sprintf("%s %.2f", names(cc), cc),
                                          collapse = ", ")))
    }
  }
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    show <- intersect(c("qm-kw-learn-tw5", "qm-kw-learn", "seededlda",
                        "keyatm-base", "keyatm-dynamic"), models)
    d <- curves[curves$model %in% show & !is.na(curves$smooth), ]
    g <- ggplot2::ggplot(d, ggplot2::aes(year, smooth, colour = model)) +
      ggplot2::geom_line(linewidth = 0.4) +
      ggplot2::facet_wrap(~theme, ncol = 2, scales = "free_y") +
      ggplot2::labs(x = NULL, y = "share of the year's tokens (5-year mean)",
                    colour = NULL) +
      ggplot2::scale_colour_brewer(palette = "Dark2") +
      ggplot2::theme_minimal(base_size = 9) +
      ggplot2::theme(legend.position = "bottom")
    ggplot2::ggsave(file.path("bench", "keywords", "keywords-curves.png"), g,
                    width = 7, height = 8.5, dpi = 110)
    cat("\nwrote bench/keywords/keywords-curves.png\n")
  }
  invisible(list(shares = shares, curves = curves))
}

if (length(args) >= 1 && args[1] == "job") {
  dir.create(args[3], showWarnings = FALSE, recursive = TRUE)
  # Two queues may share one list of fits: a fit another has begun is left.
  marker <- file.path(args[3], sprintf("%s.started", args[2]))
  if (!nzchar(Sys.getenv("RERUN")) && file.exists(marker)) {
    quit(save = "no")
  }
  file.create(marker)
  run_model(args[2], args[3])
  quit(save = "no")
} else if (length(args) >= 1 && args[1] == "run") {
  outdir <- args[2]
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  models <- if (length(args) > 3) args[-(1:3)] else all_models
  invisible(parallel::mclapply(models, function(m) {
    log <- file.path(outdir, sprintf("%s.log", m))
    system2("Rscript", c("bench/keywords/keywords.R", "job", m, outdir),
            stdout = log, stderr = log)
  }, mc.cores = as.integer(args[3]), mc.preschedule = FALSE))
  report(outdir)
} else if (length(args) >= 1 && args[1] == "report") {
  report(args[2])
}
