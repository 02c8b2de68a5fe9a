test_that("fold-in matches the R transcription bit for bit", {
  toy <- toy_corpus()
  model <- native_model(4, toy$V)
  zero_column <- model$phi
  zero_column[, toy$words[1] + 1] <- 0
  one_token_docs <- list(words = toy$words[1:4], offsets = 0:4,
                         times = c(0.2, 0.4, 0.6, 0.8))
  cases <- list(
    one_topic = list(phi = model$phi[1, , drop = FALSE],
                     psi = model$psi[1, , drop = FALSE]),
    four_topics = list(),
    nine_topics = list(phi = native_model(9, toy$V)$phi,
                       psi = native_model(9, toy$V)$psi, n_iter = 9L),
    # NA time stamps ignore their weights, which may be NA themselves.
    missing_times = list(times = c(0.1, NA, NaN, 0.6, 0.7, 0.9),
                         weights = c(1, NA, NaN, 2, 0.5, -1)),
    edge_times = list(times = c(0, 1, 1.5, 0.5, 0.5, 0.5)),
    nan_weight = list(weights = c(1, NaN, 1, 1, 1, 1)),
    zero_phi_column = list(phi = zero_column),
    zero_alpha_one_token = c(one_token_docs, list(alpha = 0)),
    empty_documents = list(offsets = c(0L, 8L, 8L, 20L, 30L, 22L, 22L)),
    # psi may carry extra rows; only the first K are read.
    tall_psi = list(psi = rbind(model$psi, c(9, 9))),
    # The count term times phi overflows before the time factor is applied.
    overflowing_weights = list(alpha = 1e300, phi = model$phi * 1e12,
                               psi = cbind(c(60, 2, 2, 30), c(2, 60, 2, 30))),
    no_sweeps = list(n_iter = 0L),
    negative_sweeps = list(n_iter = -3L)
  )
  for (name in names(cases)) {
    args <- modifyList(list(words = toy$words, offsets = toy$offsets,
                            times = toy$times, weights = rep(1, 6),
                            phi = model$phi, psi = model$psi, alpha = 0.1,
                            n_iter = 5L), cases[[name]])
    if (!"weights" %in% names(cases[[name]])) {
      args$weights <- rep(1, length(args$times))
    }
    got <- expect_same_as_oracle(foldin, oracle_foldin, args, name)
    expect_identical(attributes(got), list(dim = dim(got)),
                     label = paste(name, "attributes"))
    lengths <- pmax(0, diff(args$offsets))[seq_along(args$times)]
    expect_identical(colSums(got), as.double(lengths),
                     label = paste(name, "column sums"))
  }
})

test_that("fold-in edge outcomes follow from the draw rules", {
  toy <- toy_corpus()
  model <- native_model(3, toy$V)
  # A word with an all-zero phi column always goes to topic 1.
  phi <- model$phi
  phi[, 1] <- 0
  set.seed(1)
  res <- foldin(rep(0L, 5), c(0L, 5L), 0.5, phi = phi, psi = model$psi)
  expect_identical(res, matrix(c(5L, 0L, 0L), 3, 1))
  # A time stamp outside (0, 1) gives NaN factors: every token to topic 1.
  res <- foldin(toy$words[1:8], c(0L, 8L), 1.5, phi = model$phi,
                psi = model$psi)
  expect_identical(res, matrix(c(8L, 0L, 0L), 3, 1))

  # No documents, or no topics while no document owns a token.
  set.seed(4)
  before <- .Random.seed
  expect_identical(foldin(integer(), 0L, numeric(), phi = model$phi,
                          psi = model$psi, n_iter = 3L),
                   matrix(0L, 3, 0))
  expect_identical(foldin(1L, c(0L, 0L, 0L), c(0.2, NA),
                          phi = matrix(0, 0, toy$V), psi = matrix(1, 0, 2)),
                   matrix(0L, 0, 2))
  expect_identical(.Random.seed, before)
})

test_that("broken fold-in inputs are refused before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  model <- native_model(3, 12)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               weights = rep(1, 4), phi = model$phi, psi = model$psi)
  cases <- list(
    list(change = list(words = replace(toy$words, 7, 12L)),
         msg = "`words` holds index 12 at position 7, outside 0..11 \\(ncol\\(phi\\) = 12\\)"),
    list(change = list(words = replace(toy$words, 2, NA)),
         msg = "`words` holds NA at position 2"),
    list(change = list(offsets = toy$offsets[1:4]),
         msg = "`doc_offsets` has 4 entries"),
    list(change = list(offsets = c(0L, 5L, 10L, 15L, 25L)),
         msg = "document 4 the token range \\[15, 25\\)"),
    list(change = list(offsets = c(0L, 6L, 5L, 3L, 20L)),
         msg = "documents 1 and 4 overlapping"),
    list(change = list(weights = 1), msg = "`doc_time_weights` has 1 entries"),
    list(change = list(psi = model$psi[1:2, ]),
         msg = "`psi` has 2 rows, but `phi` has 3 topics"),
    list(change = list(psi = cbind(model$psi, 1)),
         msg = "`psi` has 3 columns; it must have 2"),
    list(change = list(phi = matrix(0, 0, 12), psi = matrix(1, 0, 2)),
         msg = "`phi` gives 0 topics, but the documents own 20 tokens")
  )
  expect_refused_before_draws(foldin, base, cases)
})

test_that("fold-in recovers the topics documents were drawn from", {
  # Three topics with disjoint vocabularies and distinct eras.
  K <- 3
  V <- 30
  phi <- matrix(0.001, K, V)
  for (k in 1:K) phi[k, (k - 1) * 10 + 1:10] <- 1
  phi <- phi / rowSums(phi)
  era <- c(0.2, 0.5, 0.8)
  draw_docs <- function(n, len) {
    topic <- sample(K, n, replace = TRUE)
    words <- unlist(lapply(topic, function(k) {
      mix <- ifelse(stats::runif(len) < 0.85, k, sample(K, len, TRUE))
      vapply(mix, function(j) sample(V, 1, prob = phi[j, ]), 1) - 1L
    }))
    list(topic = topic, words = as.integer(words),
         offsets = as.integer(seq(0, by = len, length.out = n + 1)),
         times = pmin(pmax(era[topic] + stats::rnorm(n, 0, 0.05), 0.01), 0.99))
  }
  set.seed(10)
  train <- draw_docs(150, 40)
  fit <- gibbs(train$words, train$offsets, train$times, K = K, V = V,
               alpha = 0.1, beta = 0.01, n_iter = 60L)
  phi_hat <- (fit$nkw + 0.01) / (fit$nk + V * 0.01)
  new <- draw_docs(60, 30)
  ndk <- foldin(new$words, new$offsets, new$times, phi = phi_hat,
                psi = fit$psi, n_iter = 30L)
  # Match fitted topics to planted ones by their top words.
  planted_of_fitted <- apply(phi_hat, 1, function(p) which.max(
    tapply(p, rep(1:K, each = 10), sum)))
  expect_setequal(planted_of_fitted, 1:K)
  recovered <- planted_of_fitted[apply(ndk, 2, which.max)]
  expect_gt(mean(recovered == new$topic), 0.9)
  # Without time stamps the words alone still carry the documents.
  ndk_untimed <- foldin(new$words, new$offsets, rep(NA_real_, 60),
                        phi = phi_hat, psi = fit$psi, n_iter = 30L)
  expect_gt(mean(planted_of_fitted[apply(ndk_untimed, 2, which.max)] ==
                   new$topic), 0.9)
})

test_that("averaged fold-in is the mean of the chain's kept states", {
  toy <- toy_corpus()
  model <- native_model(4, toy$V)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               weights = rep(1, 6), phi = model$phi, psi = model$psi)
  cases <- list(
    list(n_iter = 12L, burnin = 4L, thin = 3L, kept = c(6, 9, 12)),
    list(n_iter = 5L, burnin = 0L, thin = 1L, kept = 1:5),
    list(n_iter = 9L, burnin = 8L, thin = 4L, kept = 9),
    list(n_iter = 6L, burnin = 1L, thin = 2L, kept = c(2, 4, 6),
         times = c(0.1, NA, 0.5, NA, 0.7, 0.9),
         offsets = c(0L, 8L, 8L, 20L, 30L, 22L, 22L))
  )
  for (case in cases) {
    label <- paste(case$n_iter, case$burnin, case$thin)
    args <- modifyList(base, case[setdiff(names(case), "kept")])
    set.seed(5)
    got <- do.call(foldin_mean, args)
    after <- .Random.seed
    # The chain of qm_foldin_cpp with n_iter sweeps, and its state after
    # each kept sweep s is that of the chain stopped at s.
    final_args <- args[setdiff(names(args), c("burnin", "thin"))]
    set.seed(5)
    final <- do.call(foldin, final_args)
    expect_identical(.Random.seed, after, label = label)
    expect_identical(got$ndk, final, label = label)
    states <- lapply(case$kept, function(s) {
      set.seed(5)
      do.call(foldin, modifyList(final_args, list(n_iter = as.integer(s))))
    })
    expect_identical(got$ndk_mean, Reduce(`+`, states) / length(states),
                     label = label)
    expect_identical(got$n_samples, length(case$kept), label = label)
    expect_equal(colSums(got$ndk_mean), colSums(final), label = label)
  }
  paths <- both_paths(8, function() do.call(foldin_mean, c(base, list(
    n_iter = 7L, burnin = 2L, thin = 2L))))
  expect_identical(paths$vector, paths$portable)
})

test_that("averaged fold-in refuses a bad schedule or corpus before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  model <- native_model(3, 12)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               weights = rep(1, 4), phi = model$phi, psi = model$psi,
               n_iter = 5L, burnin = 2L, thin = 1L)
  cases <- list(
    list(change = list(burnin = 5L),
         msg = "`burnin` \\(5\\) must be less than `n_iter` \\(5\\)"),
    list(change = list(n_iter = 0L, burnin = 0L),
         msg = "`burnin` \\(0\\) must be less than `n_iter` \\(0\\)"),
    list(change = list(burnin = -1L), msg = "`burnin` must not be negative"),
    list(change = list(burnin = NA_integer_),
         msg = "`burnin` must not be negative, not NA"),
    list(change = list(n_iter = -2L), msg = "`n_iter` must not be negative"),
    list(change = list(thin = 0L), msg = "`thin` must be at least 1, not 0"),
    list(change = list(words = replace(toy$words, 7, 12L)),
         msg = "`words` holds index 12 at position 7"),
    list(change = list(psi = model$psi[1:2, ]),
         msg = "`psi` has 2 rows, but `phi` has 3 topics")
  )
  expect_refused_before_draws(foldin_mean, base, cases)
})

test_that("threaded fold-in gives the same draws on any number of threads", {
  # More documents than blocks, so blocks hold several; an empty document
  # and undated ones among them.
  set.seed(3)
  lengths <- stats::rpois(150, 6)
  lengths[40] <- 0L
  times <- stats::runif(150, 0.05, 0.95)
  times[c(2, 90)] <- NA
  corpus <- list(words = sample.int(12, sum(lengths), TRUE) - 1L,
                 offsets = as.integer(c(0, cumsum(lengths))), times = times)
  model <- native_model(4, 12)
  args <- c(corpus, list(phi = model$phi, psi = model$psi, n_iter = 8L, burnin = 3L,
                 thin = 2L, chains = 3L))
  run <- function(threads, seed = 4) {
    set.seed(seed)
    out <- do.call(foldin_threads, c(args, list(threads = threads)))
    list(out = out, rng = .Random.seed)
  }
  two <- run(2L)
  for (threads in c(3L, 16L)) expect_identical(run(threads), two)
  expect_false(identical(run(2L, seed = 5)$out, two$out))
  for (chain in two$out) {
    expect_equal(colSums(chain$ndk), as.double(lengths))
    expect_equal(colSums(chain$ndk_mean), as.double(lengths))
    expect_identical(chain$n_samples, 3L)
  }
  # Every chain has a stream of its own.
  expect_false(identical(two$out[[1]]$ndk, two$out[[2]]$ndk))
  # One thread runs the same routine on all the jobs.
  expect_identical(run(1L), two)
})

test_that("threaded fold-in finds the topics the sequential one finds", {
  model <- native_model(3, 30)
  phi <- matrix(0.001, 3, 30)
  for (k in 1:3) phi[k, (k - 1) * 10 + 1:10] <- 1
  phi <- phi / rowSums(phi)
  set.seed(11)
  topic <- sample(3, 200, replace = TRUE)
  words <- unlist(lapply(topic, function(k) {
    sample(30, 20, replace = TRUE, prob = phi[k, ]) - 1L
  }))
  offsets <- as.integer(seq(0, by = 20, length.out = 201))
  out <- foldin_threads(as.integer(words), offsets, rep(NA_real_, 200),
                        phi = phi, psi = model$psi, n_iter = 20L,
                        burnin = 10L, threads = 3L, chains = 2L)
  for (chain in out) {
    expect_gt(mean(apply(chain$ndk_mean, 2, which.max) == topic), 0.95)
  }
})

test_that("threaded fold-in refuses bad threads or chains before any draw", {
  toy <- toy_corpus(D = 4, len = 5, V = 12)
  model <- native_model(3, 12)
  base <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
               phi = model$phi, psi = model$psi, threads = 2L, chains = 2L)
  cases <- list(
    list(change = list(threads = 0L), msg = "`threads` must be from 1"),
    list(change = list(threads = NA_integer_), msg = "`threads` must be from"),
    list(change = list(chains = 0L), msg = "`chains` must be from 1"),
    list(change = list(chains = 1:2), msg = "Expecting a single value"),
    list(change = list(burnin = 5L), msg = "`burnin` \\(5\\) must be less"),
    list(change = list(words = replace(toy$words, 7, 12L)),
         msg = "`words` holds index 12 at position 7")
  )
  expect_refused_before_draws(foldin_threads, base, cases)
})

test_that("both fold-in entries read each document's alpha and the share table", {
  entries <- list(
    chain = function(...) list(quillmere:::qm_foldin_chain_cpp(...)),
    threads = function(...) quillmere:::qm_foldin_threads_cpp(..., 3L, 2L))
  toy <- toy_corpus(D = 8, len = 12, V = 20, seed = 4)
  corpus <- list(words = toy$words, offsets = toy$offsets, times = toy$times,
                 time_weights = rep(1, 8))
  alpha <- c(0.2, 0.5, 0.3)
  tilted <- matrix(alpha, 3, 8)
  tilted[, 2] <- c(50, 1e-3, 1e-3)
  # Topic 1 is e^4 times topic 2's share everywhere on the table.
  two <- list(words = rep(0:1, 20), offsets = c(0L, 20L, 40L),
              times = c(0.3, NA), time_weights = c(1, 1))
  table <- rbind(rep(2, 256), rep(-2, 256))
  for (name in names(entries)) {
    fold <- entries[[name]]
    set.seed(6)
    runs <- fold(corpus, list(phi = matrix(1 / 20, 3, 20),
                              psi = matrix(1, 3, 2)),
                 list(alpha = alpha, doc_alpha = tilted),
                 list(n_iter = 20L, burnin = 10L))
    for (out in runs) expect_gte(out$ndk[1, 2], 11, label = name)
    set.seed(14)
    runs <- fold(two, list(phi = matrix(0.5, 2, 2), psi = matrix(1, 2, 2),
                           share_table = table),
                 list(alpha = c(1, 1)), list(n_iter = 200L, burnin = 100L))
    for (out in runs) {
      expect_gt(out$ndk_mean[1, 1] / 20, 0.8, label = name)
      expect_lt(abs(out$ndk_mean[1, 2] / 20 - 0.5), 0.2, label = name)
    }
  }
})
