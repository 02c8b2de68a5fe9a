test_that("with_seed() leaves the caller's generator, kind and state, as it was", {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]), add = TRUE)
  cases <- list(
    default = function() set.seed(1),
    lecuyer = function() set.seed(2, kind = "L'Ecuyer-CMRG"),
    # Before any draw of the session there is no state to put back.
    unseeded = function() rm(".Random.seed", envir = globalenv())
  )
  for (name in names(cases)) {
    cases[[name]]()
    kind <- RNGkind()
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    inside <- quillmere:::with_seed(7, stats::runif(2))
    expect_identical(RNGkind(), kind, label = name)
    expect_identical(get0(".Random.seed", envir = globalenv(),
                          inherits = FALSE), seed, label = name)
    # The seed of its own gives the same draws whatever the caller's kind.
    set.seed(7, kind = "Mersenne-Twister", normal.kind = "Inversion",
             sample.kind = "Rejection")
    expect_identical(inside, stats::runif(2), label = name)
  }
})
