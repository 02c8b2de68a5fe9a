# The explorer's covariates panel, on a fit with covariates in its prior
# (30 sweeps: a short chain meant, the panel only reads its coefficients).

skip_if_not_installed("jsonlite")

test_that("the covariates panel gives each topic's prior share by level", {
  set.seed(7)
  d <- covariate_corpus(n_docs = 120, doc_length = 20)
  set.seed(8)
  fit <- suppressMessages(quiet(qm_fit(
    d$counts, d$time, k = 3, prevalence = ~ group + x, data = d$data,
    n_iter = 30, calibrate = FALSE, learn = list(burnin = 5, every = 5))))
  e <- quillmere:::explorer_data(fit)$effects
  expect_identical(vapply(e$covariates, `[[`, "", "name"), c("group", "x"))
  group <- e$covariates[[1]]
  expect_identical(group$levels, levels(d$data$group))
  # Level "b" at the typical x: the fitted prior's mean, as predict() forms
  # it for such a document.
  new <- data.frame(group = factor("b", levels(d$data$group)),
                    x = median(d$data$x))
  a <- quillmere:::new_doc_alpha(fit, NULL, new, 1)
  expect_equal(group$p[[2]], as.vector(a / sum(a)), tolerance = 1e-4)
  # x at its quantiles among the documents; every level's shares sum to 1.
  expect_length(e$covariates[[2]]$levels, 5)
  for (cv in e$covariates) {
    expect_equal(vapply(cv$p, sum, 1), rep(1, length(cv$levels)),
                 tolerance = 1e-3)
  }
  page <- quillmere:::explorer_html(quillmere:::explorer_data(fit))
  expect_true(grepl("\"effects\":{\"formula\":[\"~group + x\"]", page,
                    fixed = TRUE))
  # Without covariates there is no panel's data (the page keeps it hidden).
  plain <- quiet(qm_fit(d$counts, d$time, k = 3, n_iter = 5,
                        calibrate = FALSE))
  expect_null(quillmere:::explorer_data(plain)$effects)
})
