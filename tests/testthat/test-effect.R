# Fits shared by the tests below; short chains, said explicitly.
set.seed(3)
cov_big <- covariate_corpus()
# 150 sweeps: enough for three well-separated topics to settle.
cov_fit <- suppressWarnings(qm_fit(cov_big$counts, cov_big$time, k = 3,
                                   n_iter = 150, verbose = FALSE))
set.seed(5)
cov_small <- covariate_corpus(n_docs = 120, doc_length = 20)
# 20 sweeps: these tests need a model, not a good one.
small_fit <- quiet(qm_fit(cov_small$counts, cov_small$time, k = 3,
                          n_iter = 20, verbose = FALSE))

test_that("qm_effect() recovers planted effects' signs and sizes", {
  m <- covariate_match(cov_fit, cov_big)
  expect_setequal(m, 1:3)
  set.seed(1)
  eff <- qm_effect(cov_fit, ~ group + x, cov_big$data, topics = m)
  tab <- as.data.frame(eff)
  planted <- effects_in_table_order(cov_big)
  # The draws' mean is least squares on the posterior mean proportions, up
  # to the draws' noise.
  ols <- coef(lm(cov_fit$theta[, m] ~ group + x, cov_big$data))
  expect_lt(max(abs(tab$estimate - as.vector(ols))), 0.005)
  slope <- tab$term != "(Intercept)"
  expect_identical(sign(tab$estimate[slope]), sign(planted[slope]))
  expect_true(all(abs(tab$estimate[slope] / planted[slope] - 1) < 0.2))
  # Contrasts are differences of predictions, from the same draws.
  pred <- predict(eff, data.frame(group = c("a", "b")))
  con <- qm_effect_contrast(eff, "group", "a", "b")
  expect_equal(con$estimate, pred$estimate[pred$group == "b"] -
                 pred$estimate[pred$group == "a"])
  expect_equal(con$estimate, tab$estimate[tab$term == "groupb"])
  # The regression's uncertainty alone would give narrower intervals than
  # the composition over draws of the proportions.
  ols <- summary(lm(cov_fit$theta[, m[1]] ~ group + x, cov_big$data))
  expect_gt(tab$std.error[2], ols$coefficients["groupb", 2])
})

test_that("qm_effect() is reproducible under set.seed() and reads chains", {
  set.seed(2)
  a <- qm_effect(small_fit, ~ group + splines::ns(x, 2), cov_small$data,
                 n_draws = 4)
  set.seed(2)
  b <- qm_effect(small_fit, ~ group + splines::ns(x, 2), cov_small$data,
                 n_draws = 4)
  expect_identical(a$draws, b$draws)
  expect_identical(dim(a$draws), c(4L, 4L, 3L))
  # The spline's knots are kept: predictions at the data's own values
  # match the mean of the draws' fitted values there.
  p <- predict(a, cov_small$data[1:2, ], topics = 1)
  x <- model.matrix(~ group + splines::ns(x, 2), cov_small$data)[1:2, ]
  expect_equal(p$estimate, as.vector(x %*% a$coef[, 1]))
  set.seed(4)
  chains <- suppressWarnings(qm_fit(cov_small$counts, cov_small$time,
                                    k = 3, n_iter = 10, verbose = FALSE,
                                    chains = 2))
  set.seed(2)
  e <- qm_effect(chains, ~ group, cov_small$data, n_draws = 4)
  expect_identical(e$n_chains, 2L)
  expect_true(all(is.finite(e$draws)))
})

test_that("covariates are matched to documents by order, names or docvars", {
  data <- cov_small$data
  shuffled <- data[rev(seq_len(nrow(data))), ]
  rownames(shuffled) <- rev(small_fit$documents)
  with_doc <- cbind(doc = rev(small_fit$documents), shuffled,
                    stringsAsFactors = FALSE)
  rownames(with_doc) <- NULL
  dfm <- quanteda::as.dfm(as.matrix(cov_small$counts))
  quanteda::docvars(dfm) <- data
  ref <- { set.seed(9); qm_effect(small_fit, ~ group, data, n_draws = 3) }
  for (alt in list(list(data = shuffled),
                   list(data = with_doc, document = "doc"))) {
    set.seed(9)
    expect_message(
      e <- do.call(qm_effect, c(list(small_fit, ~ group, n_draws = 3), alt)),
      "Matched the rows of `data`")
    expect_identical(e$draws, ref$draws)
  }
  set.seed(9)
  e <- qm_effect(small_fit, ~ group, dfm, n_draws = 3)
  expect_identical(e$draws, ref$draws)
  # Without `data`, the docvars of the corpus named in the fit's call.
  set.seed(5)
  dfm_fit <- qm_fit(dfm, cov_small$time, k = 3, n_iter = 5, verbose = FALSE)
  e <- qm_effect(dfm_fit, ~ group + x, n_draws = 3)
  expect_identical(levels(e$covariates$group), c("a", "b"))
  expect_error(qm_effect(small_fit, ~ group), "`data` is required")
})

test_that("bad covariates and designs are refused before any draw", {
  d <- cov_small$data
  n <- nrow(d)
  with <- function(...) cbind(d, data.frame(...))
  cases <- list(
    list(change = list(data = with(y = replace(d$x, 3, NA)),
                       formula = ~ y), msg = "`y` of `data` has 1 NA"),
    list(change = list(data = with(one = rep("a", n)), formula = ~ one + x),
         msg = "`one` of `data` has a single level"),
    list(change = list(data = with(x2 = 2 * d$x), formula = ~ x + x2),
         msg = "`x2` is a linear combination"),
    list(change = list(data = with(id = factor(seq_len(n))),
         formula = ~ id), msg = "columns for 120 documents"),
    list(change = list(data = d[1:5, ]), msg = "`data` has 5 rows"),
    list(change = list(formula = ~ party), msg = "`formula` uses `party`"),
    list(change = list(formula = y ~ group), msg = "one-sided"),
    list(change = list(data = with(when = Sys.Date() + seq_len(n)),
                       formula = ~ when), msg = "as.numeric"),
    list(change = list(n_draws = 1), msg = "`n_draws`")
  )
  # The cases replace whole arguments (modifyList() would merge data
  # frames column by column).
  for (case in cases) {
    args <- list(fit = small_fit, formula = ~ group, data = d)
    args[names(case$change)] <- case$change
    set.seed(21)
    before <- .Random.seed
    expect_error(do.call(qm_effect, args), case$msg, label = case$msg)
    expect_identical(.Random.seed, before)
  }
  e <- qm_effect(small_fit, ~ group + x, d, n_draws = 3)
  expect_error(predict(e, data.frame(group = "c")),
               "`newdata\\$group` has levels unseen in the data: \"c\"")
  expect_error(predict(e, data.frame(party = "a")), "does not use")
  expect_error(qm_effect_contrast(e, "x"), "`from` must be one value")
  expect_error(qm_effect_contrast(e, "group", at = list(group = "a")),
               "must not set `group`")
  expect_error(qm_effect_contrast(e), "`covariate` is required")
})

test_that("tidy(), print() and the plots cover every view", {
  set.seed(1)
  e <- qm_effect(small_fit, ~ group + x, cov_small$data, n_draws = 3)
  tab <- generics::tidy(e, level = 0.9)
  expect_named(tab, c("topic", "label", "term", "estimate", "std.error",
                      "statistic", "p.value", "conf.low", "conf.high"))
  expect_true(all(tab$conf.low < tab$estimate & tab$estimate < tab$conf.high))
  expect_output(print(e), "Effect of ~group \\+ x on 3 topics")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (type in c("points", "difference")) plot(e, "group", type = type)
  plot(e, "x")
  plot(qm_effect_contrast(e, "x", 0, 1))
  expect_error(plot(e, "group", type = "continuous"), "is a factor")
  skip_if_not_installed("ggplot2")
  for (args in list(list("group"), list("group", type = "difference"),
                    list("x"), list("x", type = "points", values = c(0, 1)))) {
    p <- do.call(ggplot2::autoplot, c(list(e), args))
    expect_s3_class(p, "ggplot")
    ggplot2::ggplot_build(p)
  }
  p <- ggplot2::autoplot(qm_effect_contrast(e, "group"))
  expect_identical(nrow(p$data), 3L)
})
