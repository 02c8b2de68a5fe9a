test_that("the units a set of chains is scored on are every tenth whole unit", {
  model <- list(documents = paste0("d", 1:60),
                doc_lengths = rep(c(5L, 0L, 3L), 20))
  cases <- list(
    # Documents alone: the empty ones are not units.
    list(group = NULL, n = 4L, first = 7L),
    # Groups of three documents are held out whole.
    list(group = rep(1:20, each = 3), n = 2L, first = 13:15),
    # Fewer than 20 units: nothing to score on.
    list(group = rep(1:15, each = 4), n = 0L, first = NULL))
  for (case in cases) {
    units <- choice_units(model, case$group)
    expect_length(units, case$n)
    if (case$n > 0) expect_identical(units[[1]], case$first)
  }
  expect_identical(chosen_chain(c(NA_real_, NA_real_)), 1L)
  expect_identical(chosen_chain(c(12, 9, 11)), 2L)
  # The consensus only when it scores below every chain.
  kinds <- list(list(c(12, 9, 11, 8), "consensus"),
                list(c(12, 9, 11, 10), "chain"),
                list(c(12, NA, 11, 10), "consensus"),
                list(c(12, 9, 11, NA), "chain"),
                list(c(NA, NA, NA, 1), "chain"))
  for (case in kinds) {
    expect_identical(set_model_kind(case[[1]]), case[[2]])
  }
})
