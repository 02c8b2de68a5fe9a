# Prevalence over time: the default bandwidth of the smoothed form, how
# often the intervals hold what they should, and how the smoothed and the
# binned estimates compare. Writes the tables printed here into
# bench/prevalence/prevalence.md by hand; the figure into bench/prevalence/prevalence-money.png.
#
#   Rscript bench/prevalence/prevalence.R        (about five minutes on two cores)
#
# Uses at most two cores (two fits at a time). Needs the package installed
# (R_LIBS pointing at a library that holds this checkout).
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
cores <- 2L
started <- proc.time()[["elapsed"]]
say <- function(...) cat(sprintf(...), "\n", sep = "")

# ---- the vignette's fits: three chains, whole addresses held out ----------
source(file.path("bench", "common", "heldout.R"))
held_out <- which(heldout_documents("sotu"))
train <- setdiff(seq_len(nrow(sotu_dtm)), held_out)
fit_one <- function(seed) {
  set.seed(seed)
  suppressWarnings(qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 50,
                          n_iter = 200, verbose = FALSE))
}
fits <- parallel::mclapply(5:7, fit_one, mc.cores = cores)
fit <- fits[[1]]
address <- sotu_docs$address[train]
say("fits done at %.0f s", proc.time()[["elapsed"]] - started)

# ---- 1. bandwidth: leave-one-address-out cross-validation -----------------
# Every training address is predicted from all the others: its topic shares
# against the smoothed (or binned) shares at its year, by the token-weighted
# squared error of the shares and by the log-loss per token of its topic
# counts (shares mixed with 1% of uniform, so that a zero costs a finite
# amount).
y_a <- t(rowsum(t(fit$ndk), address))  # topics x addresses
n_a <- colSums(y_a)
t_a <- tapply(sotu_docs$year[train], address, min)
k <- nrow(y_a)
span <- diff(range(t_a))
score <- function(w) {
  diag(w) <- 0
  num <- y_a %*% w
  den <- as.vector(n_a %*% w)
  ok <- den > 0
  p <- sweep(num[, ok, drop = FALSE], 2, den[ok], "/")
  obs <- sweep(y_a[, ok, drop = FALSE], 2, n_a[ok], "/")
  c(sq = sum(n_a[ok] * colSums((obs - p)^2)) / sum(n_a[ok]),
    logloss = -sum(y_a[, ok] * log(0.99 * p + 0.01 / k)) / sum(n_a[ok]),
    held = mean(ok))
}
triweight <- function(h) {
  pmax(1 - (outer(t_a, t_a, "-") / (3 * h))^2, 0)^3
}
cv <- do.call(rbind, lapply(c(0.0044, 0.01, 0.015, 0.02, 0.03, 0.05, 0.08),
                            function(share) {
  h <- max(share * span, 1)
  data.frame(form = "smoothed", setting = sprintf("%.3g of span (%.1f y)",
                                                  share, h),
             t(score(triweight(h))))
}))
bin_cv <- do.call(rbind, lapply(c(1, 2, 5, 10, 20), function(width) {
  bin <- floor((t_a - 1790) / width)
  data.frame(form = "binned", setting = sprintf("%g years", width),
             t(score(outer(bin, bin, "==") + 0)))
}))
cv <- rbind(cv, bin_cv)
print(cv, digits = 4, row.names = FALSE)
# The same, leaving out every address of the held-out address's president:
# neighbouring addresses of one author share more than the time.
pres <- tapply(as.character(sotu_docs$president[train]), address, `[`, 1)
same <- outer(pres, pres, "==")
score_pres <- function(w) {
  w[same] <- 0
  score(w)
}
cv_pres <- do.call(rbind, lapply(c(0.0044, 0.01, 0.02, 0.03, 0.05, 0.08),
                                 function(share) {
  h <- max(share * span, 1)
  data.frame(form = "smoothed, president out",
             setting = sprintf("%.3g of span (%.1f y)", share, h),
             t(score_pres(triweight(h))))
}))
print(cv_pres, digits = 4, row.names = FALSE)

# ---- 2. half-corpus agreement on the bundled corpus ------------------------
# The training addresses are split at random into two halves; each half's
# table comes from the same fit's topic counts. If the intervals are right,
# the halves' estimates differ by less than sqrt(h_A^2 + h_B^2) (h the
# half-widths of the two intervals) at about the nominal rate.
sub_fit <- function(f, idx) {
  f$ndk <- f$ndk[, idx, drop = FALSE]
  f$time <- f$time[idx]
  f$doc_lengths <- f$doc_lengths[idx]
  f$documents <- f$documents[idx]
  f
}
h_default <- max(quillmere:::smooth_bandwidth * span, 1)
agree <- function(split, smooth, grouped, level = 0.9) {
  set.seed(split)
  addr <- unique(address)
  half <- sample(addr, length(addr) %/% 2)
  a <- which(address %in% half)
  b <- which(!address %in% half)
  est <- function(idx) {
    as.data.frame(qm_prevalence(
      sub_fit(fit, idx), by = if (smooth) NULL else 10, level = level,
      smooth = smooth, bandwidth = if (smooth) h_default,
      group = if (grouped) address[idx]))
  }
  pa <- est(a)
  pb <- est(b)
  m <- merge(pa, pb, by = c("topic", "time"))
  # Rows where the topic holds at least 1% of the text in both halves.
  m <- m[m$prevalence.x >= 0.01 & m$prevalence.y >= 0.01, ]
  ha <- (m$upper.x - m$lower.x) / 2
  hb <- (m$upper.y - m$lower.y) / 2
  mean(abs(m$prevalence.x - m$prevalence.y) <= sqrt(ha^2 + hb^2))
}
half_rows <- expand.grid(smooth = c(FALSE, TRUE), grouped = c(FALSE, TRUE))
half_rows$agree90 <- vapply(seq_len(nrow(half_rows)), function(i) {
  mean(unlist(parallel::mclapply(1:40, agree, smooth = half_rows$smooth[i],
                                 grouped = half_rows$grouped[i],
                                 mc.cores = cores)))
}, numeric(1))
half_rows$form <- ifelse(half_rows$smooth, "smoothed (default bandwidth)",
                         "binned, 10 years")
half_rows$units <- ifelse(half_rows$grouped, "addresses (group =)",
                          "paragraphs")
print(half_rows[, c("form", "units", "agree90")], row.names = FALSE)
say("half splits done at %.0f s", proc.time()[["elapsed"]] - started)

# ---- 3. planted corpus with known prevalence -------------------------------
# 1,500 documents of 40 tokens, stamped uniformly over 1800-2000. Theme 1
# has a known prevalence that rises twice (around 1850 and 1950), themes 2
# and 3 share the rest; each document's topic shares are Dirichlet around
# its year's prevalence (concentration 3, so documents are about few
# themes), words come from the theme's own 30 terms. The truth a row
# estimates is the token-weighted mean prevalence over the documents that it
# weighs (its bin, or its kernel window).
prev_true <- function(t) {
  p1 <- 0.05 + 0.55 * exp(-0.5 * ((t - 1850) / 12)^2) +
    0.55 * exp(-0.5 * ((t - 1950) / 12)^2)
  p2 <- (1 - p1) * plogis((t - 1900) / 20)
  cbind(p1, p2, 1 - p1 - p2)
}
planted <- function(rep) {
  set.seed(1000 + rep)
  n_docs <- 1500
  year <- sample(1800:2000, n_docs, replace = TRUE)
  pi_t <- prev_true(year)
  theta <- t(apply(pi_t, 1, function(p) {
    g <- stats::rgamma(3, 3 * p)
    g / sum(g)
  }))
  vocab <- lapply(1:3, function(j) sprintf("t%dw%02d", j, 1:30))
  docs <- lapply(seq_len(n_docs), function(d) {
    z <- sample(3, 40, replace = TRUE, prob = theta[d, ])
    vapply(z, function(j) sample(vocab[[j]], 1), "")
  })
  chains <- lapply(1:3, function(s) {
    set.seed(rep * 10 + s)
    qm_fit(docs, year, k = 3, n_iter = 150, verbose = FALSE)
  })
  # Topics of the chains in the order of the planted themes.
  own <- vapply(1:3, function(j) {
    which.max(rowSums(chains[[1]]$phi[, vocab[[j]]]))
  }, integer(1))
  cover <- function(tab, weights_of) {
    tab <- as.data.frame(tab)
    theme <- match(tab$topic, own)
    truth <- vapply(seq_len(nrow(tab)), function(i) {
      w <- weights_of(tab[i, ]) * 40
      sum(w * pi_t[, theme[i]]) / sum(w)
    }, numeric(1))
    # The point truth as well, the curve itself at the row's time.
    point <- prev_true(tab$time)[cbind(seq_len(nrow(tab)), theme)]
    data.frame(covered = tab$lower <= truth & truth <= tab$upper,
               width = tab$upper - tab$lower,
               abs_err = abs(tab$prevalence - truth),
               point_err = abs(tab$prevalence - point))
  }
  h <- max(quillmere:::smooth_bandwidth * 200, 1)
  in_bin <- function(r) as.numeric(year >= r$start & year < r$end)
  kern <- function(r) pmax(1 - ((year - r$time) / (3 * h))^2, 0)^3
  out <- list()
  for (lv in c(0.8, 0.9, 0.95)) {
    for (m in c(1, 3)) {
      fs <- if (m == 1) chains[[1]] else chains
      b <- cover(qm_prevalence(fs, by = 10, level = lv), in_bin)
      s <- cover(qm_prevalence(fs, smooth = TRUE, level = lv), kern)
      out[[length(out) + 1]] <- rbind(
        data.frame(form = "binned, 10 years", chains = m, level = lv, b),
        data.frame(form = "smoothed (default)", chains = m, level = lv, s))
    }
  }
  do.call(rbind, out)
}
res <- do.call(rbind, parallel::mclapply(1:20, planted, mc.cores = cores))
cov_tab <- aggregate(cbind(covered, width, abs_err, point_err) ~ form + chains +
                       level, data = res, FUN = mean)
print(cov_tab, digits = 3, row.names = FALSE)
say("planted done at %.0f s", proc.time()[["elapsed"]] - started)

# ---- 4. the money topic, binned and smoothed, one and three chains --------
money <- which.max(fit$phi[, "currency"] * fit$phi[, "silver"])
binned <- as.data.frame(qm_prevalence(fit, by = 5, topics = money))
smooth1 <- as.data.frame(qm_prevalence(fit, smooth = TRUE, topics = money))
smooth3 <- as.data.frame(qm_prevalence(fits, smooth = TRUE, topics = money))
say("money topic %d: %s", money,
    paste(names(sort(fit$phi[money, ], decreasing = TRUE))[1:5],
          collapse = " "))
say("median interval width (points): binned 5 y %.2f, smoothed %.2f, smoothed 3 chains %.2f",
    100 * median(binned$upper - binned$lower),
    100 * median(smooth1$upper - smooth1$lower),
    100 * median(smooth3$upper - smooth3$lower))
# Local maxima of the smoothed curve above a fifth of its maximum.
peaks <- function(d) {
  p <- d$prevalence
  i <- which(diff(sign(diff(p))) == -2) + 1
  i <- i[p[i] > 0.2 * max(p)]
  sprintf("%.0f (%.1f%%)", d$time[i], 100 * p[i])
}
say("smoothed peaks, one chain: %s", paste(peaks(smooth1), collapse = ", "))
say("smoothed peaks, three chains: %s", paste(peaks(smooth3), collapse = ", "))
grDevices::png(file.path("bench", "prevalence", "prevalence-money.png"), width = 640,
               height = 480, res = 64)
graphics::par(mfrow = c(2, 1), mar = c(3, 4, 2, 1))
band <- function(d, col) {
  graphics::polygon(c(d$time, rev(d$time)), 100 * c(d$lower, rev(d$upper)),
                    col = col, border = NA)
}
plot(smooth1$time, 100 * smooth1$prevalence, type = "n", xlab = "",
     ylab = "share of tokens (%)",
     ylim = c(0, 100 * max(binned$upper, smooth1$upper)),
     main = "The money topic, one chain: 5-year bins (grey) and smoothed (blue)")
band(smooth1, "#4682B455")
graphics::segments(binned$start, 100 * binned$prevalence, binned$end,
                   100 * binned$prevalence, col = "grey30", lwd = 2)
graphics::segments(binned$time, 100 * binned$lower, binned$time,
                   100 * binned$upper, col = "grey50")
graphics::lines(smooth1$time, 100 * smooth1$prevalence, col = "steelblue",
                lwd = 2)
plot(smooth3$time, 100 * smooth3$prevalence, type = "n", xlab = "",
     ylab = "share of tokens (%)", ylim = c(0, 100 * max(smooth3$upper)),
     main = "Smoothed, three chains (band: documents and chains)")
band(smooth3, "#4682B455")
graphics::lines(smooth3$time, 100 * smooth3$prevalence, col = "steelblue",
                lwd = 2)
graphics::lines(smooth1$time, 100 * smooth1$prevalence, col = "grey30",
                lty = 2)
invisible(grDevices::dev.off())

# Time of the calls on this corpus.
tm <- function(f) {
  median(vapply(1:5, function(i) system.time(f())[["elapsed"]], 1))
}
say("seconds (median of 5): binned %.3f, smoothed %.3f, smoothed 3 chains %.3f",
    tm(function() qm_prevalence(fit)),
    tm(function() qm_prevalence(fit, smooth = TRUE)),
    tm(function() qm_prevalence(fits, smooth = TRUE)))
say("total %.0f s", proc.time()[["elapsed"]] - started)
