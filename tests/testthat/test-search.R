search_corpus <- function() {
  set.seed(21)
  corpus <- planted_corpus(c(1820, 1900, 1980), n_docs = 90, doc_len = 16,
                           n_terms = 8)
  # Three paragraphs per "speech": whole speeches are held out.
  corpus$speech <- rep(seq_len(30), each = 3)
  corpus
}

run_search <- function(corpus, ...) {
  quiet(qm_search(corpus$docs, corpus$year, k = c(2, 3),
                  time_weight = c(1, 15), seeds = 1:2, groups = corpus$speech,
                  holdout = 0.2, n_iter = 15, foldin_iter = 10, ...))
}

test_that("qm_search() scores every cell on the same held-out speeches", {
  corpus <- search_corpus()
  set.seed(99)
  before <- .Random.seed
  s <- run_search(corpus, keep_fits = TRUE)
  expect_identical(.Random.seed, before)
  expect_s3_class(s, "qm_search")
  expect_identical(names(s), c("k", "time_weight", "seed", "perplexity",
                               "coherence", "npmi", "exclusivity",
                               "dating_error", "stability", "seconds",
                               "error"))
  expect_identical(s$k, rep(2:3, each = 4))
  expect_identical(s$time_weight, rep(rep(c(1, 15), each = 2), 2))
  expect_identical(s$seed, rep(1:2, 4))
  expect_false(anyNA(s[, 1:9]))
  expect_true(all(is.na(s$error)))
  held <- attr(s, "holdout")
  expect_identical(length(held), 18L)
  expect_true(all(table(corpus$speech[held]) == 3))
  # The planted three topics beat two on held-out fit and dating.
  expect_lt(max(s$perplexity[s$k == 3]), min(s$perplexity[s$k == 2]))

  # A cell is a plain set.seed() and qm_fit() on the training documents.
  x <- tokens_to_dense(corpus$docs)[-held, ]
  x <- x[, colSums(x) > 0]
  set.seed(2)
  plain <- quiet(qm_fit(x, corpus$year[-held], k = 3, time_weight = 15,
                        n_iter = 15, verbose = FALSE))
  kept <- attr(s, "fits")[[which(s$k == 3 & s$time_weight == 15 &
                                   s$seed == 2)]]
  for (f in c("ndk", "nkw", "psi")) expect_identical(kept[[f]], plain[[f]])
  q <- qm_quality(plain, x)
  expect_equal(s$coherence[8], mean(q$coherence))
  expect_equal(s$exclusivity[8], mean(q$exclusivity))
  expect_equal(s$stability[7:8],
               rep(mean(qm_stability(attr(s, "fits")[7:8])$stability), 2))

  # Nothing held out: no held-out scores; the default time weight is used.
  # Nor a calibration: the kept fit is calibrated when first dated.
  none <- qm_search(corpus$docs, corpus$year, k = 2, seeds = 1, holdout = 0,
                    n_iter = 5, keep_fits = TRUE)
  expect_true(is.na(none$perplexity) && is.na(none$dating_error))
  expect_false(is.null(attr(none, "fits")[[1]]$calibration_skipped))
  attr(none, "fits") <- NULL
  expect_true(is.na(none$stability))
  set.seed(1)
  default_fit <- qm_fit(corpus$docs, corpus$year, k = 2, n_iter = 5,
                        verbose = FALSE)
  expect_identical(none$time_weight, default_fit$time_weight)
  expect_null(attr(none, "fits"))
  expect_output(print(s), "8 fits, 18 held-out documents")
})

test_that("qm_search() gives the same table under every future plan", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  corpus <- search_corpus()
  local_sequential_plan()
  seq_table <- run_search(corpus)
  future::plan("multisession", workers = 2)
  par_table <- run_search(corpus)
  future::plan("sequential")
  drop <- "seconds"
  expect_identical(as.data.frame(par_table)[setdiff(names(par_table), drop)],
                   as.data.frame(seq_table)[setdiff(names(seq_table), drop)])
  expect_identical(attr(par_table, "holdout"), attr(seq_table, "holdout"))
})

test_that("qm_search() reports a step of progress per cell", {
  skip_if_not_installed("progressr")
  corpus <- search_corpus()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- character()
  withCallingHandlers(
    qm_search(corpus$docs, corpus$year, k = c(2, 3), seeds = 1:2,
              holdout = 0.2, n_iter = 3, foldin_iter = 3),
    progression = function(cond) {
      if (identical(cond$type, "update")) steps <<- c(steps, cond$message)
    })
  expect_setequal(steps, c("k = 2, seed 1", "k = 2, seed 2", "k = 3, seed 1",
                           "k = 3, seed 2"))
})

test_that("qm_search() plots and checks its arguments", {
  corpus <- search_corpus()
  s <- qm_search(corpus$docs, corpus$year, k = c(2, 3), seeds = 1:2,
                 holdout = 0.2, n_iter = 5, foldin_iter = 5)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(s), s)
  expect_error(plot(s, metrics = "speed"), "`metrics` must be some of",
               class = "quillmere_error")
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(s), "ggplot")

  cases <- list(
    list(args = list(k = 0), msg = "`k` must hold values of at least 1"),
    list(args = list(k = c(2, 2)), msg = "`k` holds duplicated values"),
    list(args = list(k = 2, seeds = 1.5), msg = "`seeds` must hold whole"),
    list(args = list(k = 2, time_weight = -1), msg = "`time_weight` must hold"),
    list(args = list(k = 2, holdout = -0.1), msg = "not negative"),
    list(args = list(k = 2, holdout = c(1, 1)), msg = "distinct whole numbers"),
    list(args = list(k = 2, holdout = c(TRUE, FALSE)),
         msg = "one TRUE/FALSE per document"),
    list(args = list(k = 2, groups = 1:3),
         msg = "`groups` must have one value"),
    list(args = list(k = 2, holdout = 2:90),
         msg = "fewer than two training documents"),
    list(args = list(k = 2, verbose = TRUE), msg = "must not set `verbose`")
  )
  for (case in cases) {
    expect_error(do.call(qm_search, c(list(corpus$docs, corpus$year),
                                      case$args)),
                 case$msg, class = "quillmere_error")
  }
})

test_that("qm_search() warns once about unlevelled cells, not about discarded fits", {
  corpus <- search_corpus()
  for (keep in c(FALSE, TRUE)) {
    seen <- character()
    withCallingHandlers(
      qm_search(corpus$docs, corpus$year, k = 3, seeds = 1:2, holdout = 0.2,
                groups = corpus$speech, n_iter = 3, trace_every = 1,
                foldin_iter = 5,
                keep_fits = keep),
      warning = function(w) {
        seen <<- c(seen, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_length(seen, 1)
    expect_match(seen, "2 of the 2 cells had not levelled off \\(k = 3, seed 1; k = 3, seed 2\\)")
    expect_identical(grepl("qm_continue", seen), keep)
  }
})

test_that("qm_search() refuses an impossible cell before any fit and keeps the cells done when one fails", {
  corpus <- search_corpus()
  expect_error(qm_search(corpus$docs, corpus$year, k = c(2, 3, 4, 1e9),
                         seeds = 1, holdout = 0.2, n_iter = 3),
               "The cell k = 1000000000, seed 1 cannot be fitted: `k` = 1000000000 topics",
               class = "quillmere_error")
  # Priors per topic or learned reach the cells' checks as qm_fit() takes
  # them (they used to stop there with a bare R error).
  for (alpha in list("learn", c(0.3, 0.3))) {
    s <- suppressWarnings(qm_search(corpus$docs, corpus$year, k = 2,
                                    seeds = 1, holdout = 0.2, n_iter = 3,
                                    foldin_iter = 3, alpha = alpha))
    expect_s3_class(s, "qm_search")
  }
  expect_error(qm_search(corpus$docs, corpus$year, k = 2, seeds = 1,
                         n_iter = "many"),
               "`n_iter` must be a number of sweeps", class = "quillmere_error")
  # A failure while fitting (here planted in one cell) leaves the others'
  # rows and fits, and records the error in the failed cell's row.
  restore <- replace_function("search_cell", function(cell) {
    function(cell_, ...) {
      if (cell_$k == 3 && cell_$seed == 2) stop("worker lost")
      cell(cell_, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  expect_warning(
    s <- qm_search(corpus$docs, corpus$year, k = c(2, 3), seeds = 1:2,
                   holdout = 0.2, n_iter = 5, foldin_iter = 5, keep_fits = TRUE),
    "1 of 4 cells failed")
  bad <- s$k == 3 & s$seed == 2
  expect_identical(s$error[bad], "worker lost")
  expect_true(all(is.na(unlist(s[bad, c("perplexity", "coherence",
                                        "stability")]))))
  expect_false(anyNA(s$perplexity[!bad]))
  expect_true(all(is.na(s$error[!bad])))
  expect_null(attr(s, "fits")[[which(bad)]])
  expect_s3_class(attr(s, "fits")[[which(!bad)[1]]], "qm_model")
  restore()
  # A cell's chain whose model cannot be built is kept in this session's
  # temporary folder, which outlives the worker that ran the cell.
  seen <- new.env()
  restore_cell <- replace_function("search_cell", function(cell) {
    function(cell_, ...) {
      withCallingHandlers(cell(cell_, ...), error = function(e) {
        seen$class <- class(e)
      })
    }
  })
  on.exit(restore_cell(), add = TRUE)
  restore_model <- replace_function("new_qm_model", function(build) {
    function(...) stop("cannot allocate vector of size 1.2 Gb")
  })
  on.exit(restore_model(), add = TRUE)
  expect_warning(
    s <- qm_search(corpus$docs, corpus$year, k = 2, seeds = 1:2,
                   holdout = 0.2, n_iter = 5, foldin_iter = 5),
    "2 of 2 cells failed")
  restore_model()
  restore_cell()
  kept <- sub('.*the checkpoint "([^"]+)".*', "\\1", s$error)
  on.exit(unlink(kept), add = TRUE)
  expect_match(s$error, "finished its 5 sweeps, but building the model failed")
  expect_identical(dirname(kept), rep(normalizePath(tempdir()), 2))
  # The worker writes nothing: the chain comes back with its error, so a
  # worker on another machine loses nothing either.
  expect_true("quillmere_chain_unbuilt" %in% seen$class)
})

test_that("one interrupt ends qm_search(), keeping the cells finished", {
  skip_if_no_signals()
  corpus <- search_corpus()
  local_sequential_plan()
  ran <- new.env()
  ran$cells <- character()
  # The costliest cells go first: k = 3 with seeds 1 and 2, then k = 2.
  # Ctrl-C as the second cell starts.
  restore <- replace_function("search_cell", function(cell) {
    function(cell_, ...) {
      ran$cells <- c(ran$cells, sprintf("%d/%d", cell_$k, cell_$seed))
      if (cell_$k == 3 && cell_$seed == 2) {
        tools::pskill(Sys.getpid(), tools::SIGINT)
        Sys.sleep(30)
      }
      cell(cell_, ...)
    }
  })
  on.exit(restore(), add = TRUE)
  start <- proc.time()[["elapsed"]]
  expect_warning(
    s <- qm_search(corpus$docs, corpus$year, k = c(2, 3), seeds = 1:2,
                   groups = corpus$speech, holdout = 0.2, n_iter = 5,
                   foldin_iter = 5),
    "Interrupted: 1 of 4 cells had finished", class = "quillmere_interrupted_search")
  expect_lt(proc.time()[["elapsed"]] - start, 25)
  expect_identical(ran$cells, c("3/1", "3/2"))
  done <- s$k == 3 & s$seed == 1
  expect_false(is.na(s$perplexity[done]))
  expect_identical(s$error[!done], rep("interrupted", 3))
})

test_that("qm_search(dating = FALSE) skips the calibration and the dating error", {
  corpus <- search_corpus()
  one <- function(...) {
    qm_search(corpus$docs, corpus$year, k = 2, seeds = 1,
              groups = corpus$speech, holdout = 0.2, n_iter = 10,
              foldin_iter = 5, ...)
  }
  dated <- suppressWarnings(one())
  expect_silent(plain <- suppressWarnings(one(dating = FALSE,
                                              keep_fits = TRUE)))
  expect_true(is.na(plain$dating_error))
  expect_false(is.na(dated$dating_error))
  cols <- c("k", "time_weight", "seed", "perplexity", "coherence", "npmi",
            "exclusivity")
  expect_identical(as.data.frame(plain)[cols], as.data.frame(dated)[cols])
  expect_false(is.null(attr(plain, "fits")[[1]]$calibration_skipped))
  expect_error(one(calibrate = FALSE), "`calibrate`.*see `dating`",
               class = "quillmere_error")
  expect_error(one(dating = NA), "`dating`", class = "quillmere_error")
})

test_that("qm_search() fits its cells with covariates and scores under the held-out ones", {
  corpus <- search_corpus()
  # A covariate of the speech, so that held-out speeches have their own.
  data <- data.frame(side = factor(rep(c("a", "b"), 15)[corpus$speech]))
  one <- function(...) {
    qm_search(corpus$docs, corpus$year, k = 2, seeds = 1,
              groups = corpus$speech, holdout = 0.2, n_iter = 10,
              foldin_iter = 5, prevalence = ~ side, keep_fits = TRUE, ...)
  }
  res <- suppressWarnings(suppressMessages(one(data = data)))
  fit <- attr(res, "fits")[[1]]
  held <- attr(res, "holdout")
  expect_identical(nrow(fit$covariates$x), 90L - length(held))
  expect_true(is.finite(res$perplexity) && is.finite(res$dating_error))
  expect_error(one(data = data[1:10, , drop = FALSE]),
               "`data` has 10 rows for the 90 documents", class = "quillmere_error")
  expect_error(one(), "`prevalence` needs the documents' covariates",
               class = "quillmere_error")
})
