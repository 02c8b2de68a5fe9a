chain_corpus <- function() {
  set.seed(7)
  planted_corpus(n_docs = 40, doc_len = 12, n_terms = 8)
}

# qm_fit() with the sweep count written into the call, so that the call of
# a continued chain can match it.
fit_sweeps <- function(cp, n, ...) {
  eval(bquote(qm_fit(cp$docs, cp$year, k = 3, n_iter = .(n),
                     trace_every = 4, verbose = FALSE, ...)))
}

test_that("a continued chain equals the uninterrupted run, bit for bit", {
  cp <- chain_corpus()
  set.seed(3)
  whole <- suppressWarnings(fit_sweeps(cp, 25))
  seed_after <- .Random.seed
  splits <- list(c(25, 0), c(24, 1), c(1, 24), c(10, 7, 0, 8), c(3, 1, 21))
  for (split in splits) {
    set.seed(3)
    fit <- suppressWarnings(fit_sweeps(cp, split[1]))
    for (more in split[-1]) fit <- suppressWarnings(qm_continue(fit, more))
    expect_identical(fit, whole, label = paste(split, collapse = "+"))
    expect_identical(.Random.seed, seed_after)
  }
  expect_identical(whole$n_iter, 25L)
  expect_identical(whole$trace$sweep, seq(0L, 24L, by = 4L))
  expect_identical(range(whole$z), c(0L, 2L))
  expect_identical(length(whole$z), sum(whole$doc_lengths))
  expect_identical(whole$native_path %in% c("avx2", "portable"), TRUE)
  # The final state's topics give the model's counts.
  doc <- rep(seq_along(whole$doc_lengths), whole$doc_lengths)
  expect_identical(unname(whole$ndk),
                   unclass(table(factor(whole$z, 0:2), factor(doc))),
                   ignore_attr = TRUE)
})

test_that("phi is the running mean's; a model without one goes on from its counts", {
  cp <- chain_corpus()
  set.seed(3)
  fit <- suppressWarnings(fit_sweeps(cp, 60, alpha = 1 / 3, beta = 0.01,
                                    time_weight = 10))
  m <- fit$nkw_mean
  v <- length(fit$vocab)
  expect_identical(dimnames(m), dimnames(fit$nkw))
  expect_identical(fit$phi, (m + fit$beta) / (rowSums(m) + v * fit$beta))
  # A model of a version that kept no mean: its counts start the mean.
  old <- fit
  old$nkw_mean <- NULL
  more <- suppressWarnings(qm_continue(old, 1))
  expect_identical(more$nkw_mean, fit$nkw + (more$nkw - fit$nkw) / 50)
  old$nkw_mean <- fit$nkw_mean[-1, ]
  expect_error(qm_continue(old, 1),
               "`nkw_mean` do not fit its 3 topics",
               class = "quillmere_error")
})

test_that("continued runs report progress in the chain's own sweeps", {
  cp <- chain_corpus()
  set.seed(3)
  fit <- suppressWarnings(fit_sweeps(cp, 60))
  out <- capture.output(suppressWarnings(qm_continue(fit, 60, verbose = TRUE)))
  expect_identical(out, c("iteration 100 / 120", "iteration 120 / 120"))
})

test_that("n_iter = \"auto\" stops at the first check that finds a plateau", {
  cp <- chain_corpus()
  set.seed(3)
  auto <- qm_fit(cp$docs, cp$year, k = 3, n_iter = "auto", verbose = FALSE)
  expect_true(auto$converged)
  expect_identical(auto$n_iter %% 50L, 0L)
  set.seed(3)
  fixed <- qm_fit(cp$docs, cp$year, k = 3, n_iter = auto$n_iter,
                  verbose = FALSE)
  fields <- setdiff(names(fixed), "call")
  expect_identical(auto[fields], fixed[fields])
  # The check 50 sweeps before had not found it levelled off.
  before <- auto$trace[auto$trace$sweep <= auto$n_iter - 50, ]
  if (auto$n_iter > 50) {
    expect_false(quillmere:::trace_converged(
      before, auto$n_iter - 50, sum(auto$doc_lengths),
      quillmere:::model_schedule(auto)))
  }
})

test_that("the trace and logLik() follow the documented formula", {
  cp <- chain_corpus()
  set.seed(3)
  fit <- suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, alpha = 0.4,
                                 beta = 0.05, n_iter = 20, time_weight = 5,
                                 trace_every = 10, verbose = FALSE))
  K <- 3
  V <- length(fit$vocab)
  nd <- fit$doc_lengths
  t <- quillmere:::time_to_unit(fit$time_scale, fit$time)
  w <- pmin(1, 5 / pmax(nd, 1))
  a <- fit$psi[, 1]
  b <- fit$psi[, 2]
  words <- sum(lgamma(V * 0.05) - lgamma(fit$nk + V * 0.05) +
                 rowSums(lgamma(fit$nkw + 0.05) - lgamma(0.05)))
  topics <- sum(lgamma(K * 0.4) - lgamma(nd + K * 0.4) +
                  colSums(lgamma(fit$ndk + 0.4) - lgamma(0.4)))
  dens <- outer(a - 1, log(t)) + outer(b - 1, log1p(-t)) - lbeta(a, b)
  time <- sum(w * colSums(fit$ndk * dens))
  expected <- c(words = words, topics = topics, time = time,
                total = words + topics + time)
  expect_equal(fit$loglik, expected, tolerance = 1e-10)
  last <- fit$trace[fit$trace$sweep == 20, ]
  expect_equal(unlist(last[c("words", "topics", "time", "total")]),
               expected, tolerance = 1e-10)
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_equal(as.numeric(ll), expected[["total"]], tolerance = 1e-10)
  expect_identical(attr(ll, "nobs"), sum(nd))
  expect_identical(attr(ll, "df"), K * (V - 1) + length(nd) * (K - 1) + 2 * K)
  # The start: random topics, flat Beta shapes, recorded as sweep 0.
  expect_identical(fit$trace$sweep, c(0L, 10L, 20L))
  expect_equal(fit$trace$time[1], 0)
  expect_lt(fit$trace$total[1], fit$trace$total[3])
})

test_that("a short run warns that it has not converged, a long one not", {
  keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1910
  set.seed(3)
  expect_warning(short <- suppressMessages(
    qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4, n_iter = 10,
           trace_every = 2, verbose = FALSE)),
    class = "quillmere_not_converged")
  expect_false(short$converged)
  expect_match(capture.output(print(short))[4], "still rising")
  w <- tryCatch(qm_continue(short, 2), warning = conditionMessage)
  expect_match(w, "qm_continue(fit, n_iter = 12)", fixed = TRUE)
  cp <- chain_corpus()
  set.seed(3)
  expect_no_warning(long <- fit_sweeps(cp, 300))
  expect_true(long$converged)
  out <- capture.output(print(long))
  expect_match(out[4], "levelled off")
  expect_match(out[4], long$native_path)
  # Without a trace there is nothing to judge.
  set.seed(3)
  expect_no_warning(bare <- qm_fit(cp$docs, cp$year, k = 3, n_iter = 5,
                                   trace_every = 0, verbose = FALSE))
  expect_identical(bare$converged, NA)
  expect_identical(nrow(bare$trace), 0L)
  expect_match(capture.output(print(bare))[4], "not recorded")
})

test_that("bad chain arguments are refused before any sweep", {
  cp <- chain_corpus()
  fit <- suppressWarnings(fit_sweeps(cp, 4))
  dir <- file.path(tempdir(), "no-such-dir", "x.rds")
  cases <- list(
    list(quote(qm_fit(cp$docs, cp$year, k = 3, n_iter = "lots")),
         "`n_iter` must be a number of sweeps or \"auto\""),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, trace_every = -1)),
         "`trace_every` must be at least 0"),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, n_iter = "auto",
                      trace_every = 0)), "needs a trace"),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, checkpoint = 1)),
         "`checkpoint` must be a file path"),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, checkpoint = dir)),
         "does not exist"),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, checkpoint = tempdir())),
         "must name a file"),
    list(quote(qm_fit(cp$docs, cp$year, k = 3, checkpoint_every = 0)),
         "`checkpoint_every` must be at least 1"),
    list(quote(qm_continue(fit)), "`n_iter` is required"),
    list(quote(qm_continue(fit, -1)), "`n_iter` must be at least 0"),
    list(quote(qm_continue(unclass(fit), 1)), "must be a model fitted"),
    list(quote(qm_continue(fit$phi, 1)), "must be a model fitted"),
    list(quote(logLik(structure(list(), class = "qm_model"))),
         "fitted by an older version of quillmere")
  )
  for (case in cases) {
    seed <- .Random.seed
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 class = "quillmere_error")
    expect_identical(.Random.seed, seed)
  }
})

test_that("the progress display reports elapsed and left time and changes no result", {
  cp <- chain_corpus()
  old <- options(quillmere.progress = FALSE, quillmere.progress_after = 0,
                 quillmere.progress_every = 0, cli.dynamic = FALSE)
  on.exit(options(old))
  set.seed(5)
  plain <- quiet(qm_fit(cp$docs, cp$year, k = 3, n_iter = 30, verbose = FALSE))
  options(quillmere.progress = TRUE)
  set.seed(5)
  lines <- capture.output(type = "message", shown <- quiet(
    qm_fit(cp$docs, cp$year, k = 3, n_iter = 30, verbose = FALSE)))
  expect_identical(shown, plain)
  # One display: the chain's sweeps, then the dating calibration.
  calibrating <- grepl("calibrating", lines)
  expect_match(lines[!calibrating],
               "^quillmere: sweep [0-9]+ / 30, [0-9]+s elapsed, about [0-9]+s left$")
  expect_match(lines[calibrating],
               "^quillmere: calibrating the dating, [0-9]+s elapsed, about [0-9]+s left$")
  expect_identical(which(calibrating)[1], sum(!calibrating) + 1L)
  expect_identical(lines[1], sub("sweep [0-9]+", "sweep 10", lines[1]))
  set.seed(5)
  lines <- capture.output(type = "message", quiet(
    qm_fit(cp$docs, cp$year, k = 3, n_iter = "auto", verbose = FALSE)))
  expect_match(lines[1], "sweep 10 \\(at most 5000, until the trace levels off\\).*at most")
})

test_that("a chain whose model cannot be built is kept as a checkpoint", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  set.seed(1)
  fit <- qm_fit(p$docs, p$year, k = 2, n_iter = 5, verbose = FALSE,
                trace_every = 0)
  seed_after <- .Random.seed
  # The model's tables are built after the last sweep; that step fails.
  restore <- replace_function("new_qm_model", function(build) {
    function(...) stop("cannot allocate vector of size 1.2 Gb")
  })
  on.exit(restore(), add = TRUE)
  set.seed(1)
  err <- tryCatch(qm_fit(p$docs, p$year, k = 2, n_iter = 5, verbose = FALSE,
                         trace_every = 0), error = identity)
  restore()
  expect_s3_class(err, "quillmere_error")
  expect_match(conditionMessage(err),
               "finished its 5 sweeps, but building the model failed \\(cannot allocate.*qm_continue")
  path <- sub('.*the checkpoint "([^"]+)".*', "\\1", conditionMessage(err))
  on.exit(unlink(path), add = TRUE)
  set.seed(99)
  again <- qm_continue(path, verbose = FALSE)
  fields <- setdiff(names(fit), "call")
  expect_identical(again[fields], fit[fields])
  expect_identical(.Random.seed, seed_after)
})
