# Count tables with more than 2^31 entries, where a flat position k + d * K
# or k + w * K computed in 32 bits would wrap. Each case places a few tokens
# in the far end of such a table and compares the counts there with the same
# draws made on a small table. They need about 9 GB of memory and a few
# minutes, so they run only when QUILLMERE_BIG_TESTS=1.

skip_unless_big <- function() {
  skip_if_not(identical(Sys.getenv("QUILLMERE_BIG_TESTS"), "1"),
              "set QUILLMERE_BIG_TESTS=1 to run the tests of huge tables")
}

# Offsets for D documents where only the first and the last own tokens.
first_and_last <- function(D, n_first, n_last) {
  as.integer(c(0, rep(n_first, D - 1), n_first + n_last))
}

test_that("word columns past 2^31 entries hold exactly their counts", {
  skip_unless_big()
  K <- 2L
  V <- as.integer(2^30 + 8)
  expect_gt(as.double(K) * V, 2^31)
  offsets <- c(0L, 4L, 7L)
  times <- c(0.3, 0.7)
  # The same draws with the words moved to the first columns: the weights
  # depend on each word's counts only, not on where its column lies.
  high <- c(V - 1L, V - 1L, V - 2L, V - 1L, V - 2L, V - 1L, V - 2L)
  low <- high - (V - 2L)
  run <- function(words) {
    set.seed(8)
    gibbs(words, offsets, times, K = K, V = V, alpha = 0.5, beta = 0.1,
          n_iter = 3L)
  }
  small <- run(low)
  small_cols <- small$nkw[, 1:2]
  small$nkw <- NULL
  gc()
  big <- run(high)
  expect_identical(dim(big$nkw), c(K, V))
  expect_identical(big$nkw[, c(V - 1L, V)], small_cols)
  expect_identical(sum(big$nkw), length(high))
  expect_identical(big[c("ndk", "nk", "psi")], small[c("ndk", "nk", "psi")])
})

test_that("fold-in document columns past 2^31 entries hold their counts", {
  skip_unless_big()
  K <- as.integer(2^21)
  D <- 1025L
  expect_gt(as.double(K) * D, 2^31)
  set.seed(3)
  phi <- matrix(stats::runif(K), K, 1)
  psi <- matrix(2, K, 2)
  # Without time stamps every time factor is 1, and empty documents make no
  # draw, so the two-document call makes the same draws.
  run <- function(D) {
    set.seed(9)
    foldin(integer(7), first_and_last(D, 3, 4), rep(NA_real_, D), phi = phi,
           psi = psi, n_iter = 2L)
  }
  small <- run(2L)
  big <- run(D)
  expect_identical(dim(big), c(K, D))
  expect_identical(big[, c(1L, D)], small)
  expect_identical(sum(big), 7L)
})

test_that("training document columns past 2^31 entries hold their counts", {
  skip_unless_big()
  K <- as.integer(2^21)
  D <- 1025L
  expect_gt(as.double(K) * D, 2^31)
  # Empty documents make no draw and add only zeros to the Beta fit.
  run <- function(D) {
    set.seed(10)
    gibbs(integer(7), first_and_last(D, 3, 4), c(0.2, rep(0.5, D - 2), 0.8),
          K = K, V = 1L, n_iter = 1L)
  }
  small <- run(2L)
  big <- run(D)
  expect_identical(dim(big$ndk), c(K, D))
  expect_identical(big$ndk[, c(1L, D)], small$ndk)
  expect_identical(sum(big$ndk), 7L)
  expect_identical(big[c("nkw", "nk", "psi")], small[c("nkw", "nk", "psi")])
})
