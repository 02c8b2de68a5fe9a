# The stop rule: the trace levelled off, and learned priors updated and
# settled over the stretch judged.

test_that("learned priors must be updated and settled before a chain counts as levelled off", {
  sweeps <- seq(0L, 400L, by = 10L)
  # A flat log-likelihood; alpha's sum flat or drifting by 10 % over the
  # last fifth (80 sweeps).
  trace <- function(alpha_drift = 0) {
    data.frame(sweep = sweeps, total = rep(-1e4, length(sweeps)),
               alpha = exp(alpha_drift * sweeps / 80), beta = 0.05)
  }
  # A prior is judged by its share of the mass it smooths: here alpha's
  # sum of about 1 against documents of 10 tokens, so a 10 % drift moves
  # that share by 0.008 and a 4 % one by 0.003 (tolerance 0.005).
  learn <- function(burnin = 50L, learned = c("alpha", "beta")) {
    list(burnin = burnin, every = 10L, learned = learned, doc_length = 10,
         topic_size = 1000, n_terms = 100)
  }
  conv <- function(tr, schedule, n = 400) {
    quillmere:::trace_converged(tr, n, 1e4, schedule)
  }
  cases <- list(
    list("nothing learned", trace(0.1), NULL, TRUE),
    list("settled", trace(), learn(), TRUE),
    list("alpha drifting", trace(0.1), learn(), FALSE),
    list("alpha drifting but fixed", trace(0.1), learn(learned = "beta"), TRUE),
    list("alpha drifting within tolerance", trace(0.04), learn(), TRUE),
    list("stretch before the first update", trace(), learn(burnin = 330L),
         FALSE)
  )
  for (case in cases) {
    expect_identical(conv(case[[2]], case[[3]]), case[[4]], info = case[[1]])
  }
  # The first update after a burn-in of 50 is at sweep 60: a run of 50
  # sweeps judges only the unlearned start.
  expect_false(conv(trace()[1:6, ], learn(), n = 50))
  # A run of 100 sweeps reads its rise from sweep 50 on: still before it.
  expect_false(conv(trace()[1:11, ], learn(), n = 100))
  expect_true(conv(trace()[1:16, ], learn(), n = 150))
  # Alpha moved by covariates refitted every 100 sweeps: its last step, at
  # sweep 300, lies before the last fifth, which alone would look settled.
  step <- trace()
  step$alpha <- ifelse(step$sweep > 300, 1.25, 1)
  refits <- function(every, learned = "alpha") {
    c(learn(learned = learned),
      list(covariates = TRUE, covariates_every = every))
  }
  expect_true(conv(step, learn(learned = "alpha")))
  expect_false(conv(step, refits(100L)))
  expect_true(conv(trace(), refits(100L)))
  # The first refit every 350 sweeps after a burn-in of 50 is at 350, after
  # the stretch judged begins (sweep 200 of 400); a learned beta updated
  # from sweep 60 does not hide that.
  expect_false(conv(trace(), refits(350L, c("alpha", "beta"))))
  expect_true(conv(trace(), refits(150L, c("alpha", "beta"))))
})

test_that("auto waits for the learned priors, and a short run says why it warns", {
  x <- rare_themes_corpus(D = 60, L = 20)
  set.seed(4)
  # On this corpus the trace alone is flat by sweep 50, before any update;
  # its documents are of one topic each, so alpha then sinks towards 0
  # for as long as the chain runs, which must not keep it from stopping.
  auto <- qm_fit(x$docs, x$year, k = 3, verbose = FALSE)
  expect_true(auto$converged)
  expect_gt(auto$n_iter, 50L)
  set.seed(4)
  w <- tryCatch(qm_fit(x$docs, x$year, k = 3, n_iter = 50, verbose = FALSE),
                warning = conditionMessage)
  expect_match(w, "first updated after sweep 60")
})

test_that("a slow climb over the last 300 sweeps keeps a short run from levelling off", {
  # 10,000 tokens: tolerance 0.05 nats per token over a fifth of the run.
  # The climb is 0.1 nats per token per 100 sweeps up to `until`, then
  # flat, with a little noise.
  trace <- function(n, until) {
    sweeps <- seq(0L, n, by = 10L)
    set.seed(1)
    data.frame(sweep = sweeps,
               total = 1e3 * pmin(sweeps, until) / 100 +
                 stats::rnorm(length(sweeps), sd = 5))
  }
  cases <- list(
    # Flat over the last fifth (80 sweeps), still climbing before it.
    list("short run, recent climb", 400L, 330L, FALSE),
    list("short run, flat for 300 sweeps", 400L, 100L, TRUE),
    # A long run is judged on its last fifth, as before.
    list("long run, climb before the last fifth", 2000L, 1500L, TRUE),
    list("long run, climb into the last fifth", 2000L, 1900L, FALSE)
  )
  for (case in cases) {
    tr <- trace(case[[2]], case[[3]])
    expect_identical(quillmere:::trace_converged(tr, case[[2]], 1e4),
                     case[[4]], info = case[[1]])
  }
})
