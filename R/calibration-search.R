# The search of the dating settings: the units' held-out log likelihood on
# the time grid for given settings, and the coordinate search of the
# settings by the mean log score of the units' true times.

# The settings of the calibration; the fixed rule of earlier versions.
dating_legacy <- list(evidence = NULL, growth = 1 / 4, length_ref = 5,
                      bandwidth = 0.02, floor = 0.05, weighting = "tokens",
                      readout = NULL)
calibration_grid <- list(
  growth = c(0, 1 / 8, 1 / 4, 3 / 8, 1 / 2, 3 / 4, 1),
  weight = c(0, 0.5, 1),
  bandwidth = c(0.01, 0.02, 0.04, 0.08, 0.16),
  floor = c(0.01, 0.05, 0.2, 0.5),
  weighting = c("tokens", "documents"),
  word_growth = c(0, 1 / 4, 1 / 2, 1),
  word_bandwidth = c(0.005, 0.01, 0.02, 0.04, 0.08, 0.16),
  word_prior = c(0.01, 0.1, 1, 10),
  n_grid = 256L
)

# Coordinate search of the settings by the mean log score of the units'
# true times.
choose_dating <- function(units, use_readout = TRUE, words = NULL,
                          long_words = NULL, check = NULL) {
  theta <- units$theta
  grid <- calibration_grid
  n_grid <- grid$n_grid
  lo <- units$models[[1]]$time_scale$margin
  width <- cell_width(lo, n_grid)
  truth <- time_cell(units$time, lo, n_grid)
  n_ref <- stats::median(units$lengths[units$unit_rows])
  rel <- units$lengths / n_ref
  q <- stats::quantile(units$lengths, c(0.1, 0.9), names = FALSE)
  identified <- q[2] >= 2 * q[1]
  growths <- if (identified) grid$growth else 1 / 4
  # The read-out's error depends on the length, which one `s` cannot say:
  # with parts of texts it is not offered.
  if (!is.null(units$parts)) use_readout <- FALSE
  readout <- if (use_readout) fit_readout(theta, units$time)
  wt <- units$weight
  centre <- cell_centres(lo, n_grid)
  rlik <- if (is.null(readout)) NULL else
    stats::dnorm(outer(readout$loo, centre, "-") / readout$sd, log = TRUE)
  weights <- if (is.null(readout)) 0 else grid$weight
  cache <- new.env()
  base <- function(bw, eps, weighting) {
    held_out_log_lik(units, n_grid, bw, eps, weighting, cache)
  }
  word_base <- function(bw, rho) {
    held_out_word_lik(units, words, n_grid, bw, rho, cache)
  }
  # The words' factor W enters with weight b and growth g.
  score <- function(L, a, p, w, W = NULL, b = 0, g = 0) {
    lp <- (a * rel^p) * L
    if (w > 0) lp <- lp + w * rlik
    if (b > 0) lp <- lp + (b * rel^g) * W
    mean_log_score(lp, truth, width, wt)
  }
  # The topics' part of the log posterior, and the score with the words'
  # added to it: the words' weight is searched with the rest held.
  topics_lp <- function(L, a, p, w) {
    lp <- (a * rel^p) * L
    if (w > 0) lp <- lp + w * rlik
    lp
  }
  score_words <- function(lp, W, b, g) {
    mean_log_score(lp + (b * rel^g) * W, truth, width, wt)
  }
  # Best evidence for given shares and growth: a search on log(evidence).
  best_a <- function(L, p, w, W = NULL, b = 0, g = 0) {
    o <- stats::optimize(function(la) -score(L, exp(la), p, w, W, b, g),
                         c(log(0.05), log(500)), tol = 0.1)
    list(a = exp(o$minimum), score = -o$objective)
  }
  # The growth without the read-outs, then the proportions' read-out weight
  # at it.
  best_pw <- function(L) {
    best <- NULL
    for (p in growths) {
      b <- best_a(L, p, 0)
      if (is.null(best) || b$score > best$score) best <- c(b, p = p, w = 0)
    }
    for (w in weights[weights > 0]) {
      b <- best_a(L, best$p, w)
      if (b$score > best$score) best <- c(b, p = best$p, w = w)
    }
    best
  }
  set <- list(bw = 0.02, eps = 0.05, weighting = "tokens")
  L <- base(set$bw, set$eps, set$weighting)
  best <- best_pw(L)
  first <- set
  # One knob at a time, the others where they are.
  try_set <- function(bw, eps, weighting) {
    if (bw == set$bw && eps == set$eps && weighting == set$weighting) return()
    Lc <- base(bw, eps, weighting)
    b <- best_a(Lc, best$p, best$w)
    if (b$score > best$score) {
      best[c("a", "score")] <<- b
      set <<- list(bw = bw, eps = eps, weighting = weighting)
      L <<- Lc
    }
  }
  for (bw in grid$bandwidth) try_set(bw, set$eps, set$weighting)
  for (eps in grid$floor) try_set(set$bw, eps, set$weighting)
  for (weighting in grid$weighting) try_set(set$bw, set$eps, weighting)
  if (!identical(set, first)) best <- best_pw(L)
  word_fit <- if (!is.null(words)) {
    choose_words(best, L, word_base, topics_lp, score_words, best_a,
                 growths, if (identified) grid$word_growth else 0)
  }
  if (!is.null(word_fit)) {
    # Documents dated without their words (given as proportions) keep the
    # topics' own evidence, its growth and the recalibration of that
    # posterior: the words' growth and map belong to the posterior with
    # the words.
    word_fit$evidence_alone <- best$a
    word_fit$growth_alone <- best$p
    word_fit$log_score_alone <- best$score
    lp_alone <- (best$a * rel^best$p) * L
    if (best$w > 0) lp_alone <- lp_alone + best$w * rlik
    word_fit$recalibration_alone <- recalibration_of(
      lp_alone, truth, units, lo, width)
    best[c("a", "score", "p")] <- word_fit[c("a", "score", "p")]
    word_fit <- word_fit[c("weight", "growth", "bandwidth", "prior",
                           "evidence_alone", "growth_alone",
                           "log_score_alone", "recalibration_alone")]
  }
  lp <- (best$a * rel^best$p) * L
  if (best$w > 0) lp <- lp + best$w * rlik
  if (!is.null(word_fit)) {
    lp <- lp + (word_fit$weight * rel^word_fit$growth) *
      word_base(word_fit$bandwidth, word_fit$prior)
  }
  pit <- held_out_pit(lp, truth, units$time, lo, width)
  coverage <- c(sum(wt * (abs(pit - 0.5) <= 0.25)),
                sum(wt * (abs(pit - 0.5) <= 0.45)))
  longest <- max(units$lengths)
  long <- NULL
  if (!is.null(units$long)) {
    lg <- units$long
    rel_l <- lg$lengths / n_ref
    # Their folds' models are not the units': a cache of their own.
    long_cache <- new.env()
    lpt <- (best$a * rel_l^best$p) *
      held_out_log_lik(lg, n_grid, set$bw, set$eps, set$weighting, long_cache)
    if (best$w > 0) {
      lpt <- lpt + best$w * stats::dnorm(outer(readout_time(readout,
                                                            lg$theta, lo),
                                               centre, "-") / readout$sd,
                                         log = TRUE)
    }
    lpw <- if (!is.null(word_fit)) {
      (word_fit$weight * rel_l^word_fit$growth) *
        held_out_word_lik(lg, long_words, n_grid, word_fit$bandwidth,
                          word_fit$prior, long_cache)
    }
    long <- long_growth(lpt, lpw, lg, longest, lo, width)
    longest <- max(longest, lg$lengths)
  }
  recalibration <- recalibration_of(lp, truth, units, lo, width, long$pit)
  # The dating held against a plain regression on the units' words.
  regression <- if (!is.null(check)) {
    check(posterior_summary(cell_probabilities(lp), centre, width, 0.5,
                            if (!is.null(recalibration)) list(recalibration),
                            units$lengths)$median)
  }
  # The rule of earlier versions on the same units, for the record.
  Lold <- base(0.02, 0.05, "tokens")
  old <- mean_log_score(((units$lengths / 5)^(1 / 4)) * Lold, truth, width,
                        wt)
  structure(list(
    evidence = best$a, growth = best$p, length_ref = n_ref,
    growth_identified = length(growths) > 1,
    bandwidth = set$bw, floor = set$eps, weighting = set$weighting,
    readout = if (best$w > 0) c(readout[c("coef", "center", "sd")],
                                weight = best$w),
    words = word_fit,
    recalibration = recalibration,
    long = long[c("from", "growth", "word_growth", "units")],
    longest = longest,
    coverage = stats::setNames(coverage, c("50%", "90%")),
    log_score = best$score, log_score_before = old,
    units = length(units$unit_rows),
    parts = length(units$lengths) - length(units$unit_rows),
    regression = regression
  ), class = "qm_dating")
}

# The recalibration of the scoring rows' log posteriors `lp`: the map of
# their PITs (see pit_quantiles()) and its bands by where the units'
# uncalibrated medians fall (see position_bands()).
recalibration_of <- function(lp, truth, units, lo, width, long_pit = NULL) {
  pit <- held_out_pit(lp, truth, units$time, lo, width)
  recal <- pit_quantiles(pit, units, long_pit)
  if (is.null(recal)) return(NULL)
  # Bands of whole units only: learned on parts, their shifts moved whole
  # texts' dates away from the truth.
  r <- units$unit_rows
  median <- posterior_summary(cell_probabilities(lp[r, , drop = FALSE]),
                              cell_centres(lo, ncol(lp)), width, 0.5)$median
  recal$bands <- position_bands(pit[r], median, recal, units$lengths[r],
                                span_weights(units$time[r], lo))
  if (!is.null(recal$bands)) {
    recal$bands$stretch <- choose_stretch(lp[r, , drop = FALSE],
                                          units$time[r], units$lengths[r],
                                          recal, lo)
  }
  recal
}

# Weights of rows by their true times that give each fifth of the span
# the same total, at most four times a row's equal share: the ends, where
# the corpus is often thin, count as much as the middle.
span_weights <- function(time, lo) {
  fifth <- pmin(pmax(floor((time - lo) / (1 - 2 * lo) * 5), 0), 4)
  count <- tabulate(fifth + 1, 5)
  w <- 1 / count[fifth + 1]
  pmin(w / mean(w), 4)
}

# How the log posterior of texts longer than `from` (the longest unit
# scored, whose rule holds up to it) is scaled: the topics' part (with the
# proportions' read-out) by (n / from)^growth and the words' by
# (n / from)^word_growth, each growth chosen in turn (twice) by the log
# score of the texts joined from a stamp's documents; and their PIT under
# it. Scaled as a whole the estimate would stay where the units' rule puts
# it; the two parts apart also set how topics and words share a long
# text's evidence.
long_growth <- function(lpt, lpw, long, from, lo, width) {
  n_grid <- ncol(lpt)
  truth <- time_cell(long$time, lo, n_grid)
  weight <- rep(1 / nrow(lpt), nrow(lpt))
  step <- log(pmax(long$lengths, from) / from)
  lp <- function(g) {
    out <- lpt * exp(g[1] * step)
    if (!is.null(lpw)) out <- out + lpw * exp(g[2] * step)
    out
  }
  g <- c(0, 0)
  for (round in 1:2) for (j in if (is.null(lpw)) 1 else 1:2) {
    g[j] <- stats::optimize(function(x) {
      h <- g
      h[j] <- x
      -mean_log_score(lp(h), truth, width, weight)
    }, c(-1.5, 1), tol = 0.01)$minimum
  }
  list(from = from, growth = g[1], word_growth = if (!is.null(lpw)) g[2],
       units = nrow(lpt),
       pit = held_out_pit(lp(g), truth, long$time, lo, width))
}

# The word read-out's settings, given the topics' (`best`, with shares L):
# its weight at the topics' evidence and the evidence at it, then one at a
# time its kernel, its prior and its growth, each walked along its grid
# while the score improves, then the evidence and the topics' growth again.
# NULL when the words do not improve the score.
choose_words <- function(best, L, word_base, topics_lp, score_words, best_a,
                         growths, word_growths) {
  grid <- calibration_grid
  p <- best$p
  w <- best$w
  # The weight for a given evidence, on log scale; within a factor 10 of
  # `near` once one is known.
  best_b <- function(W, a, g, near = NULL) {
    range <- if (is.null(near)) c(log(0.05), log(500)) else
      log(near) + c(-1, 1) * log(10)
    lp <- topics_lp(L, a, p, w)
    o <- stats::optimize(function(lb) -score_words(lp, W, exp(lb), g),
                         range, tol = if (is.null(near)) 0.1 else 0.2)
    list(b = exp(o$minimum), score = -o$objective)
  }
  set <- list(bw = 0.02, rho = 0.1, g = 0)
  W <- word_base(set$bw, set$rho)
  # The weight at the topics' evidence, then the evidence at that weight.
  b <- best_b(W, best$a, set$g)$b
  fit <- c(best_a(L, p, w, W, b, set$g), b = b)
  if (fit$score <= best$score) return(NULL)
  try_set <- function(bw, rho, g) {
    Wc <- word_base(bw, rho)
    b <- best_b(Wc, fit$a, g, fit$b)
    if (b$score <= fit$score) return(FALSE)
    fit[c("b", "score")] <<- b
    set <<- list(bw = bw, rho = rho, g = g)
    W <<- Wc
    TRUE
  }
  # From the current value, the neighbours on the grid; on in the direction
  # that improves.
  walk <- function(values, knob) {
    at <- match(set[[knob]], values)
    for (step in c(-1, 1)) {
      i <- at + step
      moved <- FALSE
      while (i >= 1 && i <= length(values)) {
        trial <- set
        trial[[knob]] <- values[i]
        if (!try_set(trial$bw, trial$rho, trial$g)) break
        moved <- TRUE
        i <- i + step
      }
      if (moved) break
    }
  }
  walk(grid$word_bandwidth, "bw")
  walk(grid$word_prior, "rho")
  if (length(word_growths) > 1) walk(word_growths, "g")
  fit[c("a", "score")] <- best_a(L, p, w, W, fit$b, set$g)
  fit$p <- p
  if (length(growths) > 1) {
    for (pp in growths) {
      b <- best_a(L, pp, w, W, fit$b, set$g)
      if (b$score > fit$score) fit[c("a", "score", "p")] <- c(b, p = pp)
    }
  }
  c(fit, weight = fit$b, growth = set$g, bandwidth = set$bw,
    prior = set$rho)
}

# sum_w (c_w / n) log h_w(t) for each scoring row on the cells, against the
# text of its fold of the words, which has not seen it (see
# word-readout.R).
held_out_word_lik <- function(units, words, n_grid, bandwidth, rho, cache) {
  key <- paste("words", bandwidth, rho)
  if (!is.null(cache[[key]])) return(cache[[key]])
  m <- units$models[[1]]
  sd <- kernel_sd(m, bandwidth)
  kkey <- paste("kernel", sd)
  if (is.null(cache[[kkey]])) cache[[kkey]] <- cell_kernel(m, n_grid, sd)
  out <- matrix(0, nrow(words$rows), n_grid)
  for (f in seq_along(words$cells)) {
    mine <- words$fold == f
    rows <- words$rows[mine, , drop = FALSE]
    # The smoothing does not depend on the prior: kept across priors.
    skey <- paste("smooth", f, sd)
    if (is.null(cache[[skey]])) {
      cache[[skey]] <- word_smooth(words$cells[[f]], used_terms(rows),
                                   cache[[kkey]])
    }
    out[mine, ] <- word_mean_log_share(cache[[skey]], rows, rho)
  }
  cache[[key]] <- out
  out
}

# Mean over units of the log density of the true cell, rows of `lp` being
# log cell masses up to a constant.
mean_log_score <- function(lp, truth, width, weight) {
  top <- lp[cbind(seq_len(nrow(lp)), max.col(lp, ties.method = "first"))]
  lse <- top + log(.rowSums(exp(lp - top), nrow(lp), ncol(lp)))
  sum(weight * (lp[cbind(seq_along(truth), truth)] - lse)) - log(width)
}

# sum_k theta_k log h_k(t) for each unit on the cells, h from the model of
# the unit's fold, which has not seen it. `cache` keeps the folds' text per
# cell and the kernels across calls.
held_out_log_lik <- function(units, n_grid, bandwidth, floor, weighting,
                             cache) {
  out <- matrix(0, nrow(units$theta), n_grid)
  for (f in seq_along(units$models)) {
    m <- units$models[[f]]
    key <- paste(f, weighting)
    mine <- units$fold == f
    # A share model's prevalence is smooth as it is: no kernel to choose.
    if (is_share_model(m)) {
      if (is.null(cache[[key]])) {
        cache[[key]] <- share_prevalence(m, n_grid, weighting)
      }
      out[mine, ] <- units$theta[mine, , drop = FALSE] %*%
        log_shares(cache[[key]], floor)
      next
    }
    if (is.null(cache[[key]])) cache[[key]] <- cell_counts(m, n_grid, weighting)
    sd <- kernel_sd(m, bandwidth)
    kkey <- paste("kernel", sd)
    if (is.null(cache[[kkey]])) cache[[kkey]] <- cell_kernel(m, n_grid, sd)
    out[mine, ] <- units$theta[mine, , drop = FALSE] %*%
      log_shares(cache[[key]] %*% cache[[kkey]], floor)
  }
  out
}
