test_that("a time falls in the cell around it, the span's ends in its end cells", {
  lo <- 0.05
  n_grid <- 16
  centre <- quillmere:::cell_centres(lo, n_grid)
  width <- quillmere:::cell_width(lo, n_grid)
  # Inside the span, at both its ends, and beyond them (times of new
  # documents may fall outside the training span).
  time <- c(0, lo / 2, seq(lo, 1 - lo, length.out = 97), 1 - lo / 2, 1)
  cell <- quillmere:::time_cell(time, lo, n_grid)
  expect_identical(range(cell), c(1, n_grid))
  inside <- time >= lo & time < 1 - lo
  expect_true(all(abs(time[inside] - centre[cell[inside]]) <=
                    width / 2 * (1 + 1e-12)))
  expect_identical(cell[time <= lo], rep(1, 3))
  expect_identical(cell[time >= 1 - lo], rep(n_grid, 3))
})
