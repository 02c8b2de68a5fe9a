test_that("an interrupt during training reaches R as an interrupt", {
  skip_if_no_signals()
  big <- long_corpus()
  for (routine in list(gibbs, train)) {
    res <- run_interrupted(
      run_on(routine, big, K = 50L, V = big$V, n_iter = 100000L)
    )
    expect_identical(res$outcome, "interrupt")
    expect_lt(res$seconds, 60)
  }
})

test_that("an interrupt stops a threaded chain, whose threads are then let go", {
  skip_if_no_signals()
  big <- long_corpus()
  res <- run_interrupted(
    run_on(train, big, K = 50L, V = big$V, n_iter = 100000L,
           settings = list(threads = 3L))
  )
  expect_identical(res$outcome, "interrupt")
  expect_lt(res$seconds, 60)
  # Another threaded chain runs after it.
  out <- run_on(train, toy_corpus(), K = 3L, V = 12L, n_iter = 2L,
                settings = list(threads = 3L))
  expect_identical(sum(out$nk), 48L)
})

test_that("an interrupt during fold-in reaches R as an interrupt", {
  skip_if_no_signals()
  big <- long_corpus()
  K <- 50L
  phi <- matrix(stats::runif(K * big$V), K)
  psi <- matrix(2, K, 2)
  res <- run_interrupted(
    run_on(foldin, big, phi = phi, psi = psi, n_iter = 100000L)
  )
  expect_identical(res$outcome, "interrupt")
  expect_lt(res$seconds, 60)
})
