# The share time model. Its fixtures are small and its chains short (150
# sweeps at most, a fraction of a second each).

# A topic's own curve over the cells that hold text: the Beta density, or
# the share model's exp(E_k); its modes are the local maxima of at least a
# fifth of its highest, in years.
curve_modes <- function(fit, k) {
  u <- time_to_unit(fit$time_scale, fit$time)
  if (identical(fit$time_model, "share")) {
    cells <- sort(unique(time_cell(u, fit$share$margin, fit$share$cells)))
    t <- cell_centres(fit$share$margin, fit$share$cells)[cells]
    p <- exp(fit$share$table[cells, k])
  } else {
    t <- sort(unique(u))
    p <- stats::dbeta(t, fit$psi[k, "a"], fit$psi[k, "b"])
  }
  n <- length(p)
  top <- c(TRUE, p[-1] > p[-n]) & c(p[-n] >= p[-1], TRUE) & p >= 0.2 * max(p)
  unit_to_time(fit$time_scale, t[top])
}

test_that("a topic of two periods gets both its modes under share, not under the Beta", {
  pc <- two_period_corpus(1)
  modes <- lapply(c(beta = "beta", share = "share"), function(tm) {
    set.seed(1)
    fit <- suppressMessages(qm_fit(pc$x, pc$year, k = 3, n_iter = 150,
                                   time_model = tm, calibrate = FALSE))
    own <- rowSums(fit$phi[, grep("^t1w", colnames(fit$phi))])
    curve_modes(fit, which.max(own))
  })
  # Within 3 % of the span (100 years) of each planted mode, and no other.
  expect_length(modes$share, 2)
  expect_true(all(abs(modes$share - c(1925, 1975)) <= 3))
  expect_length(modes$beta, 1)
})

test_that("the share model's state agrees with its counts and its trace", {
  pc <- two_period_corpus(2, n_docs = 120, doc_len = 20)
  set.seed(3)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 3, n_iter = 60, time_model = "share",
           calibrate = FALSE, trace_every = 60)))
  sh <- fit$share
  expect_identical(fit$time_model, "share")
  expect_identical(dim(sh$table), c(256L, 3L))
  expect_identical(dim(sh$coef), c(12L, 3L))
  # The corpus' weights per cell and the documents' counts.
  u <- time_to_unit(fit$time_scale, fit$time)
  cell <- time_cell(u, sh$margin, sh$cells)
  w <- doc_time_weights(fit$time_weight, fit$doc_lengths)
  expect_equal(sh$weights, as.vector(tapply(fit$doc_lengths * w,
                                            factor(cell, 1:256), sum,
                                            default = 0)))
  expect_equal(unname(colSums(fit$ndk)), fit$doc_lengths)
  expect_equal(unname(rowSums(fit$ndk)), unname(fit$nk))
  # The table is the spline less log Z, and each curve averages to 1 over
  # the corpus' weights.
  centres <- cell_centres(sh$margin, sh$cells)
  B <- splines::splineDesign(sh$knots, centres, ord = 4L)
  expect_equal(unname(sh$table), unname(sweep(B %*% sh$coef, 2, sh$log_z)),
               tolerance = 1e-12)
  expect_equal(unname(colSums(sh$weights * exp(sh$table))),
               rep(sum(sh$weights), 3), tolerance = 1e-12)
  # The trace's time term: each token's log density g(t) exp(E_k(t)).
  log_g <- log(sh$weights / (sum(sh$weights) * (1 - 2 * sh$margin) / 256))
  dens <- t(sh$table[cell, ] + log_g[cell])
  expect_equal(fit$loglik[["time"]], sum(w * colSums(fit$ndk * dens)),
               tolerance = 1e-10)
  expect_equal(tail(fit$trace$time, 1), fit$loglik[["time"]])
  # psi is still the Beta of the assignments, by their moments.
  expect_true(all(is.finite(fit$psi) & fit$psi > 0))
  # Without time weight the cells carry nothing: flat curves, no time term.
  set.seed(3)
  flat <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 3, n_iter = 60, time_model = "share",
           calibrate = FALSE, time_weight = 0)))
  expect_identical(flat$loglik[["time"]], 0)
  expect_true(all(flat$share$table == 0))
})

test_that("a share fit without time weight reads the corpus' tokens as its density in every view", {
  # time_weight = 0 weighs no token: the cells' weights are all 0, and a
  # view that divided by them drew nothing and stopped on NA.
  pc <- two_period_corpus(4, n_docs = 40, doc_len = 8)
  set.seed(4)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 2, n_iter = 10, time_model = "share",
           time_weight = 0, calibrate = FALSE)))
  sh <- fit$share
  cell <- time_cell(time_to_unit(fit$time_scale, fit$time), sh$margin,
                    sh$cells)
  expect_equal(sh$weights, as.vector(tapply(fit$doc_lengths,
                                            factor(cell, 1:256), sum,
                                            default = 0)))
  expect_true(all(sh$table == 0))
  expect_identical(qm_topic_time(fit)$shape, c("flat", "flat"))
  u <- cell_centres(sh$margin, sh$cells)
  expect_equal(colSums(topic_density(fit, u)) * cell_width(sh$margin, sh$cells),
               c(1, 1))
  expect_no_error(capture.output(print(fit)))
  expect_no_error(explorer_data(fit, n_terms = 3, n_docs = 2))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(fit))
  expect_no_error(print(ggplot2::autoplot(fit)))
})

test_that("time_model is checked, and the entry refuses malformed share input before any draw", {
  pc <- two_period_corpus(2, n_docs = 20, doc_len = 5)
  expect_error(qm_fit(pc$x, pc$year, k = 2, time_model = "spline"),
               "`time_model` must be one of \"beta\", \"share\"")
  toy <- list(words = c(0L, 1L, 2L, 1L, 0L, 2L), offsets = c(0L, 3L, 6L),
              times = c(0.2, 0.7), time_weights = c(1, 1))
  run <- function(corpus = toy, state = list(), settings = list(),
                  random = TRUE) {
    quillmere:::qm_train_chain_cpp(
      corpus, state, list(alpha = c(0.1, 0.1), beta = 0.01),
      c(list(n_topics = 2L, vocab_size = 3L, n_iter = 2L, verbose = FALSE),
        settings))
  }
  share <- list(time_model = "share")
  folds <- c(toy, list(folds = c(0L, 1L)))
  start <- run(folds, settings = share)
  state <- list(z = start$z, psi = start$psi, share_coef = start$share_coef,
                share_lambda = start$share_lambda)
  cases <- list(
    list(settings = list(time_model = "spline"),
         msg = "`settings\\$time_model` must be \"beta\" or \"share\""),
    list(corpus = folds, msg = "`folds` is read by the share time model only"),
    list(settings = share, msg = "`corpus` has no element `folds`"),
    list(corpus = replace(folds, "folds", list(c(0L, 5L))), settings = share,
         msg = "`folds` of document 2 must be a fold from 0 to 4"),
    list(corpus = replace(folds, "folds", list(0L)), settings = share,
         msg = "`folds` has 1 entries, but there are 2 documents"),
    list(corpus = replace(folds, "times", list(c(0.2, NaN))),
         settings = share, msg = "`doc_times` of document 2 is not a number"),
    list(corpus = replace(folds, "times", list(c(0.2, Inf))),
         settings = share, msg = "`doc_times` of document 2 is inf"),
    list(corpus = replace(folds, "time_weights", list(c(NaN, 1))),
         settings = share, msg = "`doc_time_weights` of document 1 is nan"),
    list(corpus = replace(folds, "time_weights", list(c(1, -1))),
         settings = share, msg = "`doc_time_weights` of document 2 is -1"),
    list(corpus = folds, state = state[c("z", "psi")], settings = share,
         msg = "needs `share_coef` and `share_lambda`"),
    list(corpus = folds, state = state[c("share_coef", "share_lambda")],
         settings = share, msg = "given without `z`"),
    list(corpus = folds, settings = share,
         state = replace(state, "share_coef", list(matrix(0, 11, 2))),
         msg = "`share_coef` is 11 x 2; it must be 12 x n_topics"),
    list(corpus = folds, settings = share,
         state = replace(state, "share_lambda", list(c(1, 0))),
         msg = "`share_lambda` holds 0.0+; the penalties must be positive"),
    list(corpus = folds, settings = share,
         state = replace(state, "share_coef",
                         list(replace(state$share_coef, 3, Inf))),
         msg = "`share_coef` holds inf")
  )
  for (case in cases) {
    set.seed(5)
    before <- .Random.seed
    expect_error(run(case$corpus %||% toy, case$state %||% list(),
                     case$settings %||% list()), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
  # Fold-in checks the table it reads.
  fold <- function(table) {
    quillmere:::qm_foldin_chain_cpp(
      toy, list(phi = matrix(1 / 3, 2, 3), psi = matrix(1, 2, 2),
                share_table = table),
      list(alpha = c(0.1, 0.1)), list(n_iter = 2L))
  }
  expect_error(fold(matrix(0, 2, 255)), "`share_table` is 2 x 255")
  expect_error(fold(matrix(NaN, 2, 256)), "`share_table` holds nan")
})

test_that("a share chain continued or resumed from a checkpoint is the unbroken chain", {
  pc <- two_period_corpus(2, n_docs = 100, doc_len = 15)
  fit_share <- function(n, ...) {
    suppressWarnings(suppressMessages(
      qm_fit(pc$x, pc$year, k = 3, n_iter = n, time_model = "share",
             calibrate = FALSE, ...)))
  }
  # 120 sweeps: the penalties are chosen at sweeps 50 and 100, after the
  # break in both pieces.
  set.seed(7)
  whole <- fit_share(120)
  fields <- setdiff(names(whole), "call")
  set.seed(7)
  part <- fit_share(45)
  quiet <- function(x) suppressMessages(suppressWarnings(x))
  expect_identical(quiet(qm_continue(part, 75))[fields], whole[fields])
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  set.seed(7)
  fit_share(70, checkpoint = path, checkpoint_every = 35)
  obj <- read_cp(path)
  expect_identical(obj$chain$data$time_model, "share")
  obj$chain$plan$target <- obj$chain$plan$max <- 120L
  write_cp(obj, path)
  expect_identical(quiet(qm_continue(path))[fields], whole[fields])
  # A damaged share state is refused before any draw.
  obj$chain$state$share$lambda <- -obj$chain$state$share$lambda
  write_cp(obj, path)
  expect_error(qm_continue(path), "share time model's state is damaged")
})

test_that("chains of the share model are its single chains, their consensus the mixture", {
  pc <- two_period_corpus(3, n_docs = 80, doc_len = 15)
  set.seed(8)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 2, n_iter = 30, time_model = "share",
           chains = 2)))
  expect_identical(fit$time_model, "share")
  set.seed(fit$chain_seeds[2], kind = "Mersenne-Twister",
           normal.kind = "Inversion", sample.kind = "Rejection")
  second <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 2, n_iter = 30, time_model = "share")))
  expect_identical(fit$chains[[2]]$share, second$share)
  # The consensus curve is the chains' equal mixture, topics matched; the
  # set's model is the consensus or the best chain (?qm_chains).
  curves <- lapply(aligned_chain_set(fit), function(m) exp(m$share$table))
  consensus <- consensus_model(fit$chains, fit$alignment)
  expect_equal(exp(consensus$share$table), (curves[[1]] + curves[[2]]) / 2)
  own <- if (identical(fit$set_choice$model, "consensus")) consensus else
    aligned_chain(fit, fit$set_choice$chain)
  expect_equal(fit$share$table, own$share$table)
  expect_identical(colnames(fit$share$table), c("topic1", "topic2"))
})

test_that("the sparse sampler draws the dense sampler's transition under share", {
  x <- list(words = c(0L, 1L, 0L, 1L, 2L), offsets = c(0L, 3L, 5L),
            times = c(0.3, 0.8), weights = c(1, 0.5), V = 3L)
  z <- c(0L, 1L, 2L, 2L, 0L)
  # Curves far from flat, so that the table decides the draws.
  coef <- matrix(c(seq(-3, 3, length.out = 12), seq(3, -3, length.out = 12),
                   rep(0, 12)), 12)
  one_sweep <- function(sampler) {
    quillmere:::qm_train_chain_cpp(
      list(words = x$words, offsets = x$offsets, times = x$times,
           time_weights = x$weights, folds = c(0L, 1L)),
      list(z = z, psi = matrix(1, 3, 2), share_coef = coef,
           share_lambda = rep(100, 3)),
      list(alpha = rep(0.5, 3), beta = 0.3),
      list(n_topics = 3L, vocab_size = 3L, n_iter = 1L, verbose = FALSE,
           sampler = sampler, time_model = "share"))$z
  }
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  on.exit(Sys.unsetenv("QUILLMERE_SPARSE_SWEEPS"))
  seen <- sapply(c("sparse", "dense"), function(sampler) {
    set.seed(13)
    table(vapply(seq_len(4000), function(i) {
      paste(one_sweep(sampler), collapse = "")
    }, ""))
  }, simplify = FALSE)
  keys <- union(names(seen$sparse), names(seen$dense))
  cells <- sapply(seen, function(s) as.vector(s[keys]))
  cells[is.na(cells)] <- 0
  small <- rowSums(cells) < 10
  cells <- rbind(cells[!small, ], colSums(cells[small, , drop = FALSE]))
  expect_gt(suppressWarnings(stats::chisq.test(cells))$p.value, 1e-3)
})

test_that("a share chain on threads, run in pieces, is the unbroken chain", {
  pc <- two_period_corpus(4, n_docs = 100, doc_len = 15)
  fit_share <- function(n) {
    suppressWarnings(suppressMessages(
      qm_fit(pc$x, pc$year, k = 3, n_iter = n, time_model = "share",
             calibrate = FALSE, threads = 2)))
  }
  set.seed(9)
  whole <- fit_share(60)
  set.seed(9)
  part <- fit_share(40)
  fields <- setdiff(names(whole), "call")
  cont <- suppressMessages(suppressWarnings(qm_continue(part, 20)))
  expect_identical(cont[fields], whole[fields])
  expect_identical(whole$threads, 2L)
})

test_that("fold-in of timed documents reads the share table, untimed ones get flat factors", {
  toy <- list(words = rep(0:1, 20), offsets = c(0L, 20L, 40L),
              times = c(0.3, NA), time_weights = c(1, 1))
  # Topic 1 is e^4 times topic 2's share everywhere on the table.
  table <- rbind(rep(2, 256), rep(-2, 256))
  set.seed(14)
  out <- quillmere:::qm_foldin_chain_cpp(
    toy, list(phi = matrix(0.5, 2, 2), psi = matrix(1, 2, 2),
              share_table = table),
    list(alpha = c(1, 1)), list(n_iter = 200L, burnin = 100L))
  share <- out$ndk_mean[, 1] / 20
  flat <- out$ndk_mean[, 2] / 20
  expect_gt(share[1], 0.8)
  expect_lt(abs(flat[1] - 0.5), 0.2)
  # predict() hands a share model's table to the fold-in: a dated
  # document's proportions follow it.
  pc <- two_period_corpus(5, n_docs = 80, doc_len = 15)
  set.seed(15)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 2, n_iter = 20, time_model = "share",
           calibrate = FALSE)))
  fit$share$table[] <- rep(c(6, -6), each = 256)
  set.seed(16)
  dated <- predict(fit, pc$x[1:3, ], time = pc$year[1:3])
  set.seed(16)
  undated <- predict(fit, pc$x[1:3, ])
  expect_true(all(dated[, 1] > undated[, 1]))
  # A table that does not fit the topics never reaches the sampler.
  fit$share$table <- fit$share$table[, 1, drop = FALSE]
  expect_error(predict(fit, pc$x[1:3, ], time = pc$year[1:3]),
               "its share time model `share` does not fit its topics")
})

test_that("a model whose time elements are damaged is refused by every reader", {
  pc <- two_period_corpus(5, n_docs = 30, doc_len = 6)
  set.seed(5)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(pc$x, pc$year, k = 2, n_iter = 5, time_model = "share",
           calibrate = FALSE)))
  grid <- "share time model's grid is not the one it was fitted on"
  damaged <- "share time model `share` is damaged"
  not_model <- "time model `time_model` is not \"beta\" or \"share\""
  cases <- list(
    list(f = function(m) { m$time_model <- NA_character_; m }, msg = not_model),
    list(f = function(m) { m$time_model <- c("share", "beta"); m }, msg = not_model),
    list(f = function(m) { m$time_model <- "spline"; m }, msg = not_model),
    list(f = function(m) { m$share$cells <- 128L; m }, msg = grid),
    list(f = function(m) { m$share$margin <- 0.4; m }, msg = grid),
    list(f = function(m) { m$share$weights[10] <- NaN; m }, msg = damaged),
    list(f = function(m) { m$share$weights[] <- 0; m }, msg = damaged),
    list(f = function(m) { m$share$weights[1] <- -1; m }, msg = damaged),
    list(f = function(m) { m$share$table[5, 1] <- NaN; m }, msg = damaged),
    list(f = function(m) { m$share$coef[1, 2] <- Inf; m }, msg = damaged)
  )
  for (case in cases) {
    bad <- case$f(fit)
    expect_error(print(bad), case$msg, fixed = TRUE)
    expect_error(predict(bad, pc$x[1:2, ], time = pc$year[1:2]), case$msg,
                 fixed = TRUE)
  }
  # A model without `time_model` is a Beta model of an older version.
  old <- fit
  old$time_model <- NULL
  expect_no_error(capture.output(print(old)))
})
