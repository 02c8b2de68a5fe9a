test_that("the recalibration map places PITs where expected, within [0, 1]", {
  # The i-th smallest of n PITs has expectation i / (n + 1); placed there,
  # a map taken as (i - 1/2) / n would narrow the tails for nothing.
  map_of <- function(pit, unit_rows, parts = NULL) {
    units <- list(unit_rows = unit_rows, parts = parts,
                  lengths = rep(100, length(pit)),
                  weight = rep(1, length(pit)))
    quillmere:::pit_quantiles(pit, units)$quantiles
  }
  probs <- seq(0.01, 0.99, by = 0.01)
  expect_equal(map_of(sample(probs), seq_along(probs))[, 1], probs)
  # Units and parts apart, each of its own size.
  pit <- c((1:49) / 50, (1:79) / 80)
  q <- map_of(pit, 1:49, parts = list())
  expect_equal(q[probs >= 0.02 & probs <= 0.98, 2],
               probs[probs >= 0.02 & probs <= 0.98])
  expect_equal(q[probs >= 1 / 80 & probs <= 79 / 80, 1],
               probs[probs >= 1 / 80 & probs <= 79 / 80])
  # Truths at the top of the span: a PIT of 1 up to rounding, never more
  # (the map, and the model's validation, would take it).
  set.seed(1)
  lp <- matrix(stats::rnorm(200 * 16, sd = 3), 200)
  top <- quillmere:::held_out_pit(lp, rep(16L, 200), rep(1, 200), 0, 1 / 16)
  expect_true(all(top <= 1))
  expect_equal(top, rep(1, 200))
})

test_that("intervals recalibrated by position hold at the ends of the span", {
  # Posteriors whose centres are pulled to the middle (slope 0.4 on the
  # truth), as dated corpora show: one map for all widens every interval
  # alike and misses at the ends; no pull, and the bands leave the map be.
  centre <- quillmere:::cell_centres(0, 64)
  draw <- function(n, seed, slope) {
    set.seed(seed)
    truth <- stats::runif(n, 0.02, 0.98)
    est <- 0.5 + slope * (truth - 0.5) + stats::rnorm(n, sd = 0.05)
    list(truth = truth, lp = -outer(est, centre, "-")^2 / (2 * 0.08^2))
  }
  dated <- function(d, recal) {
    s <- quillmere:::posterior_summary(
      quillmere:::cell_probabilities(d$lp), centre, 1 / 64, 0.9,
      list(recal), rep(100, length(d$truth)))
    inside <- d$truth >= s$lower & d$truth <= s$upper
    c(all = mean(inside), first = mean(inside[d$truth < 0.2]),
      last = mean(inside[d$truth > 0.8]),
      mae = mean(abs(s$median - d$truth)))
  }
  for (slope in c(0.4, 1)) {
    cal <- draw(400, 1, slope)
    units <- list(time = cal$truth, unit_rows = 1:400,
                  lengths = rep(100, 400))
    recal <- quillmere:::recalibration_of(
      cal$lp, quillmere:::time_cell(cal$truth, 0, 64), units, 0, 1 / 64)
    expect_true(quillmere:::recalibration_ok(recal))
    expect_equal(ncol(recal$bands$quantiles), 5)
    one_map <- recal
    one_map$bands <- NULL
    test <- draw(2000, 2, slope)
    banded <- dated(test, recal)
    single <- dated(test, one_map)
    expect_gt(banded[["all"]], 0.85)
    expect_lt(banded[["all"]], 0.95)
    if (slope < 1) {
      expect_gt(min(banded[c("first", "last")]), 0.75)
      expect_lt(single[["first"]], 0.7)
      expect_lt(banded[["mae"]], 0.7 * single[["mae"]])
    } else {
      expect_gt(min(banded[c("first", "last")]), 0.8)
      expect_lt(abs(banded[["mae"]] - single[["mae"]]), 0.005)
    }
  }
  # Too few units for two bands of 40: the one map alone.
  expect_null(quillmere:::position_bands(runif(79), runif(79), recal,
                                         rep(100, 79)))
})
