# Calls of `fn` with `base`'s arguments changed by each case's `change`,
# each refused with the case's message before the generator moves.
expect_refused_before_draws <- function(fn, base, cases) {
  for (case in cases) {
    args <- utils::modifyList(base, case$change)
    set.seed(21)
    before <- .Random.seed
    expect_error(do.call(fn, args), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
}
