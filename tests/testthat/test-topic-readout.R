test_that("an aligned chain's read-out of the proportions follows its topics", {
  p <- planted_corpus(n_docs = 60)
  set.seed(3)
  m <- suppressWarnings(qm_fit(p$docs, p$year, k = 3, n_iter = 10,
                               verbose = FALSE))
  m$dating$readout <- list(coef = c(0.5, 1, 2, 3), center = c(-1, -2, -3),
                           sd = 0.1, weight = 1)
  chains <- list(chains = list(m), alignment = cbind(c(3L, 1L, 2L)))
  a <- quillmere:::aligned_chain(chains, 1)
  expect_identical(a$dating$readout$coef, c(0.5, 3, 1, 2))
  expect_identical(a$dating$readout$center, c(-3, -1, -2))
  # The proportions read out the same date before and after.
  theta <- m$theta[1:4, ]
  expect_equal(quillmere:::readout_predict(a$dating$readout,
                                           theta[, c(3, 1, 2)]),
               quillmere:::readout_predict(m$dating$readout, theta))
})
