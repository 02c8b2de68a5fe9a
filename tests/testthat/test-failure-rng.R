# A call that fails must hand R's generator back as the draws left it: where
# it was for a failure before the first draw, advanced by exactly the draws
# made for a failure after them. Otherwise set.seed() no longer reproduces
# the runs that follow.

# Number of whole sweeps k for which `state` is R's generator after
# T * (1 + k) draws from `seed`, or NA if it is none of them up to `max_sweeps`.
sweeps_behind <- function(state, seed, T, max_sweeps) {
  set.seed(seed)
  stats::runif(T)
  for (k in 0:max_sweeps) {
    if (identical(.Random.seed, state)) return(k)
    stats::runif(T)
  }
  NA_integer_
}

test_that("an interrupt leaves the generator advanced by the draws made", {
  skip_if_no_signals()
  big <- long_corpus(D = 400, len = 50, V = 200)
  T <- length(big$words)
  K <- 50L
  n_iter <- 100000L
  phi <- matrix(stats::runif(K * big$V), K)
  psi <- matrix(2, K, 2)
  runs <- list(
    training = function() run_on(gibbs, big, K = K, V = big$V, n_iter = n_iter),
    traced_training = function() {
      run_on(train, big, K = K, V = big$V, n_iter = n_iter, trace_every = 1L)
    },
    fold_in = function() {
      run_on(foldin, big, phi = phi, psi = psi, n_iter = n_iter)
    }
  )
  for (name in names(runs)) {
    set.seed(99)
    interrupt_later(1)
    outcome <- tryCatch({
      runs[[name]]()
      "finished"
    }, interrupt = function(e) "interrupt")
    after <- .Random.seed
    expect_identical(outcome, "interrupt", label = name)
    # The interrupt is noticed only after a sweep's draws, so at least one.
    sweeps <- sweeps_behind(after, 99, T, n_iter)
    expect_true(isTRUE(sweeps >= 1L),
                label = paste(name, "draws are those of whole sweeps"))
  }
})

# Caps R's vector heap a little above what is in use, so that the tables
# below cannot be allocated on any machine, whatever its memory.
with_small_heap <- function(expr) {
  old <- mem.maxVSize()
  on.exit(mem.maxVSize(old))
  mem.maxVSize(gc()[2L, 2L] + 512)
  expr
}

test_that("a table R cannot allocate is an R error that keeps the generator", {
  skip_if_not(exists("mem.maxVSize", baseenv()), "needs mem.maxVSize()")
  toy <- toy_corpus(D = 3, len = 4, V = 10)
  T <- length(toy$words)
  # R raises its allocation error by a long jump, which must unwind through
  # the routine instead of skipping the generator's hand-back. Each call
  # asks for a 40 GB count table.
  huge_training <- function() {
    gibbs(toy$words, toy$offsets, toy$times, K = 100000L, V = 100000L,
          n_iter = 1L)
  }
  huge_foldin <- function() {
    D <- 100000L
    foldin(integer(), integer(D + 1), rep(0.5, D), phi = matrix(0, 100000L, 0),
           psi = matrix(1, 100000L, 2), n_iter = 1L)
  }
  huge_foldin_mean <- function() {
    D <- 100000L
    foldin_mean(integer(), integer(D + 1), rep(0.5, D),
                phi = matrix(0, 100000L, 0), psi = matrix(1, 100000L, 2),
                n_iter = 1L, burnin = 0L)
  }
  # A trace row for each of 2^31 - 2 sweeps: 80 GB.
  huge_trace <- function() {
    train(toy$words, toy$offsets, toy$times, K = 3L, V = toy$V,
          n_iter = .Machine$integer.max - 1L, trace_every = 1L)
  }
  for (huge in list(huge_training, huge_foldin, huge_foldin_mean,
                    huge_trace)) {
    set.seed(5)
    before <- .Random.seed
    expect_error(with_small_heap(huge()), "memory", class = "error")
    expect_identical(.Random.seed, before)

    set.seed(6)
    first <- gibbs(toy$words, toy$offsets, toy$times, K = 3L, V = toy$V,
                   n_iter = 2L)
    expect_identical(.Random.seed, seed_after(6, T * 3))
    set.seed(6)
    expect_identical(gibbs(toy$words, toy$offsets, toy$times, K = 3L,
                           V = toy$V, n_iter = 2L), first)
  }
})

test_that("an R error or warning raised during the sweeps keeps the draws", {
  toy <- toy_corpus(D = 3, len = 4, V = 10)
  T <- length(toy$words)

  # A console that fails on the first progress line: the variable its text
  # connection writes each line into refuses the line.
  failing_console <- function(expr) {
    failing <- TRUE
    con <- textConnection("out", "w", local = TRUE)
    rm("out", envir = environment())
    makeActiveBinding("out", function(value) {
      if (failing) stop("the console is gone")
    }, environment())
    sink(con)
    on.exit({
      failing <- FALSE
      sink()
      close(con)
    })
    expr
  }
  set.seed(12)
  expect_error(
    failing_console(gibbs(toy$words, toy$offsets, toy$times, K = 3L,
                          V = toy$V, n_iter = 60L, verbose = TRUE)),
    "the console is gone"
  )
  # The first line, after sweep 50, failed.
  expect_identical(.Random.seed, seed_after(12, 51 * T))

  # Shapes this large make R's Beta function warn. A handler that exits on
  # the warning ends the call at the first time factors, after the initial
  # assignment; so does a warning turned into an error.
  phi <- matrix(0.5, 2L, toy$V)
  psi <- matrix(1e307, 2L, 2L)
  extreme_foldin <- function() {
    foldin(toy$words, toy$offsets, toy$times, phi = phi, psi = psi,
           n_iter = 2L)
  }
  set.seed(13)
  caught <- tryCatch(extreme_foldin(), warning = function(w) w)
  expect_s3_class(caught, "warning")
  expect_identical(.Random.seed, seed_after(13, T))

  set.seed(13)
  op <- options(warn = 2)
  expect_error(extreme_foldin(), "underflow")
  options(op)
  expect_identical(.Random.seed, seed_after(13, T))

  # Left alone, the warnings do not stop the call.
  set.seed(13)
  res <- suppressWarnings(extreme_foldin())
  expect_identical(colSums(res), c(4, 4, 4))
  expect_identical(.Random.seed, seed_after(13, 3 * T))
})
