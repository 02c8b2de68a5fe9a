# A cluster plan of R processes started as separate hosts are (here on
# localhost, with this session's library, where real hosts would have the
# package installed): chains and search cells give what they give in this
# session, and what a worker cannot finish comes back to the caller.
test_that("chains and search cells run on a cluster of separate R processes", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("parallelly")
  skip_if_not_installed("clue")
  set.seed(3)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 40, doc_len = 10,
                           n_terms = 4)
  chains <- function() {
    set.seed(8)
    quiet(without_calibration(qm_fit(corpus$docs, corpus$year, k = 2,
                                     n_iter = 8, verbose = FALSE,
                                     chains = 2)))
  }
  search <- function() {
    s <- quiet(qm_search(corpus$docs, corpus$year, k = 2:3, seeds = 1,
                         holdout = 0.25, n_iter = 8, foldin_iter = 5))
    as.data.frame(s)[setdiff(names(s), "seconds")]
  }
  local_sequential_plan()
  here <- list(chains = chains(), search = search())
  cl <- parallelly::makeClusterPSOCK(c("localhost", "localhost"),
                                     rscript_libs = .libPaths(),
                                     verbose = FALSE)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan(future::cluster, workers = cl)
  expect_identical(future::nbrOfWorkers(), 2L)
  there <- list(chains = chains(), search = search())
  for (i in 1:2) {
    expect_identical(there$chains$chains[[i]][model_fields],
                     here$chains$chains[[i]][model_fields])
  }
  expect_identical(there$chains$phi, here$chains$phi)
  expect_identical(there$search, here$search)

  # Chains whose models the workers cannot build are kept in this session.
  restore <- replace_function("fit_chain_set", function(fit_set) {
    function(chain, ...) {
      chain$setup$documents <- chain$setup$documents[-1]
      fit_set(chain, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  err <- tryCatch(chains(), error = identity)
  restore()
  path <- sub('.*the checkpoint "([^"]+)".*', "\\1", conditionMessage(err))
  on.exit(unlink(path), add = TRUE)
  expect_identical(dirname(path), normalizePath(tempdir()))
  expect_true(file.exists(path))
})
