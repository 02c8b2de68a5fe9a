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

# Probabilities of the predictive mapped through a recalibration, for
# documents of the given lengths: documents x probabilities.
recalibrate <- function(prob, recal, lengths) {
  n <- length(lengths)
  if (is.null(recal)) return(matrix(prob, n, length(prob), byrow = TRUE))
  mapped <- apply(recal$quantiles, 2, function(q) {
    stats::approx(c(0, recalibration_probs, 1), c(0, q, 1), xout = prob,
                  ties = "ordered")$y
  })
  mapped <- matrix(mapped, nrow = length(prob))
  if (ncol(mapped) == 1) return(matrix(mapped[, 1], n, length(prob),
                                       byrow = TRUE))
  ref <- log(recal$lengths)
  at <- (log(pmax(lengths, 1)) - ref[1]) / (ref[2] - ref[1])
  at <- pmin(pmax(at, 0), 1)
  outer(1 - at, mapped[, 1]) + outer(at, mapped[, 2])
}
