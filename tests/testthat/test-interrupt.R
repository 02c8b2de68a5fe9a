test_that("an interrupt during training reaches R as an interrupt", {
  skip_if_no_signals()
  big <- long_corpus()
  res <- run_interrupted(
    quillmere:::qm_gibbs_cpp(big$words, big$offsets, big$times,
                             rep(1, length(big$times)), 50L, big$V, 0.1,
                             0.01, 100000L, FALSE)
  )
  expect_identical(res$outcome, "interrupt")
  expect_lt(res$seconds, 60)
})

test_that("an interrupt during fold-in reaches R as an interrupt", {
  skip_if_no_signals()
  big <- long_corpus()
  K <- 50L
  phi <- matrix(stats::runif(K * big$V), K)
  psi <- matrix(2, K, 2)
  res <- run_interrupted(
    quillmere:::qm_foldin_cpp(big$words, big$offsets, big$times,
                              rep(1, length(big$times)), phi, psi, 0.1,
                              100000L)
  )
  expect_identical(res$outcome, "interrupt")
  expect_lt(res$seconds, 60)
})
