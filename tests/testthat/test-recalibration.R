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
