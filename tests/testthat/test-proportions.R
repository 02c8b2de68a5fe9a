# A model's topic proportions are computed natively, from whole counts or
# from a fold-in's mean counts; they must be R's
# (t(ndk) + alpha) / (n_d + K alpha) to the last bit.

test_that("native topic proportions are R's arithmetic, bit for bit", {
  proportions <- function(ndk, lengths, alpha) {
    quillmere:::qm_topic_proportions_cpp(ndk, lengths, alpha)
  }
  set.seed(5)
  ndk <- matrix(sample.int(50L, 7 * 40, replace = TRUE) - 1L, 7)
  with_na <- ndk
  with_na[3, 5] <- NA
  cases <- list(
    list(ndk = ndk, lengths = colSums(ndk), alpha = 1 / 7),
    list(ndk = ndk, lengths = colSums(ndk), alpha = 1e-300),
    list(ndk = with_na, lengths = replace(colSums(ndk), 9, NA), alpha = 0.3),
    list(ndk = ndk[, 0, drop = FALSE], lengths = integer(), alpha = 0.1),
    list(ndk = ndk[0, , drop = FALSE], lengths = colSums(ndk), alpha = 0.1),
    # mean counts of an averaged fold-in are fractional
    list(ndk = ndk / 3, lengths = colSums(ndk) %/% 3L, alpha = 0.1)
  )
  for (case in cases) {
    r <- (t(case$ndk) + case$alpha) /
      (case$lengths + nrow(case$ndk) * case$alpha)
    expect_identical(proportions(case$ndk, case$lengths, case$alpha),
                     unname(r))
  }
  expect_error(proportions(ndk, 1:3, 0.1),
               "`doc_lengths` has 3 entries, but `ndk` has 40 documents")
  expect_error(proportions(as.character(ndk), colSums(ndk), 0.1),
               "`ndk` must be an integer or double matrix")
})
