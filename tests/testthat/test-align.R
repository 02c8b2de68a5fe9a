permute_fit <- function(fit, perm) {
  out <- fit
  out$phi <- fit$phi[perm, , drop = FALSE]
  out$nkw <- fit$nkw[perm, , drop = FALSE]
  out$ndk <- fit$ndk[perm, , drop = FALSE]
  out$nk <- fit$nk[perm]
  out$psi <- fit$psi[perm, , drop = FALSE]
  out$theta <- fit$theta[, perm, drop = FALSE]
  out$labels <- fit$labels[perm]
  rownames(out$phi) <- paste0("topic", seq_along(perm))
  out$k <- length(perm)
  out
}

align_fixture <- function() {
  set.seed(11)
  corpus <- planted_corpus(c(1820, 1860, 1900, 1940, 1980), n_docs = 100,
                           doc_len = 15, n_terms = 8)
  set.seed(1)
  fit <- quiet(qm_fit(corpus$docs, corpus$year, k = 5, n_iter = 30,
                      verbose = FALSE))
  list(fit = fit, corpus = corpus)
}

test_that("qm_align() recovers a known permutation of the topics exactly", {
  fit <- align_fixture()$fit
  perm <- c(4L, 1L, 5L, 2L, 3L)
  b <- permute_fit(fit, perm)
  for (similarity in c("cosine", "hellinger")) {
    a <- qm_align(fit, b, similarity = similarity)
    # topic j of `b` is topic perm[j] of `fit`.
    expect_identical(a$topic_b, order(perm))
    expect_equal(a$similarity, rep(1, 5))
    expect_identical(a$label_b, a$label_a)
  }
  sim <- attr(qm_align(fit, b), "similarity")
  expect_identical(dim(sim), c(5L, 5L))
  expect_true(all(sim >= 0 & sim <= 1))
})

test_that("qm_align() handles unequal numbers of topics and vocabularies", {
  fit <- align_fixture()$fit
  fewer <- permute_fit(fit, c(3L, 1L))
  a <- qm_align(fit, fewer)
  expect_identical(a$topic_b, c(2L, NA, 1L, NA, NA))
  expect_true(all(is.na(a$similarity[c(2, 4, 5)])))
  back <- qm_align(fewer, fit)
  expect_identical(back$topic_b, c(3L, 1L))

  # A fit that lacks a term still lines up on the terms both know.
  other <- permute_fit(fit, c(2L, 1L, 3L, 4L, 5L))
  other$phi <- other$phi[, -1] / rowSums(other$phi[, -1])
  other$vocab <- fit$vocab[-1]
  al <- qm_align(fit, other)
  expect_identical(al$topic_b, c(2L, 1L, 3L, 4L, 5L))
  expect_gt(min(al$similarity), 0.9)
})

test_that("qm_stability() summarises partners across fits", {
  fit <- align_fixture()$fit
  fits <- list(fit, permute_fit(fit, c(2L, 3L, 4L, 5L, 1L)),
               permute_fit(fit, c(5L, 4L, 3L, 2L, 1L)))
  s <- qm_stability(fits)
  expect_identical(names(s), c("topic", "label", "stability",
                               "min_similarity", "recurrence"))
  expect_equal(s$stability, rep(1, 5))
  expect_equal(s$recurrence, rep(1, 5))
  expect_identical(attr(s, "partners")[, 1], c(5L, 1L, 2L, 3L, 4L))

  # A fit with fewer topics leaves some without partner: similarity 0.
  s2 <- qm_stability(list(fit, permute_fit(fit, 1:3)))
  expect_equal(s2$stability, c(1, 1, 1, 0, 0))
  q <- qm_quality(fit, fits = list(permute_fit(fit, 1:3)))
  expect_identical(q$stability, s2$stability)
  expect_error(qm_stability(list(fit)), "`fits` must be a list of at least 2",
               class = "quillmere_error")
  expect_error(qm_stability(fits, reference = 4), "`reference` must be between",
               class = "quillmere_error")
})
