# Every renamed argument still works under its old name for a release: it
# warns, names the new one, and gives the same result.
test_that("old argument names give the new names' results, with a warning", {
  small <- small_fit(5, n_docs = 30, n_terms = 5)
  fit <- small$fit
  new_docs <- small$corpus$docs[1:3]
  cases <- list(
    list(quote(terms(fit, n = 4)), quote(terms(fit, n_terms = 4))),
    list(quote(qm_topic_time(model = fit)), quote(qm_topic_time(fit))),
    list(quote(qm_time_density(model = fit)), quote(qm_time_density(fit))),
    list(quote(qm_time_density(fit, n = 5)),
         quote(qm_time_density(fit, n_grid = 5))),
    list(quote(qm_documents(fit, topic = 2)),
         quote(qm_documents(fit, topics = 2))),
    list(quote(qm_documents(fit, n = 3)), quote(qm_documents(fit, n_docs = 3))),
    list(quote(qm_quality(fit, n = 3)), quote(qm_quality(fit, n_terms = 3))),
    list(quote(qm_tidy(x = fit, matrix = "gamma")), quote(qm_tidy(fit, "gamma"))),
    list(quote(qm_ldavis(x = fit, json = FALSE)),
         quote(qm_ldavis(fit, json = FALSE))),
    list(quote({set.seed(2); qm_predict_time(object = fit, newdata = new_docs,
                                             n_iter = 4)}),
         quote({set.seed(2); qm_predict_time(fit, new_docs, n_iter = 4)}))
  )
  for (case in cases) {
    expect_warning(old <- eval(case[[1]]), "is deprecated; use",
                   class = "quillmere_deprecated")
    expect_identical(old, eval(case[[2]]))
  }
  expect_error(terms(fit, n = 4, n_terms = 3),
               "Give `n_terms` only: `n` is its old, deprecated name",
               class = "quillmere_error")
})
