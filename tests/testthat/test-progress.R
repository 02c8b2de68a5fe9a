test_that("the time left counts the dating calibration after the chain", {
  old <- options(quillmere.progress = TRUE, quillmere.progress_after = 0,
                 quillmere.progress_every = 0, cli.dynamic = FALSE)
  on.exit(options(old))
  clock <- 0
  p <- progress_start(0L, 100L, FALSE, FALSE, tail = 300,
                      now = function() clock)
  # 0.1 s a sweep: 50 sweeps of the chain and 300 of calibration left.
  clock <- 5
  expect_message(progress_update(p, 50L),
                 "^quillmere: sweep 50 / 100, 5s elapsed, about 35s left")
  clock <- 10
  expect_message(progress_update(p, 100L), "about 30s left")
  expect_message(progress_phase(p, "calibrating the dating"),
                 "^quillmere: calibrating the dating, 10s elapsed, about 30s left")
  clock <- 20
  expect_message(progress_advance(100),
                 "calibrating the dating, 20s elapsed, about 20s left")
  progress_end(p)
  # Without a running display (qm_calibrate_dating() alone) nothing shows.
  expect_silent(progress_advance(100))
})

test_that("the bar of a terminal covers the chain and the calibration", {
  skip_if_not_installed("cli")
  old <- options(quillmere.progress = TRUE, quillmere.progress_after = 0,
                 cli.dynamic = TRUE, cli.progress_show_after = 0)
  on.exit(options(old))
  clock <- 0
  out <- capture.output(type = "message", {
    p <- progress_start(0L, 100L, TRUE, FALSE, tail = 300,
                        now = function() clock)
    clock <- 5
    progress_update(p, 50L)
    progress_phase(p, "calibrating the dating")
    progress_advance(150)
    progress_end(p)
  })
  out <- paste(out, collapse = "\n")
  expect_match(out, "sweep 50 of at most 100")
  expect_match(out, "calibrating the dating")
  expect_null(p$bar)
})
