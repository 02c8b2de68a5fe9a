test_that("the routines are registered with their argument counts", {
  routines <- getDLLRegisteredRoutines("quillmere")$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  names(counts) <- vapply(routines, function(r) r$name, character(1))
  expect_identical(counts,
                   c(`_quillmere_qm_gibbs_cpp` = 10L,
                     `_quillmere_qm_foldin_cpp` = 8L,
                     `_quillmere_qm_native_path_cpp` = 0L,
                     `_quillmere_qm_foldin_chain_cpp` = 4L,
                     `_quillmere_qm_foldin_threads_cpp` = 6L,
                     `_quillmere_qm_layout_tokens_cpp` = 5L,
                     `_quillmere_qm_topic_proportions_cpp` = 3L,
                     `_quillmere_qm_sparse_conditional_cpp` = 5L,
                     `_quillmere_qm_train_chain_cpp` = 4L))

})

test_that("training matches the R transcription bit for bit", {
  toy <- toy_corpus()
  cases <- list(
    one_topic = list(K = 1L),
    three_topics = list(K = 3L),
    seven_topics = list(K = 7L, alpha = 0.5, beta = 0.1, n_iter = 8L),
    zero_negative_fractional_weights =
      list(K = 4L, weights = c(0, -1, 0.5, 2.5, 1, 3)),
    no_sweeps = list(K = 3L, n_iter = 0L),
    negative_sweeps = list(K = 3L, n_iter = -2L),
    nan_time = list(K = 3L, times = c(0.1, NaN, 0.5, 0.6, 0.7, 0.9)),
    edge_times = list(K = 3L, times = c(0, 0.2, 0.5, 1, 1.3, -0.2)),
    nan_weight = list(K = 3L, weights = c(1, NaN, 1, 1, 1, 1)),
    # Documents 2 and 6 are empty, 5 is reversed (so empty too); tokens 1-2
    # and 31-48 lie outside every document.
    empty_and_orphans = list(K = 4L,
                             offsets = c(2L, 10L, 10L, 20L, 30L, 25L, 25L)),
    zero_alpha = list(K = 5L, alpha = 0),
    # Extreme magnitudes make the grouping of the weight visible: the product
    # of the two terms overflows before the division, and a subnormal V * beta
    # would overflow a reciprocal.
    overflowing_priors = list(K = 4L, alpha = 1e200, beta = 1e200),
    subnormal_beta = list(K = 20L, beta = 5e-311)
  )
  for (name in names(cases)) {
    args <- modifyList(list(words = toy$words, offsets = toy$offsets,
                            times = toy$times, weights = rep(1, 6),
                            K = 3L, V = toy$V, alpha = 0.1, beta = 0.01,
                            n_iter = 5L), cases[[name]])
    expect_same_as_oracle(gibbs, oracle_gibbs, args, name)
  }
})

test_that("training is reproducible and keeps its table invariants", {
  toy <- toy_corpus(D = 20, len = 15, V = 30, seed = 4)
  run <- function() {
    set.seed(99)
    gibbs(toy$words, toy$offsets, toy$times, K = 5L, V = 30L, n_iter = 30L)
  }
  a <- run()
  b <- run()
  expect_identical(a, b)
  expect_named(a, c("ndk", "nkw", "nk", "psi"))
  expect_identical(lapply(a, dim),
                   list(ndk = c(5L, 20L), nkw = c(5L, 30L), nk = NULL,
                        psi = c(5L, 2L)))
  expect_identical(colSums(a$ndk), rep(15, 20))
  expect_identical(rowSums(a$ndk), as.double(a$nk))
  expect_identical(rowSums(a$nkw), as.double(a$nk))
  expect_true(all(a$ndk >= 0) && all(a$nkw >= 0))
  expect_null(attributes(a$nk))
  expect_identical(names(attributes(a)), "names")
})

test_that("corner sizes give well-formed results", {
  set.seed(5)
  before <- .Random.seed
  no_docs <- gibbs(integer(), 0L, numeric(), numeric(), K = 3L, V = 4L,
                   n_iter = 10L)
  expect_identical(.Random.seed, before)
  expect_identical(no_docs$ndk, matrix(0L, 3, 0))
  expect_identical(no_docs$nkw, matrix(0L, 3, 4))
  expect_identical(no_docs$psi, matrix(1, 3, 2))

  # No topics and no vocabulary are fine while no document owns a token.
  empty <- gibbs(c(7L, 9L), c(0L, 0L, 0L), c(0.3, 0.6), K = 0L, V = 0L)
  expect_identical(empty$ndk, matrix(0L, 0, 2))
  expect_identical(empty$nkw, matrix(0L, 0, 0))
  expect_identical(empty$psi, matrix(1, 0, 2))

  one_topic <- gibbs(c(0L, 1L, 1L), c(0L, 3L), 0.5, K = 1L, V = 2L)
  expect_identical(one_topic$ndk, matrix(3L, 1, 1))
  expect_identical(one_topic$nk, 3L)
})

test_that("Beta re-estimation follows the method of moments", {
  # With one topic every token is counted under it, so one sweep hands the
  # re-estimation the per-document token counts exactly.
  one_sweep <- function(counts, times) {
    offsets <- as.integer(cumsum(c(0, counts)))
    words <- integer(sum(counts))
    set.seed(1)
    gibbs(words, offsets, times, K = 1L, V = 1L, n_iter = 1L)$psi
  }
  expect_identical(one_sweep(c(2, 2), c(0.25, 0.75)), matrix(1.5, 1, 2))
  # The moment estimate (0.5625) is below the bound 1 / min(m, 1 - m) = 2.
  expect_identical(one_sweep(c(1, 1), c(0.1, 0.9)), matrix(1, 1, 2))
  # q is exactly 0 here, so the topic keeps its parameters.
  expect_identical(one_sweep(c(1, 0, 1), c(0, 0.5, 1)), matrix(1, 1, 2))
  # Too few tokens, or all at one time stamp: unchanged.
  expect_identical(one_sweep(1, 0.3), matrix(1, 1, 2))
  expect_identical(one_sweep(c(3, 4), c(0.4, 0.4)), matrix(1, 1, 2))
  # An asymmetric spread puts the bound on the smaller share.
  psi <- one_sweep(c(1, 3), c(0.2, 0.8))
  expect_equal(psi[1, 1] / sum(psi), 0.65)
})

test_that("progress lines come every 50 sweeps and at the end", {
  toy <- toy_corpus()
  progress <- function(n_iter, verbose = TRUE) {
    capture.output(invisible(gibbs(toy$words, toy$offsets, toy$times,
                                   V = toy$V, n_iter = n_iter,
                                   verbose = verbose)))
  }
  expect_identical(progress(120L), c("iteration 50 / 120",
                                     "iteration 100 / 120",
                                     "iteration 120 / 120"))
  expect_identical(progress(100L), c("iteration 50 / 100",
                                     "iteration 100 / 100"))
  expect_identical(progress(1L), "iteration 1 / 1")
  expect_identical(progress(0L), character())
  expect_identical(progress(120L, verbose = FALSE), character())
})

test_that("broken inputs are refused before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 50)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               weights = rep(1, 4), K = 3L, V = 50L)
  bad_word <- replace(toy$words, 3, 57L)
  cases <- list(
    list(change = list(words = bad_word),
         msg = paste0("`words` holds index 57 at position 3, outside 0..49 ",
                      "\\(vocab_size = 50\\)")),
    list(change = list(words = replace(toy$words, 20, NA)),
         msg = "`words` holds NA at position 20"),
    list(change = list(words = replace(toy$words, 1, -1L)),
         msg = "`words` holds index -1 at position 1"),
    list(change = list(V = 0L), msg = "but no index is valid"),
    list(change = list(K = 0L), msg = "`n_topics` gives 0 topics"),
    list(change = list(K = -1L), msg = "`n_topics` must not be negative"),
    list(change = list(K = NA_integer_),
         msg = "`n_topics` must not be negative, not NA"),
    list(change = list(V = -3L), msg = "`vocab_size` must not be negative"),
    list(change = list(offsets = toy$offsets[1:4]),
         msg = "`doc_offsets` has 4 entries.*needs at least 5"),
    list(change = list(weights = c(1, 1, 1)),
         msg = "`doc_time_weights` has 3 entries"),
    list(change = list(offsets = c(0L, 5L, 10L, 15L, 21L)),
         msg = "document 4 the token range \\[15, 21\\), outside the 20"),
    list(change = list(offsets = c(-1L, 5L, 10L, 15L, 20L)),
         msg = "document 1 the token range \\[-1, 5\\)"),
    list(change = list(offsets = c(NA, 5L, 10L, 15L, 20L)),
         msg = "document 1 the token range \\[NA, 5\\)"),
    list(change = list(offsets = c(0L, 5L, 10L, 8L, 20L)),
         msg = "documents 2 and 4 overlapping token ranges \\[5, 10\\) and \\[8, 20\\)"),
    list(change = list(offsets = c(10L, 20L, 0L, 12L, 14L)),
         msg = "documents 3 and 1 overlapping token ranges \\[0, 12\\) and \\[10, 20\\)")
  )
  for (case in cases) {
    args <- modifyList(base, case$change)
    set.seed(21)
    before <- .Random.seed
    expect_error(do.call(gibbs, args), case$msg, class = "error",
                 label = case$msg)
    expect_identical(.Random.seed, before)
  }

  # Out-of-order but disjoint documents, and word indices outside every
  # document, are legal.
  set.seed(1)
  ok <- gibbs(replace(toy$words, 20, 999L), c(10L, 15L, 0L, 5L, 10L),
              toy$times, K = 2L, V = 50L)
  expect_identical(colSums(ok$ndk), c(5, 0, 5, 5))
})

# ---- training from a state -------------------------------------------------

test_that("the training routine's random start is qm_gibbs_cpp's chain", {
  toy <- toy_corpus()
  cases <- list(
    one_topic = list(K = 1L),
    three_topics = list(K = 3L, trace_every = 1L),
    nine_topics = list(K = 9L, alpha = 0.5, n_iter = 8L, trace_every = 3L),
    no_sweeps = list(K = 3L, n_iter = 0L, trace_every = 2L),
    empty_documents = list(K = 4L,
                           offsets = c(2L, 10L, 10L, 20L, 30L, 25L, 25L)),
    nan_times = list(K = 3L, times = c(0.1, NaN, 0.5, NA, 0.7, 0.9)),
    odd_weights = list(K = 4L, weights = c(0, -1, 0.5, 2.5, 0, -3))
  )
  for (name in names(cases)) {
    args <- modifyList(list(words = toy$words, offsets = toy$offsets,
                            times = toy$times, weights = rep(1, 6), K = 3L,
                            V = toy$V, n_iter = 5L), cases[[name]])
    trace_every <- if (is.null(args$trace_every)) 0L else args$trace_every
    args$trace_every <- NULL
    set.seed(31)
    want <- do.call(gibbs, args)
    want_rng <- .Random.seed
    set.seed(31)
    got <- do.call(train, c(args, list(trace_every = trace_every)))
    expect_identical(got[c("ndk", "nkw", "nk", "psi")], want, label = name)
    expect_identical(.Random.seed, want_rng, label = paste(name, "draws"))
    expect_named(got, c("ndk", "nkw", "nk", "psi", "z", "trace", "loglik",
                        "path", "alpha", "beta"))
    # z holds every owned token's topic, 0-based.
    owned <- unlist(lapply(seq_along(args$times),
                           function(d) oracle_tokens(args$offsets, d)))
    expect_identical(tabulate(got$z[owned] + 1L, args$K), got$nk,
                     label = name)
    expect_identical(got$path, quillmere:::qm_native_path_cpp())
  }
})

test_that("a chain continued in pieces is the unbroken chain", {
  toy <- toy_corpus(D = 12, len = 10, V = 20, seed = 3)
  run <- function(pieces, trace_every) {
    set.seed(17)
    state <- list(z = NULL, psi = NULL)
    done <- 0L
    out <- list()
    lines <- character()
    for (n in pieces) {
      lines <- c(lines, capture.output(
        res <- train(toy$words, toy$offsets, toy$times, K = 4L, V = toy$V,
                     n_iter = n, verbose = TRUE, z = state$z, psi = state$psi,
                     trace_every = trace_every, sweep_offset = done,
                     sweep_total = sum(pieces))))
      res$trace <- rbind(out$trace, res$trace)
      out <- res
      state <- res[c("z", "psi")]
      done <- done + n
    }
    out$lines <- lines
    out$rng <- .Random.seed
    out
  }
  whole <- run(120L, 10L)
  expect_identical(whole$trace[, "sweep"], seq(0, 120, by = 10))
  expect_identical(whole$lines, c("iteration 50 / 120", "iteration 100 / 120",
                                  "iteration 120 / 120"))
  splits <- list(c(0L, 120L), c(120L, 0L), c(1L, 119L), c(119L, 1L),
                 c(50L, 70L), c(33L, 7L, 0L, 80L))
  for (pieces in splits) {
    expect_identical(run(pieces, 10L), whole,
                     label = paste(pieces, collapse = " + "))
  }
  # Rows land where the unbroken chain puts them, whatever the split.
  expect_identical(run(c(7L, 8L), 4L)$trace, run(15L, 4L)$trace)
})

# The running mean of the counts is the plain mean of the sweeps so far for
# the first 50 sweeps, then an exponential mean of window 50; it changes
# nothing else a routine returns.
test_that("every training routine keeps the running mean of its counts", {
  toy <- toy_corpus(D = 8, len = 10, V = 15, seed = 5)
  K <- 3L
  V <- toy$V
  # Each sampler, and the dense one under an alpha per topic.
  runs <- list(dense = list(0.2, "dense"), sparse = list(0.2, "sparse"),
               priors = list(c(0.2, 0.1, 0.3), "dense"))
  routines <- lapply(runs, function(r) {
    function(n_iter, z, psi, offset, mean) {
      train(toy$words, toy$offsets, toy$times, rep(1, 8), K, V, r[[1]], 0.05,
            n_iter, FALSE, z, psi, 2L, offset, offset + n_iter, mean,
            settings = list(sampler = r[[2]]))
    }
  })
  for (name in names(routines)) {
    f <- routines[[name]]
    set.seed(3)
    without <- f(4L, NULL, NULL, 0L, NULL)
    set.seed(3)
    with <- f(4L, NULL, NULL, 0L, matrix(7, K, V))
    expect_identical(with[names(without)], without, label = name)
    expect_false("nkw_mean" %in% names(without))
    # Sweep by sweep: 1 / s while s <= 50, then 1 / 50.
    mean <- matrix(0, K, V)
    state <- list(z = NULL, psi = NULL)
    set.seed(3)
    for (s in 1:4) {
      out <- f(1L, state$z, state$psi, s - 1L, mean)
      expect_identical(out$nkw_mean, mean + (out$nkw - mean) / s,
                       label = paste(name, s))
      mean <- out$nkw_mean
      state <- out[c("z", "psi")]
    }
    expect_identical(mean, with$nkw_mean, label = name)
    later <- f(1L, state$z, state$psi, 80L, mean)
    expect_identical(later$nkw_mean, mean + (later$nkw - mean) / 50,
                     label = name)
  }
})

test_that("the trace and the final log-likelihood follow the formula", {
  toy <- toy_corpus(D = 15, len = 12, V = 25, seed = 8)
  weights <- c(rep(1, 10), 0.5, 2, 0, 1, 1)
  offsets <- replace(toy$offsets, 4, toy$offsets[3])  # document 3 empty
  for (K in c(1L, 2L, 6L)) {
    set.seed(K)
    start <- train(toy$words, offsets, toy$times, weights, K = K, V = toy$V,
                   alpha = 0.3, beta = 0.05, n_iter = 0L, trace_every = 1L)
    res <- train(toy$words, offsets, toy$times, weights, K = K, V = toy$V,
                 alpha = 0.3, beta = 0.05, n_iter = 9L, z = start$z,
                 psi = start$psi, trace_every = 3L, sweep_offset = 0L)
    for (state in list(start, res)) {
      want <- oracle_loglik(offsets, toy$times, weights, K, toy$V, 0.3, 0.05,
                            state)
      expect_equal(state$loglik, want, tolerance = 1e-12,
                   label = sprintf("K = %d", K))
    }
    # Row 0 is the random start, psi all 1; the last row is the final state.
    expect_identical(unname(start$trace[1, 1:5]), c(0, unname(start$loglik)))
    # The priors of each row follow: here as given, nothing being learned.
    expect_identical(colnames(res$trace),
                     c("sweep", "words", "topics", "time", "total", "beta",
                       paste0("alpha", seq_len(K))))
    expect_identical(unname(res$trace[3, -(1:5)]), c(0.05, rep(0.3, K)))
    expect_identical(res$trace[, "sweep"], c(3, 6, 9))
    expect_identical(res$trace[3, 2:5], res$loglik)
  }
  # No trace asked for: zero rows, same columns.
  none <- train(toy$words, offsets, toy$times, weights, K = 2L, V = toy$V)
  expect_identical(dim(none$trace), c(0L, 8L))
})

test_that("bad training states are refused before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  set.seed(4)
  good <- train(toy$words, toy$offsets, toy$times, K = 3L, V = 12L)
  z <- good$z
  psi <- good$psi
  cases <- list(
    list(change = list(z = z[-1]),
         msg = "`z` has 19 entries, but `words` has 20 tokens"),
    list(change = list(z = replace(z, 7, NA)),
         msg = "`z` holds NA at position 7 \\(document 2\\), outside 0..2"),
    list(change = list(z = replace(z, 20, 3L)),
         msg = "`z` holds topic 3 at position 20 .*\\(n_topics = 3\\)"),
    list(change = list(z = replace(z, 1, -1L)), msg = "`z` holds topic -1"),
    list(change = list(psi = psi[-1, ]), msg = "`psi` is 2 x 2; it must be"),
    list(change = list(psi = cbind(psi, 1)), msg = "`psi` is 3 x 3"),
    list(change = list(psi = as.vector(psi)),
         msg = "^`state\\$psi` must be a double matrix, not double$"),
    list(change = list(z = "1"),
         msg = "^`state\\$z` must be an integer vector, not character$"),
    list(change = list(z = as.double(z)),
         msg = "`state\\$z` must be an integer vector, not double"),
    list(change = list(n_iter = -1L), msg = "`n_iter` must not be negative"),
    list(change = list(n_iter = 2.5),
         msg = "`settings\\$n_iter` must be a whole number within"),
    list(change = list(psi = NULL), msg = "`z` is given without `psi`"),
    list(change = list(z = NULL), msg = "`psi` is given without `z`"),
    list(change = list(trace_every = -1L),
         msg = "`trace_every` must not be negative"),
    list(change = list(trace_every = NA_integer_),
         msg = "`trace_every` must not be negative, not NA"),
    list(change = list(sweep_offset = -2L),
         msg = "`sweep_offset` must not be negative"),
    list(change = list(sweep_total = NA_integer_),
         msg = "`sweep_total` must not be negative"),
    list(change = list(sweep_offset = .Machine$integer.max),
         msg = "`sweep_offset` \\+ `n_iter` must be at most"),
    list(change = list(nkw_mean = matrix(0, 3, 11)),
         msg = "`nkw_mean` is 3 x 11; it must be n_topics x vocab_size = 3 x 12"),
    list(change = list(nkw_mean = matrix(c(-1, rep(0, 35)), 3)),
         msg = "`nkw_mean` holds -1"),
    list(change = list(nkw_mean = matrix(c(rep(0, 35), NaN), 3)),
         msg = "`nkw_mean` holds nan")
  )
  for (case in cases) {
    # modifyList() drops a field set to NULL: the routine then gets NULL.
    args <- modifyList(list(words = toy$words, offsets = toy$offsets,
                            times = toy$times, K = 3L, V = 12L, z = z,
                            psi = psi, sweep_total = 5L),
                       case$change)
    set.seed(21)
    before <- .Random.seed
    expect_error(do.call(train, args), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
  # A given state is read, never written; unowned tokens keep their z.
  z_copy <- z + 0L
  psi_copy <- psi + 0
  orphan <- train(c(toy$words, 5L), toy$offsets, toy$times, K = 3L, V = 12L,
                  z = c(z, 2L), psi = psi, n_iter = 2L)
  expect_identical(z, z_copy)
  expect_identical(psi, psi_copy)
  expect_identical(orphan$z[21], 2L)
})

test_that("the entries refuse malformed lists by name before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  corpus <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
                 time_weights = rep(1, 4))
  train_lists <- list(corpus = corpus, state = list(),
                      priors = list(alpha = rep(0.1, 3), beta = 0.01),
                      settings = list(n_topics = 3L, vocab_size = 12L,
                                      n_iter = 2L))
  foldin_lists <- list(corpus = corpus,
                       topics = list(phi = matrix(1 / 12, 3, 12),
                                     psi = matrix(2, 3, 2)),
                       priors = list(alpha = rep(0.1, 3)),
                       settings = list(n_iter = 2L))
  cases <- list(
    list("train", "corpus", 1:3, "^`corpus` must be a named list, not integer"),
    list("train", "corpus", unname(corpus),
         "^`corpus` element 1 has no name; every element must be named"),
    list("train", "corpus", c(corpus, list(weights = 1)),
         "^`corpus` has an unknown element `weights`; it takes words, offsets"),
    list("train", "priors", list(alpha = rep(0.1, 3), beta = 0.01, beta = 1),
         "^`priors` has the element `beta` more than once"),
    list("train", "priors", list(alpha = rep(0.1, 3)),
         "^`priors` has no element `beta`"),
    list("train", "settings", list(n_topics = 3L, vocab_size = 12L),
         "^`settings` has no element `n_iter`"),
    list("train", "settings", c(train_lists$settings, list(sampler = "fast")),
         "^`settings\\$sampler` must be \"dense\" or \"sparse\""),
    list("train", "settings", c(train_lists$settings, list(verbose = NA)),
         "^`settings\\$verbose` must be TRUE or FALSE"),
    list("train", "settings", modifyList(train_lists$settings,
                                         list(n_topics = c(3L, 3L))),
         "^`settings\\$n_topics` must be one value, not 2"),
    list("train", "priors", list(alpha = 0.1, beta = 0.01),
         "^`alpha` has 1 entries; it needs 3, one per topic"),
    list("train", "priors", list(alpha = rep(0.1, 3), beta = 0.01,
                                 learn = c(1L, 0L)),
         "^`learn` must hold 4 integers"),
    list("foldin", "topics", list(phi = matrix(1 / 12, 3, 12)),
         "^`topics` has no element `psi`"),
    list("foldin", "priors", list(alpha = rep(1L, 3)),
         "^`priors\\$alpha` must be a double vector, not integer"),
    list("foldin", "settings", list(n_iter = 2L, burnin = 2L),
         "^`burnin` \\(2\\) must be less than `n_iter` \\(2\\)")
  )
  for (case in cases) {
    entry <- case[[1]]
    lists <- if (entry == "train") train_lists else foldin_lists
    lists[[case[[2]]]] <- case[[3]]
    fn <- if (entry == "train") quillmere:::qm_train_chain_cpp else
      quillmere:::qm_foldin_chain_cpp
    set.seed(5)
    before <- .Random.seed
    expect_error(do.call(fn, unname(lists)), case[[4]], label = case[[4]])
    expect_identical(.Random.seed, before, label = case[[4]])
  }
  # The well-formed lists run; a fold-in without burnin keeps the final
  # state alone.
  expect_silent(do.call(quillmere:::qm_train_chain_cpp, unname(train_lists)))
  out <- do.call(quillmere:::qm_foldin_chain_cpp, unname(foldin_lists))
  expect_identical(out$n_samples, 1L)
  expect_identical(out$ndk_mean, out$ndk + 0)
})

test_that("the path a call takes is reported", {
  expect_true(quillmere:::qm_native_path_cpp() %in% c("avx2", "portable"))
  old <- Sys.getenv("QUILLMERE_PORTABLE", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("QUILLMERE_PORTABLE") else
    Sys.setenv(QUILLMERE_PORTABLE = old))
  Sys.setenv(QUILLMERE_PORTABLE = "1")
  expect_identical(qm_native_path(), "portable")
  toy <- toy_corpus()
  expect_identical(train(toy$words, toy$offsets, toy$times, V = toy$V)$path,
                   "portable")
})

# Each document's own alpha_dk (covariates) is read for that document only:
# a table of equal columns samples what the per-topic prior does, a tilted
# document follows its own prior, and the likelihood's topic term is the
# Dirichlet-multinomial of each document under its own prior.
test_that("doc_alpha gives each document its own prior, in training and fold-in", {
  toy <- toy_corpus(D = 8, len = 12, V = 20, seed = 4)
  K <- 3L
  alpha <- c(0.2, 0.5, 0.3)
  tilted <- matrix(alpha, K, 8)
  tilted[, 2] <- c(50, 1e-3, 1e-3)
  run <- function(doc_alpha = NULL, threads = 1L) {
    set.seed(5)
    train(toy$words, toy$offsets, toy$times, K = K, V = toy$V, alpha = alpha,
          beta = 0.05, n_iter = 30L, trace_every = 10L,
          priors = if (!is.null(doc_alpha)) list(doc_alpha = doc_alpha),
          settings = list(threads = threads))
  }
  plain <- run()
  same <- run(matrix(alpha, K, 8))
  expect_identical(same[c("z", "ndk", "nkw", "psi")],
                   plain[c("z", "ndk", "nkw", "psi")])
  expect_equal(same$loglik, plain$loglik, tolerance = 1e-12)
  res <- run(tilted)
  expect_gte(res$ndk[1, 2], 11)
  topics <- sum(vapply(seq_len(8), function(d) {
    a <- tilted[, d]
    n <- res$ndk[, d]
    lgamma(sum(a)) - lgamma(sum(n) + sum(a)) + sum(lgamma(n + a) - lgamma(a))
  }, numeric(1)))
  expect_equal(res$loglik[["topics"]], topics, tolerance = 1e-12)
  expect_identical(run(tilted, threads = 2L)$ndk[1, 2] >= 11, TRUE)

  phi <- matrix(1 / toy$V, K, toy$V)
  fold <- function(doc_alpha = NULL) {
    set.seed(6)
    quillmere:::qm_foldin_chain_cpp(
      list(words = toy$words, offsets = toy$offsets, times = toy$times,
           time_weights = rep(1, 8)),
      list(phi = phi, psi = matrix(1, K, 2)),
      c(list(alpha = alpha), if (!is.null(doc_alpha)) list(doc_alpha = doc_alpha)),
      list(n_iter = 20L, burnin = 10L))
  }
  expect_identical(fold(matrix(alpha, K, 8)), fold())
  expect_gte(fold(tilted)$ndk[1, 2], 11)
})

test_that("a doc_alpha the sampler cannot take is refused before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               K = 3L, V = 12L, priors = list(doc_alpha = matrix(0.1, 3, 4)))
  cases <- list(
    list(change = list(priors = list(doc_alpha = matrix(0.1, 3, 3))),
         msg = "`doc_alpha` is 3 x 3; it needs 3 x 4, topics x documents"),
    list(change = list(priors = list(doc_alpha = matrix(NaN, 3, 4))),
         msg = "`doc_alpha` must hold finite numbers >= 0; entry 1"),
    list(change = list(priors = list(doc_alpha = matrix(0.1, 3, 4),
                                     learn = c(1L, 0L, 0L, 1L))),
         msg = "`learn` learns alpha, but `doc_alpha` gives each document"),
    list(change = list(settings = list(sampler = "sparse")),
         msg = "the sparse sampler takes one alpha_k for every document"))
  expect_refused_before_draws(train, base, cases)
})
