# Covariates in the document prior (qm_fit(prevalence = )): short chains,
# said explicitly; the planted corpus of helper-covariates.R.
set.seed(7)
dmr_corpus <- covariate_corpus()
# 150 sweeps: enough for three well-separated topics to settle.
set.seed(8)
dmr_fit <- quiet(qm_fit(dmr_corpus$counts, dmr_corpus$time, k = 3,
                        prevalence = ~ group + x, data = dmr_corpus$data,
                        n_iter = 150, calibrate = FALSE))

test_that("a fit with covariates recovers planted effects' signs and sizes", {
  m <- covariate_match(dmr_fit, dmr_corpus)
  expect_setequal(m, 1:3)
  set.seed(1)
  eff <- qm_effect(dmr_fit, ~ group + x, dmr_corpus$data, topics = m)
  tab <- as.data.frame(eff)
  planted <- effects_in_table_order(dmr_corpus)
  slope <- tab$term != "(Intercept)"
  expect_identical(sign(tab$estimate[slope]), sign(planted[slope]))
  expect_true(all(abs(tab$estimate[slope] / planted[slope] - 1) < 0.2))
  # The prior's own coefficients point the same way (log alpha is
  # monotone in the mean proportion for these effects' sizes).
  lam <- eff$lambda
  expect_identical(dim(lam), c(3L, 3L))
  expect_identical(unname(sign(lam[, "x"])), sign(dmr_corpus$effects$x))
  expect_null(qm_effect(dmr_fit, ~ group, dmr_corpus$data, n_draws = 2)$lambda)
  # theta is read under each document's own prior.
  a <- doc_topic_prior(dmr_fit)
  expect_equal(dmr_fit$theta,
               (t(dmr_fit$ndk) + a) / (dmr_fit$doc_lengths + rowSums(a)),
               ignore_attr = TRUE)
  expect_equal(unname(dmr_fit$alpha), colMeans(a))
  expect_match(paste(capture.output(print(dmr_fit)), collapse = "\n"),
               "covariates: ~group \\+ x in the document prior")
})

test_that("a chain with covariates continued or checkpointed is the long run", {
  d <- covariate_corpus(n_docs = 150, doc_length = 20)
  fit <- function(n, ...) {
    set.seed(9)
    suppressMessages(quiet(qm_fit(d$counts, d$time, k = 3,
                                  prevalence = ~ group + x, data = d$data,
                                  n_iter = n, calibrate = FALSE,
                                  learn = list(burnin = 5, every = 5), ...)))
  }
  long <- fit(40)
  short <- fit(23)
  more <- quiet(qm_continue(short, n_iter = 17))
  same <- function(a, b, label) {
    for (f in c("z", "ndk", "alpha", "beta", "trace", "theta")) {
      expect_identical(a[[f]], b[[f]], label = paste(label, f))
    }
    expect_identical(a$covariates[c("x", "lambda", "coefficients")],
                     b$covariates[c("x", "lambda", "coefficients")],
                     label = paste(label, "covariates"))
  }
  same(more, long, "continued")
  # The prior moved: the refits ran.
  expect_false(identical(unname(long$covariates$lambda[, "x"]), c(0, 0, 0)))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  fit(23, checkpoint = path)
  same(quiet(qm_continue(path, n_iter = 17)), long, "from the checkpoint")
})

test_that("the covariates are refitted on their own cadence", {
  d <- covariate_corpus(n_docs = 100, doc_length = 20)
  # 30 sweeps, a short chain meant: only when alpha moves is looked at.
  set.seed(3)
  fit <- suppressMessages(quiet(qm_fit(
    d$counts, d$time, k = 3, prevalence = ~ group + x, data = d$data,
    n_iter = 30, calibrate = FALSE,
    learn = list(burnin = 5, every = 5, covariates_every = 15))))
  # The trace's mean alpha (every 10 sweeps) moves with the one refit
  # within the run, after sweep 15, though beta is learned every 5.
  a <- fit$trace$alpha
  expect_identical(fit$trace$sweep[-1][diff(a) != 0], 20L)
  expect_identical(fit$prior$schedule$covariates_every, 15L)
})

test_that("the dating calibration folds held-out units in under their own covariates", {
  # The calibration's fold-in of a unit of one document is predict()'s of
  # that document given its covariates.
  docs <- c(3L, 40L)
  set.seed(1)
  units <- quillmere:::fold_in_units(dmr_fit, dmr_fit, as.list(docs),
                                     dmr_fit$doc_lengths[docs])
  set.seed(1)
  p <- predict(dmr_fit, dmr_corpus$counts[docs, ],
               covariates = dmr_corpus$data[docs, ])
  expect_equal(units, unclass(p), ignore_attr = TRUE)
})

test_that("bad covariates are refused before any draw", {
  d <- covariate_corpus(n_docs = 60, doc_length = 30)
  n <- nrow(d$data)
  with <- function(...) cbind(d$data, data.frame(...))
  cases <- list(
    list(change = list(data = with(y = replace(d$data$x, 3, NA)),
                       prevalence = ~ y), msg = "`y` of `data` has 1 NA"),
    list(change = list(data = with(one = rep("a", n)),
                       prevalence = ~ one + x),
         msg = "`one` of `data` has a single level"),
    list(change = list(data = with(id = factor(seq_len(n))),
                       prevalence = ~ id),
         msg = "`prevalence` gives 60 regression columns for 60 documents"),
    list(change = list(data = with(x2 = 2 * d$data$x), prevalence = ~ x + x2),
         msg = "`x2` is a linear combination"),
    list(change = list(prevalence = ~ party), msg = "`prevalence` uses `party`"),
    list(change = list(prevalence = "party"), msg = "one-sided formula"),
    list(change = list(data = NULL),
         msg = "`prevalence` needs the documents' covariates"),
    list(change = list(sampler = "sparse"), msg = "`sampler` = \"sparse\""),
    list(change = list(prevalence_sd = 0), msg = "`prevalence_sd`"),
    list(change = list(learn = list(covariates_every = 0)),
         msg = "learn\\$covariates_every"))
  for (case in cases) {
    args <- list(x = d$counts, time = d$time, k = 3, prevalence = ~ group,
                 data = d$data, n_iter = 2)
    args[names(case$change)] <- case$change
    set.seed(21)
    before <- .Random.seed
    expect_error(do.call(qm_fit, args), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
})

test_that("new documents use their covariates, or the average prior, said once", {
  new <- dmr_corpus$counts[1:6, ]
  cv <- dmr_corpus$data[1:6, ]
  set.seed(2)
  given <- predict(dmr_fit, new, covariates = cv, chains = 1)
  expect_silent(predict(dmr_fit, new, covariates = cv, chains = 1))
  set.seed(2)
  expect_message(none <- predict(dmr_fit, new, chains = 1),
                 "no covariates \\(`group`, `x`\\): they are given the fit's average",
                 class = "quillmere_covariate_fallback")
  # The same draws under another prior: the proportions lean its way.
  a <- covariate_alpha(new_covariate_design(dmr_fit$covariates, cv, "cv"),
                       dmr_fit$covariates$lambda)
  lean <- sign(a - matrix(dmr_fit$alpha, 6, 3, byrow = TRUE))
  expect_gt(mean(sign(given - none) == lean), 0.7)
  expect_error(predict(dmr_fit, new, covariates = transform(cv, group = "c")),
               "`covariates\\$group` has levels unseen in the data: \"c\"")
  expect_error(predict(dmr_fit, new, covariates = cv[1:2, ]),
               "`covariates` has 2 rows for 6 new documents")
  # Held-out scoring takes the same covariates.
  set.seed(3)
  own <- qm_perplexity(dmr_fit, new, covariates = cv)
  set.seed(3)
  avg <- suppressMessages(qm_perplexity(dmr_fit, new))
  expect_false(identical(as.numeric(own), as.numeric(avg)))
  msgs <- 0
  withCallingHandlers(
    qm_predict_time(dmr_fit, new, chains = 1),
    quillmere_covariate_fallback = function(m) msgs <<- msgs + 1,
    message = function(m) invokeRestart("muffleMessage"),
    warning = function(w) invokeRestart("muffleWarning"))
  expect_identical(msgs, 1)
})

test_that("a fit of several chains carries each chain's coefficients in the set model's topics", {
  skip_if_not_installed("future")
  skip_if_not_installed("clue")
  d <- covariate_corpus(n_docs = 150, doc_length = 30)
  set.seed(4)
  # 40 sweeps: these need two chains with covariates, not good ones.
  fit <- suppressWarnings(suppressMessages(qm_fit(
    d$counts, d$time, k = 3, prevalence = ~ group + x, data = d$data,
    n_iter = 40, chains = 2, learn = list(burnin = 10, every = 10))))
  chains <- aligned_chain_set(fit)
  mean_lambda <- (chains[[1]]$covariates$lambda +
                    chains[[2]]$covariates$lambda) / 2
  # The set's model is the best chain or the consensus (?qm_chains).
  own <- if (identical(fit$set_choice$model, "consensus")) mean_lambda else
    chains[[fit$set_choice$chain]]$covariates$lambda
  expect_equal(unname(fit$covariates$lambda), unname(own))
  expect_equal(unname(consensus_model(fit$chains, fit$alignment)$covariates$lambda),
               unname(mean_lambda))
  # Each aligned chain's theta is still read under its own (renumbered)
  # prior.
  a <- doc_topic_prior(chains[[2]])
  expect_equal(unname(chains[[2]]$theta),
               unname((t(chains[[2]]$ndk) + a) /
                        (chains[[2]]$doc_lengths + rowSums(a))))
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "covariates: ~group \\+ x")
  p <- predict(fit, d$counts[1:3, ], covariates = d$data[1:3, ], n_iter = 10,
               chains = 1)
  expect_equal(unname(rowSums(p)), rep(1, 3))
  # Scored by the chains together, each chain folds in under its own
  # coefficients: the first chain's figure is the one it gets alone.
  set.seed(6)
  both <- qm_perplexity(fit, d$counts[1:20, ], covariates = d$data[1:20, ],
                        n_iter = 5)
  set.seed(6)
  first <- qm_perplexity(fit$chains[[1]], d$counts[1:20, ],
                         covariates = d$data[1:20, ], n_iter = 5)
  expect_equal(attr(both, "chains")[1], as.numeric(first))
})

test_that("the memory check counts each document's alpha_dk", {
  # Two K x D tables of doubles: formed, and handed over transposed.
  extra <- quillmere:::prior_memory_bytes(
    list(covariates = list(rows = integer(1e6))), 50, 100) -
    quillmere:::prior_memory_bytes(NULL, 50, 100)
  expect_identical(extra, 16 * 50 * 1e6)
})
