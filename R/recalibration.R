# The recalibration of dating's intervals: where the held-out units' true
# times fall in their predictive distributions, and the map through which
# qm_predict_time() reads its median and interval.

# Where the units' true times fall in their held-out predictive
# distributions (the PIT: probability below the truth, interpolated within
# its cell). Kept within [0, 1]: the sums can pass 1 by a rounding error,
# and the map takes the largest PIT itself where units are few.
held_out_pit <- function(lp, truth, time, lo, width) {
  p <- cell_probabilities(lp)
  before <- rowSums(p * (col(p) < truth))
  frac <- pmin(pmax((time - lo) / width - (truth - 1), 0), 1)
  pmin(before + frac * p[cbind(seq_along(truth), truth)], 1)
}

# Quantile recalibration: the quantiles of the held-out PITs at
# the probabilities of `recalibration_probs`, through which dating maps the
# probabilities of its intervals and median so that they hold their
# nominal shares of the units. Where units are cut into parts, the whole
# units and the parts have a map each, at their median lengths, and a
# document's map is interpolated on the log of its length between them:
# one map for both widened the units' intervals for the sake of the
# parts'. Texts joined from a stamp's documents give the long end's map in
# the same way. NULL for fewer than 40 units or parts.
pit_quantiles <- function(pit, units, long_pit = NULL) {
  rows <- list(units$unit_rows)
  if (!is.null(units$parts)) {
    rows <- list(setdiff(seq_along(pit), units$unit_rows), units$unit_rows)
  }
  if (min(lengths(rows)) < 40) return(NULL)
  # The i-th smallest of n PITs sits at i / (n + 1): a new unit's PIT falls
  # below it with that probability. At (i - 1/2) / n, as before, the tails
  # came out too narrow for few units (90% intervals expected to cover
  # 0.879 of new units with 40, 0.887 with 68; bench/CLAIMS.md, DAT-06).
  map <- function(p) {
    n <- length(p)
    stats::approx(seq_len(n) / (n + 1), sort(p), xout = recalibration_probs,
                  rule = 2, ties = "ordered")$y
  }
  quantiles <- vapply(rows, function(r) map(pit[r]), recalibration_probs)
  at <- vapply(rows, function(r) stats::median(units$lengths[r]), 0)
  # Texts joined from a stamp's documents: the long end's map.
  if (!is.null(long_pit) && length(rows) == 1) {
    long_at <- stats::median(units$long$lengths)
    if (long_at > at) {
      quantiles <- cbind(quantiles, map(long_pit))
      at <- c(at, long_at)
    }
  }
  list(lengths = at, quantiles = quantiles)
}
recalibration_probs <- seq(0.01, 0.99, by = 0.01)

# Where in the span the estimate falls says how far its interval is off:
# dates are pulled to the middle, so units placed near an end have true
# times further out than their PITs under the one map say, and intervals
# that held 0.9 overall held 0.4-0.8 of the units in the first or the last
# fifth (bench/time-model/dating-summary.out). The rows are cut into up to
# five bands of equal size by their uncalibrated median
# (`position`, on (0, 1)); within each, the quantiles of their PITs after
# the map of `recal` are taken, shrunk towards no change by `prior_rows`
# rows' worth, so that a band of few rows keeps the overall map. NULL
# without a map or for fewer than two bands of 40 rows.
position_bands <- function(pit, position, recal, lengths, weight = NULL,
                           prior_rows = 20) {
  n <- length(pit)
  n_bands <- min(5L, n %/% 40L)
  if (is.null(recal) || n_bands < 2) return(NULL)
  # Each row's PIT through its own map: the share of rows the mapped
  # probabilities say lie below it.
  grid <- c(0, recalibration_probs, 1)
  mapped <- recalibrate(grid, recal, lengths)
  u <- vapply(seq_len(n), function(i) {
    stats::approx(mapped[i, ], grid, xout = pit[i], ties = "ordered")$y
  }, 0)
  ord <- order(position)
  band <- integer(n)
  band[ord] <- ceiling(seq_len(n) * n_bands / n)
  band_map <- function(b, w) {
    mine <- band == b
    o <- order(u[mine])
    v <- u[mine][o]
    w <- w[mine][o]
    k <- length(v)
    # The i-th smallest at its weighted rank, i / (k + 1) for equal weights.
    at <- cumsum(w) / (sum(w) + mean(w))
    q <- stats::approx(at, v, xout = recalibration_probs,
                       rule = 2, ties = "ordered")$y
    (k * q + prior_rows * recalibration_probs) / (k + prior_rows)
  }
  p <- recalibration_probs
  quantiles <- vapply(seq_len(n_bands), function(b) {
    q <- band_map(b, rep(1, n))
    if (is.null(weight)) return(q)
    # The rows weighted by their true times (see span_weights()) widen the
    # outer tails only, fully beyond 5% and 95%, not at all within the
    # central half: the median and the 50% interval stay the band's own.
    qw <- ifelse(p < 0.5, pmin(q, band_map(b, weight)),
                 pmax(q, band_map(b, weight)))
    s <- pmin(pmax((abs(p - 0.5) - 0.25) / 0.2, 0), 1)
    cummax(q + s * (qw - q))
  }, p)
  at <- vapply(seq_len(n_bands), function(b) {
    stats::median(position[band == b])
  }, 0)
  list(at = at, quantiles = quantiles,
       longest = stats::quantile(lengths, 0.9, names = FALSE))
}

# How much of the bands' correction a document of each length takes: all
# of it up to the length of nine units in ten of those the bands were
# learned on, none from four times that; between, on the log of the
# length. Learned on short documents, the bands widened the intervals of
# long texts (whose own map is the recalibration's long end) for nothing.
band_share <- function(bands, lengths) {
  if (is.null(bands$longest)) return(rep(1, length(lengths)))
  x <- log(pmax(as.double(lengths), 1) / bands$longest) / log(4)
  1 - pmin(pmax(x, 0), 1)
}

# Probabilities of the predictive mapped through a recalibration, for
# documents of the given lengths whose uncalibrated medians fall at
# `position` (on (0, 1); the bands of position_bands() are read only with
# it): documents x probabilities.
recalibrate <- function(prob, recal, lengths, position = NULL) {
  n <- length(lengths)
  if (is.null(recal)) return(matrix(prob, n, length(prob), byrow = TRUE))
  if (!is.null(recal$bands) && !is.null(position)) {
    v <- band_share(recal$bands, lengths)
    prob <- v * band_probabilities(prob, recal$bands, position) +
      (1 - v) * matrix(prob, n, length(prob), byrow = TRUE)
  } else {
    prob <- matrix(prob, n, length(prob), byrow = TRUE)
  }
  mapped <- apply(recal$quantiles, 2, function(q) {
    stats::approx(c(0, recalibration_probs, 1), c(0, q, 1), xout = prob,
                  ties = "ordered")$y
  })
  mapped <- matrix(mapped, nrow = length(prob))
  if (ncol(mapped) == 1) return(matrix(mapped[, 1], n, ncol(prob)))
  ref <- log(recal$lengths)
  at <- (log(pmax(lengths, 1)) - ref[1]) / (ref[2] - ref[1])
  at <- pmin(pmax(at, 0), 1)
  (1 - at) * matrix(mapped[, 1], n) + at * matrix(mapped[, 2], n)
}

# The probabilities `prob` through the band maps at each position,
# interpolated linearly between the bands' centres and held beyond the
# first and the last, after the tail towards the nearer end of the span is
# stretched (see stretch_tails()): documents x probabilities.
band_probabilities <- function(prob, bands, position) {
  at <- bands$at
  n <- length(position)
  prob <- matrix(prob, n, length(prob), byrow = TRUE)
  if (!is.null(bands$stretch) && any(bands$stretch > 0)) {
    # Pulled to the middle, an estimate's truth lies further towards the
    # end it is nearer: that tail widens, in full from the outer bands.
    mid <- at[ceiling(length(at) / 2)]
    up <- pmin(pmax((position - mid) / (at[length(at)] - mid), 0), 1)
    down <- pmin(pmax((mid - position) / (mid - at[1]), 0), 1)
    up[!is.finite(up)] <- 0
    down[!is.finite(down)] <- 0
    side <- ifelse(prob > 0.5, bands$stretch[2] * up,
                   bands$stretch[1] * down)
    prob[] <- stretch_tails(as.vector(prob), as.vector(side))
  }
  per_band <- apply(bands$quantiles, 2, function(q) {
    stats::approx(c(0, recalibration_probs, 1), c(0, q, 1),
                  xout = as.vector(prob), ties = "ordered")$y
  })
  per_band <- matrix(per_band, nrow = length(prob))
  j <- findInterval(position, at, all.inside = TRUE)
  w <- pmin(pmax((position - at[j]) / (at[j + 1] - at[j]), 0), 1)
  w[!is.finite(w)] <- 0
  row <- rep(seq_len(n), ncol(prob))
  lower <- per_band[cbind(seq_along(prob), j[row])]
  upper <- per_band[cbind(seq_along(prob), j[row] + 1)]
  matrix((1 - w[row]) * lower + w[row] * upper, n)
}

# Probabilities moved further into the tails by `stretch` (one for all or
# one per probability) on the logit scale, fully beyond 5% and 95% and not
# within the central half. Monotone in the probability, so an interval
# only widens.
stretch_tails <- function(prob, stretch) {
  stretch <- rep_len(stretch, length(prob))
  s <- pmin(pmax((abs(prob - 0.5) - 0.25) / 0.2, 0), 1)
  inner <- prob > 0 & prob < 1 & stretch > 0
  x <- stats::qlogis(prob[inner]) * (1 + stretch[inner] * s[inner])
  prob[inner] <- stats::plogis(x)
  prob
}
# The least stretches of the bands' lower and upper tails under which the
# 90% intervals of the units (rows of log posteriors `lp`, true times
# `time`) hold at least 0.9 of those in the first and in the last fifth
# of the span (where ten or more), while holding at most 0.95 of all: the
# end that holds fewer is stretched by a fifth at a time, up to 4. Pulled
# to the middle, the units at the ends fall out of intervals that hold the
# rest; their fifth is not known when a new text is dated, so the tail
# towards the nearer end widens instead (see band_probabilities()).
choose_stretch <- function(lp, time, lengths, recal, lo) {
  n_grid <- ncol(lp)
  p <- cell_probabilities(lp)
  centre <- cell_centres(lo, n_grid)
  width <- cell_width(lo, n_grid)
  fifth <- pmin(pmax(floor((time - lo) / (1 - 2 * lo) * 5), 0), 4)
  ends <- list(fifth == 0, fifth == 4)
  counted <- vapply(ends, sum, 0) >= 10
  held <- function(stretch) {
    recal$bands$stretch <- stretch
    s <- posterior_summary(p, centre, width, 0.9, list(recal), lengths)
    inside <- time >= s$lower - width / 2 & time <= s$upper + width / 2
    list(all = mean(inside),
         ends = vapply(ends, function(e) if (any(e)) mean(inside[e]) else 1, 0))
  }
  stretch <- c(0, 0)
  now <- held(stretch)
  repeat {
    short <- counted & now$ends < 0.9 & stretch < 4
    if (!any(short)) break
    side <- which(short)[which.min(now$ends[short])]
    trial <- stretch
    trial[side] <- trial[side] + 0.2
    next_held <- held(trial)
    if (next_held$all > 0.95) break
    stretch <- trial
    now <- next_held
  }
  stretch
}
