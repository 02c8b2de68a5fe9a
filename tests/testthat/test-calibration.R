test_that("calibration is a function of the chain and leaves R's stream alone", {
  p <- planted_corpus(n_docs = 90)
  group <- rep(1:45, each = 2)
  # The two parts of a text share its time stamp.
  p$year <- rep(p$year[c(TRUE, FALSE)], each = 2)
  fits <- lapply(1:2, function(i) {
    set.seed(3)
    fit <- quiet(qm_fit(p$docs, p$year, k = 3, n_iter = 20, verbose = FALSE,
                        group = group))
    list(fit = fit, after = runif(1))
  })
  expect_identical(fits[[1]], fits[[2]])
  fit <- fits[[1]]$fit
  expect_identical(fit$dating$group, group)
  # The generator is left where the chain left it: calibrating again neither
  # moves it nor changes the calibration.
  set.seed(9)
  before <- .Random.seed
  again <- qm_calibrate_dating(fit, group = group)
  expect_identical(.Random.seed, before)
  expect_identical(again, fit)
  expect_match(utils::capture.output(print(fit)),
               "^dating: calibrated on 45 units and 90 parts: evidence", all = FALSE)
  # The fixed rule of before stays at hand, and `evidence` still overrides.
  set.seed(4)
  theta <- predict(fit, p$docs[1:5])
  n <- lengths(p$docs[1:5])
  fixed <- qm_predict_time(fit, proportions = theta, calibrated = FALSE,
                           lengths = n)
  bare <- fit
  bare$dating <- NULL
  expect_identical(fixed, qm_predict_time(bare, proportions = theta,
                                          lengths = n))
  expect_false(identical(fixed, qm_predict_time(fit, proportions = theta,
                                                lengths = n)))
  width <- vapply(c(1, 8), function(m) {
    w <- qm_predict_time(fit, proportions = theta, evidence = m)
    mean(w$upper - w$lower)
  }, 0)
  expect_gt(width[1], width[2])
  expect_error(qm_fit(p$docs, p$year, k = 3, group = 1:3),
               "`group` must have one value per document")
})

test_that("calibration takes Date groups, lone stamps, and refuses too few units", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  # Groups share their stamps.
  p$year <- rep(c(1850, 1950), each = 12)
  fit <- quiet(qm_fit(p$docs, p$year, k = 2, n_iter = 10, verbose = FALSE))
  group <- rep(1:12, each = 2)
  by_number <- qm_calibrate_dating(fit, group = group)$dating
  by_day <- qm_calibrate_dating(fit, group = as.Date("2001-01-01") +
                                  group)$dating
  expect_false(is.null(by_day))
  by_day$group <- by_number$group
  expect_identical(by_day, by_number)
  # Asked for a calibration that cannot be made, an error: the model keeps
  # the one it has.
  expect_error(qm_calibrate_dating(fit, group = rep(1:3, c(8, 4, 12))),
               "cannot be calibrated on 3 units with tokens .* at least 10")
  # A fold that takes out the one document of the other stamp smooths at
  # the model's resolution, not an infinite one.
  stamp <- rep(2000, 24)
  stamp[24] <- 2001
  expect_no_warning(lone <- quiet(qm_fit(p$docs, stamp, k = 2, n_iter = 10,
                                         verbose = FALSE)))
  expect_s3_class(lone$dating, "qm_dating")
})

test_that("a fit says when its dating is not calibrated, and keeps its group", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  p$year <- rep(c(1850, 1950), each = 12)
  pairs <- rep(1:12, each = 2)
  # Too few units: the fit is kept, uncalibrated, and says why.
  set.seed(1)
  expect_warning(few <- qm_fit(p$docs, p$year, k = 2, n_iter = 5,
                               verbose = FALSE, group = rep(1:4, each = 6),
                               trace_every = 0),
                 "not calibrated: the corpus has 4 units with tokens \\(documents joined by `group`\\), fewer than the 10",
                 class = "quillmere_dating_uncalibrated")
  expect_null(few$dating)
  # Groups are texts of one stamp: others are refused before any draw.
  seed <- .Random.seed
  mixed <- rep(1:8, c(3, 3, 3, 2, 4, 3, 3, 3))
  expect_error(qm_fit(p$docs, p$year, k = 2, verbose = FALSE, group = mixed),
               "`group` joins documents with different time stamps in 1 of its 8 groups \\(\"5\": 1850 to 1950",
               class = "quillmere_error")
  expect_error(qm_calibrate_dating(few, group = mixed),
               "different time stamps", class = "quillmere_error")
  expect_identical(.Random.seed, seed)
  # Calibrated again, a fit made with `group` keeps it unless told not to.
  set.seed(2)
  fit <- qm_fit(p$docs, p$year, k = 2, n_iter = 10, verbose = FALSE,
                group = pairs, trace_every = 0)
  expect_identical(qm_calibrate_dating(fit), fit)
  expect_message(single <- qm_calibrate_dating(fit, group = NULL),
                 "holds out single documents")
  expect_null(single$dating$group)
  expect_identical(single$dating,
                   qm_calibrate_dating(qm_calibrate_dating(fit, group = NULL))$dating)
})

test_that("a failed calibration leaves the fitted chain, uncalibrated", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  set.seed(1)
  fit <- qm_fit(p$docs, p$year, k = 2, n_iter = 5, verbose = FALSE,
                trace_every = 0)
  # The last step of a fit fails, as it would when memory runs out.
  restore <- replace_function("calibrate_dating", function(calibrate) {
    function(...) stop("cannot allocate vector of size 646.2 Mb")
  })
  on.exit(restore(), add = TRUE)
  set.seed(1)
  expect_warning(kept <- qm_fit(p$docs, p$year, k = 2, n_iter = 5,
                                verbose = FALSE, trace_every = 0),
                 "calibration at the end of the fit failed \\(cannot allocate.*returned uncalibrated",
                 class = "quillmere_dating_failed")
  restore()
  expect_null(kept$dating)
  fields <- setdiff(names(fit), c("dating", "call"))
  expect_identical(kept[fields], fit[fields])
  expect_identical(qm_calibrate_dating(kept)$dating, fit$dating)
})

test_that("an uncalibrated fit made with `group` keeps it for a later calibration or continuation", {
  set.seed(3)
  p <- planted_corpus(c(1850, 1950), n_docs = 24, doc_len = 10, n_terms = 4)
  p$year <- rep(c(1850, 1950), each = 12)
  pairs <- rep(1:12, each = 2)
  # Short chains on purpose: only the group's way through is looked at.
  fit_pairs <- function(n_iter) {
    suppressWarnings(qm_fit(p$docs, p$year, k = 2, n_iter = n_iter,
                            verbose = FALSE, group = pairs, trace_every = 0),
                     classes = "quillmere_not_converged")
  }
  set.seed(1)
  full <- fit_pairs(10)
  restore <- replace_function("calibrate_dating", function(calibrate) {
    function(...) stop("cannot allocate vector of size 646.2 Mb")
  })
  on.exit(restore(), add = TRUE)
  set.seed(1)
  kept <- suppressWarnings(fit_pairs(5), classes = "quillmere_dating_failed")
  restore()
  expect_null(kept$dating)
  expect_identical(kept$group, pairs)
  # Continued, the chain is the one fitted at once, calibrated on the pairs.
  more <- suppressWarnings(qm_continue(kept, 5),
                           classes = "quillmere_not_converged")
  expect_identical(more$dating, full$dating)
  expect_identical(qm_calibrate_dating(kept)$dating$group, pairs)
})

test_that("a fit may skip its calibration, which dating then makes as the fit would have", {
  p <- planted_corpus(n_docs = 60)
  group <- rep(1:30, each = 2)
  p$year <- rep(p$year[c(TRUE, FALSE)], each = 2)
  # A short chain is enough: the calibration is a function of its state.
  fit_with <- function(calibrate) {
    set.seed(3)
    fit <- quiet(qm_fit(p$docs, p$year, k = 3, n_iter = 10, verbose = FALSE,
                        group = group, calibrate = calibrate))
    list(fit = fit, after = runif(1))
  }
  full <- fit_with(TRUE)
  expect_message(lazy <- fit_with(FALSE), "calibration was skipped",
                 class = "quillmere_calibration_skipped")
  # The stream is left where a calibrated fit leaves it.
  expect_identical(lazy$after, full$after)
  full <- full$fit
  lazy <- lazy$fit
  expect_null(lazy$dating)
  expect_identical(lazy$calibration_skipped$group, group)
  expect_match(utils::capture.output(print(lazy)), "^dating: not calibrated",
               all = FALSE)
  # Calibrated later, the model is the calibrated fit's (bar its call).
  same_call <- function(m, as) {
    m$call <- as$call
    m
  }
  expect_identical(same_call(qm_calibrate_dating(lazy), full), full)
  # Dating calibrates first, says so, and dates as the calibrated fit does.
  theta <- full$theta[1:4, ]
  n <- full$doc_lengths[1:4]
  expect_message(dated <- qm_predict_time(lazy, proportions = theta,
                                          lengths = n),
                 "fit <- qm_calibrate_dating\\(fit\\)",
                 class = "quillmere_dating_calibrating")
  expect_identical(dated, qm_predict_time(full, proportions = theta,
                                          lengths = n))
  # A continued chain keeps the choice.
  set.seed(5)
  on_full <- quiet(qm_continue(full, 5))
  set.seed(5)
  expect_message(on_lazy <- quiet(qm_continue(lazy, 5)), class =
                   "quillmere_calibration_skipped")
  expect_null(on_lazy$dating)
  expect_identical(same_call(qm_calibrate_dating(on_lazy), on_full), on_full)
  # So does a checkpoint resumed.
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  set.seed(3)
  saved <- suppressMessages(quiet(qm_fit(p$docs, p$year, k = 3, n_iter = 10,
                                         verbose = FALSE, group = group,
                                         calibrate = FALSE,
                                         checkpoint = path)))
  expect_message(resumed <- quiet(qm_continue(path)),
                 class = "quillmere_calibration_skipped")
  expect_identical(resumed, saved)

  # Too few units: dating warns, as a fit would have, and uses the fixed
  # rule.
  few <- suppressMessages(quiet(qm_fit(p$docs[1:16], p$year[1:16], k = 2,
                                       n_iter = 5, verbose = FALSE,
                                       calibrate = FALSE,
                                       group = group[1:16])))
  expect_warning(qm_predict_time(few, proportions = few$theta[1:4, ],
                                 lengths = n),
                 class = "quillmere_dating_uncalibrated")
  expect_error(qm_fit(p$docs, p$year, k = 2, calibrate = NA),
               "`calibrate`", class = "quillmere_error")
  expect_error(qm_fit(p$docs, p$year, k = 2, chains = 2, calibrate = FALSE),
               "single chain", class = "quillmere_error")
})
