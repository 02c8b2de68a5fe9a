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
