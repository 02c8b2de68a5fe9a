# A planted corpus with one real topic (documents written from ten words of
# their own, a few tokens from a shared pool) and documents that draw their
# words at random from that pool: with k = 3 the real topic comes back in
# every chain, the two others split the pool's documents differently each
# time.
planted_noise <- function() {
  set.seed(5)
  pool <- paste0("noise", 1:300)
  real <- lapply(1:40, function(d) {
    sample(c(sample(paste0("real", 1:10), 18, replace = TRUE),
             sample(pool, 2, replace = TRUE)))
  })
  noise <- lapply(1:80, function(d) {
    sample(sample(pool, 20), 20, replace = TRUE)
  })
  docs <- c(real, noise)
  names(docs) <- sprintf("d%03d", seq_along(docs))
  year <- c(round(stats::rnorm(40, 1900, 5)), sample(1850:1950, 80, TRUE))
  list(docs = docs, year = year)
}

fit_planted <- function(corpus, chains = 4, seed = 1, n_iter = 300) {
  set.seed(seed)
  suppressWarnings(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = n_iter,
                          alpha = 1 / 3, beta = 0.01, time_weight = 10,
                          verbose = FALSE, chains = chains))
}

test_that("the real topic recurs with R-hat near 1 and the noise is flagged", {
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  corpus <- planted_noise()
  fit <- fit_planted(corpus)
  expect_s3_class(fit, c("qm_chains", "qm_model"))
  rec <- fit$recurrence
  real <- which(grepl("^real", terms(fit, 1)[1, ]))
  expect_length(real, 1)
  expect_true(rec$recurs[real])
  expect_gt(rec$min_similarity[real], 0.99)
  expect_lt(rec$rhat[real], 1.1)
  expect_false(any(rec$recurs[-real]))
  expect_true(all(rec$similarity[-real] < 0.8))
  expect_true(all(rec$rhat[-real] > 2))
  out <- capture.output(print(fit))
  expect_match(out, "4 chains: 1 of 3 topics recur in every chain",
               fixed = TRUE, all = FALSE)
  topic_rows <- grep("real1|noise", out, value = TRUE)
  expect_length(grep("[in 1 of 4 chains]", topic_rows, fixed = TRUE), 2)
  expect_false(any(grepl("chains]", grep("real", topic_rows, value = TRUE),
                         fixed = TRUE)))

  # Every chain is the plain fit of its seed, and the set's model is the
  # chain that scored best on the units it was made to forget.
  set.seed(fit$chain_seeds[3])
  plain <- suppressWarnings(qm_fit(corpus$docs, corpus$year, k = 3,
                                   n_iter = 300, alpha = 1 / 3, beta = 0.01,
                                   time_weight = 10, verbose = FALSE))
  for (f in c("ndk", "nkw", "nkw_mean", "psi", "z")) {
    expect_identical(fit$chains[[3]][[f]], plain[[f]])
  }
  expect_identical(fit$chains[[3]]$tokens, fit$chains[[1]]$tokens)
  choice <- fit$set_choice
  j <- choice$chain
  expect_true(all(is.finite(choice$scores)))
  expect_identical(j, unname(which.min(choice$scores[1:4])))
  expect_identical(unname(fit$alignment[, j]), 1:3)
  # The score is the chain's own: the same chain alone scores the same.
  units <- choice_units(fit$chains[[j]])
  expect_identical(chain_heldout(fit$chains[[j]], units)$score,
                   choice$scores[[j]])
  # Whichever scored best is the set's model: the chain exactly, or the
  # mean of the matched chains.
  best <- min(choice$scores[1:4])
  expect_identical(choice$model, if (choice$scores[["consensus"]] < best)
    "consensus" else "chain")
  for (candidate in c("chain", "consensus")) {
    choice$model <- candidate
    m <- chain_set_model(fit$chains, fit$alignment, choice)
    if (candidate == "chain") {
      for (f in c("phi", "theta", "psi", "ndk", "nkw")) {
        expect_identical(unclass(m[[f]]), unclass(fit$chains[[j]][[f]]))
      }
    } else {
      means <- Reduce(`+`, lapply(seq_len(4), function(i) {
        fit$chains[[i]]$phi[fit$alignment[, i], ]
      })) / 4
      expect_equal(unname(m$phi), unname(means))
    }
  }
  expect_equal(rowSums(fit$phi), rep(1, 3), ignore_attr = TRUE)

  # The readers of a model take the consensus, with the chains beside it.
  q <- qm_quality(fit)
  expect_identical(q$recurs, rec$recurs)
  ct <- qm_chain_terms(fit, 3)
  expect_true(all(ct$lower <= ct$probability & ct$probability <= ct$upper))
  d <- qm_time_density(fit, n_grid = 20)
  expect_true(all(d$lower <= d$density + 1e-12 & d$density <= d$upper + 1e-9))
  p <- qm_prevalence(fit, by = 50)
  expect_true(all(p$lower <= p$prevalence & p$prevalence <= p$upper))
  dated <- qm_predict_time(fit, corpus$docs[1:3])
  expect_true(all(dated$lower <= dated$time & dated$time <= dated$upper))
  expect_equal(dim(predict(fit, corpus$docs[1:3], n_iter = 10)), c(3L, 3L))
  expect_error(qm_continue(fit, 5), "the model of a set of 4 chains",
               class = "quillmere_error")
  expect_error(qm_calibrate_dating(fit),
               "consensus of 4 chains, which dates by each chain's own calibration; calibrate every chain: `for \\(i in seq_along\\(fit\\$chains\\)\\)",
               class = "quillmere_error")
  skip_if_not_installed("jsonlite")
  page <- explorer_data(fit)$topics
  expect_identical(page$found_in, rec$found_in)
  expect_identical(page$n_chains, 4L)
})

test_that("chains whose calibrations made maps of other shapes date together", {
  skip_if_not_installed("clue")
  corpus <- planted_noise()
  fit <- fit_planted(corpus, chains = 2, n_iter = 20)
  # The set is calibrated once, as the chain it stands for (the
  # best-scoring one) calibrates itself, and every chain dates by that
  # calibration in its own topic numbers.
  chosen <- fit$set_choice$chain
  other <- setdiff(1:2, chosen)
  r <- fit$chains[[other]]$dating$recalibration
  expect_false(is.null(r))
  one <- fit$chains[[chosen]]
  expect_null(one$calibration_skipped)
  expect_identical(qm_calibrate_dating(one)$dating, one$dating)
  expect_false(identical(fit$alignment[, other], 1:3))
  expect_identical(quillmere:::aligned_chain(fit, other)$dating, one$dating)
  set.seed(5)
  before <- qm_predict_time(fit, corpus$docs[1:4])
  # The same map at two lengths: as a chain whose units also gave it a map
  # for long texts (its bands by position, where it has them, kept).
  r$lengths <- c(r$lengths, 8 * r$lengths)
  r$quantiles <- cbind(r$quantiles, r$quantiles)
  fit$chains[[other]]$dating$recalibration <- r
  set.seed(5)
  expect_equal(qm_predict_time(fit, corpus$docs[1:4]), before)
})

test_that("chains are the same under a sequential and a multisession plan", {
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  corpus <- planted_noise()
  local_sequential_plan()
  set.seed(7)
  before <- stats::runif(1)
  seq_fit <- fit_planted(corpus, chains = 2, seed = 7, n_iter = 40)
  after_seq <- stats::runif(1)
  future::plan("multisession", workers = 2)
  par_fit <- fit_planted(corpus, chains = 2, seed = 7, n_iter = 40)
  after_par <- stats::runif(1)
  # A worker killed while it runs chain 2: the chain is run again, and the
  # fit is the one nothing happened to.
  skip_on_os("windows")
  marker <- tempfile()
  restore <- replace_function("chain_worker", function(worker) {
    function(i, ...) {
      if (i == 2 && file.create(marker) && !file.exists(paste0(marker, "x"))) {
        file.create(paste0(marker, "x"))
        tools::pskill(Sys.getpid(), tools::SIGKILL)
      }
      worker(i, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  lost_fit <- fit_planted(corpus, chains = 2, seed = 7, n_iter = 40)
  restore()
  expect_true(file.exists(paste0(marker, "x")))
  expect_identical(lost_fit[setdiff(names(lost_fit), c("chains", "call"))],
                   seq_fit[setdiff(names(seq_fit), c("chains", "call"))])
  future::plan("sequential")
  expect_identical(par_fit[setdiff(names(par_fit), "chains")],
                   seq_fit[setdiff(names(seq_fit), "chains")])
  for (i in 1:2) {
    expect_identical(par_fit$chains[[i]][model_fields],
                     seq_fit$chains[[i]][model_fields])
  }
  # The caller's stream moves by the chains' seeds alone, whatever the plan.
  expect_identical(after_par, after_seq)
})

test_that("a chain whose model a worker cannot build is kept where the caller can read it", {
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  corpus <- planted_noise()
  local_sequential_plan()
  # The chains go out with a corpus description their tables do not fit,
  # so building each model fails in the worker, after its last sweep.
  restore <- replace_function("fit_chain_set", function(fit_set) {
    function(chain, ...) {
      chain$setup$documents <- chain$setup$documents[-1]
      fit_set(chain, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  future::plan("multisession", workers = 2)
  # Short chains on purpose: only the kept file is looked at.
  set.seed(1)
  err <- tryCatch(qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 4,
                         verbose = FALSE, chains = 2), error = identity)
  restore()
  # The workers end, and their temporary folders with them.
  future::plan("sequential")
  expect_match(conditionMessage(err),
               "2 of 2 chains failed; the first, chain 1: The chain finished its 4 sweeps, but building the model failed")
  path <- sub('.*the checkpoint "([^"]+)".*', "\\1", conditionMessage(err))
  on.exit(unlink(path), add = TRUE)
  expect_identical(dirname(path), normalizePath(tempdir()))
  expect_gt(file.size(path), 0)
})

test_that("qm_fit(chains = ) refuses what it cannot run", {
  corpus <- planted_noise()
  cases <- list(
    list(args = list(chains = 0), msg = "`chains` must be at least 1"),
    list(args = list(chains = 2.5), msg = "`chains` must be a whole number"),
    list(args = list(chains = 2, checkpoint = tempfile()),
         msg = "`checkpoint` holds one chain")
  )
  for (case in cases) {
    expect_error(do.call(qm_fit, c(list(corpus$docs, corpus$year, k = 2,
                                        n_iter = 5, verbose = FALSE),
                                   case$args)),
                 case$msg, class = "quillmere_error")
  }
  old <- options(quillmere.max_memory = 2e7)
  on.exit(options(old), add = TRUE)
  expect_error(qm_fit(corpus$docs, corpus$year, k = 2, n_iter = 5,
                      verbose = FALSE, chains = 500),
               "`chains` = 500 chains", class = "quillmere_error")
  set.seed(1)
  single <- suppressWarnings(qm_fit(corpus$docs, corpus$year, k = 2,
                                    n_iter = 5, verbose = FALSE))
  expect_error(qm_chain_terms(single), "a fit of several chains",
               class = "quillmere_error")

  # A chain lost on the way costs only itself.
  restore <- replace_function("chain_worker", function(worker) {
    function(i, ...) {
      if (i == 2) stop("worker lost")
      worker(i, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  set.seed(2)
  expect_warning(
    kept <- suppressWarnings(
      qm_fit(corpus$docs, corpus$year, k = 2, n_iter = 8, verbose = FALSE,
             chains = 3), classes = "quillmere_not_converged"),
    "1 of 3 chains failed and are left out \\(chain 2: worker lost\\)")
  expect_length(kept$chains, 2)
  expect_length(kept$chain_seeds, 2)
})

test_that("one interrupt ends a fit of chains, keeping the chains finished", {
  skip_if_no_signals()
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  corpus <- planted_noise()
  local_sequential_plan()
  ran <- new.env()
  ran$chains <- integer()
  ran$at <- 3
  fit_chains <- function(chains) {
    set.seed(1)
    withCallingHandlers(
      qm_fit(corpus$docs, corpus$year, k = 3, n_iter = 20, alpha = 1 / 3,
             beta = 0.01, time_weight = 10, verbose = FALSE, chains = chains),
      quillmere_not_converged = function(w) invokeRestart("muffleWarning"))
  }
  # Ctrl-C as chain 3 of 4 starts: chains 1 and 2 have finished.
  restore <- replace_function("chain_worker", function(worker) {
    function(i, ...) {
      ran$chains <- c(ran$chains, i)
      if (i == ran$at) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(30)
      }
      worker(i, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  start <- proc.time()[["elapsed"]]
  expect_warning(kept <- fit_chains(4),
                 "Interrupted: the fit is made of the 2 of 4 chains",
                 class = "quillmere_interrupted_fit")
  expect_lt(proc.time()[["elapsed"]] - start, 25)
  expect_identical(ran$chains, 1:3)
  expect_length(kept$chains, 2)
  # Too few finished for a fit of chains: the interrupt ends it all.
  ran$chains <- integer()
  ran$at <- 2
  expect_error(fit_chains(3), "Interrupted: 1 of 3 chains had finished",
               class = "quillmere_error")
  expect_identical(ran$chains, 1:2)
})

# A chain renumbered to the consensus carries every per-topic table in the
# new order, its priors per topic included (fold-in and qm_effect() pair
# them with the counts).
test_that("an aligned chain's alpha_k and covariate coefficients follow its topics", {
  k2 <- c("topic1", "topic2")
  m <- list(phi = matrix(1:4, 2, dimnames = list(k2, NULL)),
            psi = matrix(1:4, 2), ndk = matrix(1:6, 2), nkw = matrix(1:4, 2),
            nk = c(topic1 = 1, topic2 = 2),
            theta = matrix(1:6, 3, 2, dimnames = list(NULL, k2)),
            alpha = c(topic1 = 0.1, topic2 = 0.7),
            covariates = list(lambda = rbind(c(1, 2), c(3, 4)),
                              coefficients = rbind(c(1, 2), c(3, 4))))
  out <- aligned_chain(list(chains = list(m), alignment = matrix(2:1)), 1)
  expect_identical(out$alpha, c(topic1 = 0.7, topic2 = 0.1))
  expect_identical(out$covariates$lambda, rbind(c(3, 4), c(1, 2)))
  expect_identical(out$ndk[1, ], m$ndk[2, ])
})
