# Chains whose sweeps run on several threads (R/threads.R, the native
# training_parallel.h). Every chain here is short on purpose.

# The counts a chain's z implies, and the tokens' own: they must agree with
# the tables it returns whatever the threads did.
expect_counts_of_z <- function(out, x, K) {
  doc <- rep.int(seq_along(x$times), diff(x$offsets))
  n <- length(x$times)
  expect_identical(out$nkw, matrix(tabulate(out$z + 1L + K * x$words,
                                            K * x$V), K))
  expect_identical(out$ndk, matrix(tabulate(out$z + 1L + K * (doc - 1L),
                                            K * n), K))
  expect_identical(out$nk, tabulate(out$z + 1L, K))
  expect_identical(as.integer(colSums(out$nkw)), tabulate(x$words + 1L, x$V))
}

# Runs `code` with the threads' schedule forced ("cells" or "copies"; NA:
# the one the chain's corpus, k and threads choose).
on_schedule <- function(schedule, code) {
  old <- Sys.getenv("QUILLMERE_THREAD_SCHEDULE", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("QUILLMERE_THREAD_SCHEDULE") else
    Sys.setenv(QUILLMERE_THREAD_SCHEDULE = old))
  if (is.na(schedule)) Sys.unsetenv("QUILLMERE_THREAD_SCHEDULE") else
    Sys.setenv(QUILLMERE_THREAD_SCHEDULE = schedule)
  code
}

test_that("threaded chains are reproducible, valid and depend on the threads", {
  x <- native_corpus(60, 40, 30, seed = 3)
  K <- 5L
  # Learned priors, keyword boosts and seeds, the running mean and a trace:
  # everything the dense general-prior chain takes.
  priors <- list(boost = matrix(c(2, 0, 0, 0, 0), K, 1),
                 beta_index = c(1L, rep(0L, x$V - 1L)),
                 word_topics = c(1L, rep(0L, x$V - 1L)),
                 learn = c(1L, 1L, 4L, 2L))
  run <- function(threads, seed = 5, n_iter = 12L) {
    set.seed(seed)
    do.call(train, c(corpus_args(x), list(
      K = K, V = x$V, n_iter = n_iter, trace_every = 3L, priors = priors,
      nkw_mean = matrix(0, K, x$V),
      settings = list(threads = as.integer(threads)))))
  }
  one <- run(1)
  set.seed(5)
  default <- do.call(train, c(corpus_args(x), list(
    K = K, V = x$V, n_iter = 12L, trace_every = 3L, priors = priors,
    nkw_mean = matrix(0, K, x$V))))
  expect_identical(one, default)

  # 7 threads: more than some blocks have documents of their own, once the
  # 60 documents are cut by tokens, and 80 threads leave blocks empty.
  chains <- list()
  for (schedule in c("cells", "copies")) on_schedule(schedule, {
    runs <- lapply(c(2, 4, 7, 80), run)
    for (out in runs) {
      expect_counts_of_z(out, x, K)
      expect_true(all(is.finite(out$trace)) && all(out$alpha > 0))
    }
    expect_identical(run(4), runs[[2]], label = schedule)
    # The cells' time factors take the lanes' exp, the same bits on both
    # paths, so neither schedule's chain depends on the path.
    paths <- both_paths(5, function() run(3)$z)
    expect_identical(paths$vector, paths$portable, label = schedule)
    zs <- lapply(c(list(one), runs), `[[`, "z")
    expect_equal(length(unique(zs)), length(zs))
    expect_false(identical(run(4, seed = 6)$z, runs[[2]]$z))
    chains[[schedule]] <- runs[[2]]$z
  })
  # Unforced, these short documents on 4 threads take the copies.
  expect_false(identical(chains$cells, chains$copies))
  expect_identical(on_schedule(NA, run(4))$z, chains$copies)
})

test_that("one threaded sweep resamples every token exactly once", {
  # Every topic but the last is a Beta(1, 400) in time, whose factor at
  # these time stamps is below 1e-60 of the last topic's: a token that is
  # resampled lands in the last topic, one that is skipped stays in topic 1.
  # The tokens are in random term order within their documents, so a
  # document's tokens of one term block come in several runs.
  x <- native_corpus(40, 30, 12, seed = 4, span = c(0.4, 0.9))
  K <- 4L
  psi <- cbind(rep(1, K), c(rep(400, K - 1L), 1))
  for (schedule in c("cells", "copies")) for (threads in c(2L, 3L, 80L)) {
    set.seed(1)
    out <- on_schedule(schedule, do.call(train, c(corpus_args(x), list(
      K = K, V = x$V, n_iter = 1L, z = integer(length(x$words)), psi = psi,
      settings = list(threads = threads)))))
    expect_true(all(out$z == K - 1L),
                label = paste(schedule, threads, "threads"))
    expect_counts_of_z(out, x, K)
  }
})

test_that("a threaded chain run in pieces is the unbroken chain", {
  x <- toy_corpus(D = 12, len = 10, V = 15)
  K <- 3L
  args <- c(corpus_args(x), list(K = K, V = x$V, trace_every = 2L,
                                 nkw_mean = matrix(0, K, x$V),
                                 settings = list(threads = 3L)))
  for (schedule in c("cells", "copies")) on_schedule(schedule, {
    set.seed(9)
    whole <- do.call(train, c(args, list(n_iter = 10L)))
    set.seed(9)
    first <- do.call(train, c(args, list(n_iter = 4L, sweep_total = 10L)))
    rest <- do.call(train, c(args[names(args) != "nkw_mean"], list(
      n_iter = 6L, z = first$z, psi = first$psi, sweep_offset = 4L,
      nkw_mean = first$nkw_mean)))
    for (table in c("z", "nkw", "ndk", "psi", "nkw_mean", "loglik")) {
      expect_identical(rest[[table]], whole[[table]],
                       label = paste(schedule, table))
    }
    expect_identical(rbind(first$trace, rest$trace), whole$trace)
  })
})

test_that("a threaded chain finds planted topics as the sequential one does", {
  # Four topics of disjoint terms at four times; 150 short documents.
  set.seed(31)
  corpus <- planted_corpus(c(1820, 1870, 1920, 1970), n_docs = 160,
                           doc_len = 20, n_terms = 10)
  terms <- unlist(corpus$vocab)
  words <- match(unlist(corpus$docs), terms) - 1L
  lengths <- lengths(corpus$docs)
  times <- (corpus$year - 1790) / 220
  x <- list(words = words, offsets = as.integer(c(0, cumsum(lengths))),
            times = times, weights = pmin(1, 4 / lengths), V = length(terms))
  owner <- rep(seq_along(corpus$vocab), lengths(corpus$vocab))
  # Share of each fitted topic's word tokens that belong to its main planted
  # topic, averaged: 1 is a perfect recovery.
  purity <- function(threads, seed) {
    set.seed(seed)
    out <- do.call(train, c(corpus_args(x), list(
      K = 4L, V = x$V, n_iter = 60L, alpha = 0.25, beta = 0.05,
      settings = list(threads = as.integer(threads)))))
    by_owner <- t(apply(out$nkw, 1, function(n) tapply(n, owner, sum)))
    mean(apply(by_owner, 1, max) / rowSums(by_owner))
  }
  seeds <- 1:3
  sequential <- vapply(seeds, purity, numeric(1), threads = 1)
  threaded <- vapply(seeds, purity, numeric(1), threads = 4)
  expect_gt(mean(threaded), 0.9)
  expect_gt(mean(threaded), mean(sequential) - 0.05)
})

test_that("qm_fit() and qm_continue() run, record and go on with threads", {
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10,
                           n_terms = 4)
  # More topics than planted, so that chains have room to differ.
  fit <- function(...) {
    set.seed(8)
    quiet(qm_fit(corpus$docs, corpus$year, k = 4, n_iter = 10,
                 verbose = FALSE, ...))
  }
  plain <- fit()
  one <- fit(threads = 1)
  expect_identical(one[names(one) != "call"], plain[names(plain) != "call"])
  expect_identical(plain$threads, 1L)
  two <- fit(threads = 2)
  expect_identical(two$threads, 2L)
  expect_identical(two$sampler, "dense")
  expect_identical(fit(threads = 2)$z, two$z)
  expect_false(identical(two$z, plain$z))
  # Continuing keeps the model's threads unless asked otherwise.
  set.seed(3)
  on <- quiet(qm_continue(two, 5, verbose = FALSE))
  set.seed(3)
  on_one <- quiet(qm_continue(two, 5, verbose = FALSE, threads = 1))
  expect_identical(on$threads, 2L)
  expect_identical(on_one$threads, 1L)
  expect_false(identical(on$z, on_one$z))

  # A checkpoint goes on with its chain's threads, and a chain whose threads
  # make no sense is refused.
  path <- file.path(local_tempdir("threads"), "chain.rds")
  saved <- fit(threads = 2, checkpoint = path, checkpoint_every = 5)
  resumed <- quiet(qm_continue(path, 5, verbose = FALSE))
  set.seed(8)
  whole <- quiet(qm_fit(corpus$docs, corpus$year, k = 4, n_iter = 15,
                        verbose = FALSE, threads = 2))
  expect_identical(resumed$threads, 2L)
  expect_identical(resumed$z, whole$z)
  chain <- quillmere:::chain_of_model(saved)
  for (bad in list(list(threads = 0L), list(threads = 2L, sampler = "sparse"),
                   list(threads = 1.5))) {
    broken <- chain
    broken$data[names(bad)] <- bad
    expect_match(quillmere:::qm_chain_problem(broken), "threads")
  }
})

test_that("threads are refused or cut down with a clear message", {
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 12, doc_len = 6,
                           n_terms = 3)
  fit <- function(...) qm_fit(corpus$docs, corpus$year, k = 2, n_iter = 2,
                              verbose = FALSE, ...)
  cases <- list(
    list(args = list(threads = 0), msg = "`threads`"),
    list(args = list(threads = 1.5), msg = "`threads`"),
    list(args = list(threads = NA), msg = "`threads`"),
    list(args = list(threads = "2"), msg = "`threads`"),
    list(args = list(threads = 2, sampler = "sparse"),
         msg = "`sampler` = \"sparse\" runs on one thread"))
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(fit, case$args), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
  expect_message(quiet(fit(threads = machine_cores() + 1)),
                 "more than the \\d+ cores of this machine")

  # The entry refuses them too, before any draw.
  x <- toy_corpus()
  base <- c(corpus_args(x), list(V = x$V, settings = list(threads = 2L)))
  expect_refused_before_draws(train, base, list(
    list(change = list(settings = list(threads = 0L)),
         msg = "`threads` must be from 1 to 1024, not 0"),
    list(change = list(settings = list(threads = 2L, sampler = "sparse")),
         msg = "`threads` above 1 runs the dense sampler only")))
})

test_that("chains run on threads within one budget of cores", {
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  set.seed(4)
  corpus <- planted_corpus(c(1850, 1950), n_docs = 40, doc_len = 8,
                           n_terms = 4)
  fit <- function(...) {
    quiet(without_calibration(qm_fit(corpus$docs, corpus$year, k = 2,
                                     n_iter = 6, verbose = FALSE, ...)))
  }
  local_sequential_plan()
  set.seed(2)
  set <- fit(chains = 2, threads = 2)
  expect_identical(set$threads, 2L)
  set.seed(set$chain_seeds[2])
  plain <- fit(threads = 2)
  expect_identical(set$chains[[2]]$z, plain$z)
  expect_identical(set$chains[[2]]$threads, 2L)

  # Two chains at a time on three threads each need six cores.
  old <- options(quillmere.cores = 5)
  on.exit(options(old), add = TRUE)
  future::plan(future::multicore, workers = 2)
  set.seed(1)
  before <- .Random.seed
  expect_error(fit(chains = 3, threads = 3),
               "2 chains at a time .* on 3 threads each need 6 cores, more than the 5 there are: use `threads` = 2 or fewer")
  expect_identical(.Random.seed, before)
  expect_error(qm_search(corpus$docs, corpus$year, k = 2:3, seeds = 1,
                         n_iter = 2, threads = 3),
               "2 cells at a time .* need 6 cores")
})
