# The sampler's token layout is built natively from a dgCMatrix's slots and
# a map of terms to columns; it must be exactly the layout of the transposed
# matrix with its columns so arranged (documents in order, terms in order,
# each repeated by its count), and the routine must refuse arguments that
# would send it outside its vectors.

layout <- function(i, p, x, n_docs, columns = seq_along(p[-1]) - 1L) {
  quillmere:::qm_layout_tokens_cpp(i, p, x, n_docs, columns)
}

# The layout as R reads it off the transposed counts.
layout_by_transpose <- function(counts) {
  by_doc <- Matrix::t(counts)
  sizes <- as.integer(round(Matrix::colSums(by_doc)))
  list(words = rep.int(by_doc@i, as.integer(by_doc@x)),
       offsets = as.integer(c(0, cumsum(sizes))), lengths = sizes)
}

test_that("the layout is the transposed matrix's, tokens repeated by count", {
  set.seed(3)
  random_counts <- function(n_docs, n_terms, density, max_count) {
    m <- Matrix::rsparsematrix(n_docs, n_terms, density)
    m@x <- as.double(sample.int(max_count, length(m@x), replace = TRUE))
    m
  }
  with_zeros <- random_counts(30, 40, 0.3, 9)
  with_zeros@x[seq(1, length(with_zeros@x), 4)] <- 0
  cases <- list(
    random = random_counts(50, 80, 0.1, 5),
    empty_documents_and_terms = random_counts(40, 60, 0.02, 3),
    stored_zeros = with_zeros,
    one_document = random_counts(1, 10, 0.8, 4),
    one_term = random_counts(10, 1, 0.5, 100),
    no_tokens = Matrix::Matrix(0, 4, 3, sparse = TRUE),
    no_terms = Matrix::Matrix(0, 3, 0, sparse = TRUE),
    no_documents = Matrix::Matrix(0, 0, 3, sparse = TRUE)
  )
  for (name in names(cases)) {
    m <- methods::as(cases[[name]], "generalMatrix")
    got <- layout(m@i, m@p, m@x, nrow(m))
    expect_identical(got, layout_by_transpose(m), label = name)
    expect_identical(got, quillmere:::expand_tokens(m), label = name)
    # Columns reordered and some left out, as qm_fit() passes them.
    cols <- sample.int(ncol(m), ncol(m) %/% 2)
    expect_identical(quillmere:::expand_tokens(m, cols),
                     layout_by_transpose(m[, cols, drop = FALSE]),
                     label = paste(name, "with a column map"))
  }
})

test_that("malformed slots are refused before anything is allocated", {
  ok <- list(i = c(0L, 1L, 1L), p = c(0L, 2L, 3L), x = c(1, 2, 3), n = 2L,
             cols = c(0L, 1L))
  cases <- list(
    list(n = -1L, msg = "`n_docs` must lie in"),
    list(n = NA_integer_, msg = "`n_docs` must lie in"),
    list(p = integer(), msg = "`term_starts` has 0 entries"),
    list(p = c(1L, 2L, 3L), msg = "`term_starts` must start at 0"),
    list(p = c(0L, 3L, 2L), msg = "`term_starts` falls from 3 to 2"),
    list(p = c(0L, NA, 3L), msg = "`term_starts` falls from 0 to NA"),
    list(p = c(0L, 2L, 4L), msg = "`term_starts` ends at 4"),
    list(cols = c(0L, 2L), msg = "`term_columns` holds column 2 at position 2"),
    list(cols = c(-1L), msg = "`term_columns` holds column -1"),
    list(cols = NA_integer_, msg = "`term_columns` holds NA"),
    list(x = c(1, 2), msg = "`counts` has 2 entries"),
    list(i = c(0L, 2L, 1L), msg = "`doc_index` holds index 2 at position 2"),
    list(i = c(0L, -1L, 1L), msg = "`doc_index` holds index -1"),
    list(i = c(0L, NA, 1L), msg = "`doc_index` holds NA"),
    list(x = c(1, -1, 3), msg = "`counts` holds -1 at position 2"),
    list(x = c(1, 2.5, 3), msg = "`counts` holds 2.5"),
    list(x = c(1, NaN, 3), msg = "`counts` holds NaN"),
    list(x = c(1, NA, 3), msg = "`counts` holds NA"),
    list(x = c(1, Inf, 3), msg = "`counts` holds Inf"),
    list(x = c(1, 2^31, 3), msg = "not a whole number of tokens"),
    list(x = c(2^30, 2^30, 3), msg = "more than 2147483647 tokens")
  )
  for (case in cases) {
    a <- utils::modifyList(ok, case[names(case) != "msg"])
    expect_error(layout(a$i, a$p, a$x, a$n, a$cols), case$msg, fixed = TRUE,
                 label = case$msg)
  }
  # A column read twice is counted twice: no write past the tokens.
  twice <- layout(ok$i, ok$p, ok$x, ok$n, c(1L, 1L, 0L))
  expect_identical(twice, list(words = c(2L, 0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L),
                               offsets = c(0L, 1L, 9L), lengths = c(1L, 8L)))
})

test_that("counts are checked a slice at a time with the whole vector's tally", {
  for (n in c(0, 1, 6, 7, 8, 20)) {
    v <- seq_len(n) %% 3
    expect_identical(quillmere:::count_where(v, function(s) s == 0, slice = 7),
                     as.double(sum(v == 0)), label = paste("length", n))
  }
})

test_that("a dfm weighted by quanteda is refused before any draw", {
  skip_if_not_installed("quanteda")
  docs <- c(a = "x y y z", b = "y z z", c = "x x z w")
  counts <- quanteda::dfm(quanteda::tokens(docs))
  set.seed(1)
  fit <- without_calibration(qm_fit(counts, c(1900, 1910, 1920), k = 2,
                                    n_iter = 2, verbose = FALSE))
  # Boolean weights are whole numbers, so only the dfm's meta tells them.
  cases <- list(
    boolean = list(quanteda::dfm_weight(counts, scheme = "boolean"),
                   "term weights \"boolean\""),
    prop = list(quanteda::dfm_weight(counts, scheme = "prop"),
                "term weights \"prop\""),
    tfidf = list(quanteda::dfm_tfidf(counts),
                 "document-frequency weights \"inverse\""),
    smooth = list(quanteda::dfm_smooth(counts), "smoothing by 1"))
  for (name in names(cases)) {
    x <- cases[[name]][[1]]
    seed <- .Random.seed
    expect_error(qm_fit(x, c(1900, 1910, 1920), k = 2, verbose = FALSE),
                 cases[[name]][[2]], class = "quillmere_error", label = name)
    expect_error(predict(fit, x), "`newdata` is a dfm weighted by quanteda",
                 class = "quillmere_error", label = name)
    expect_identical(.Random.seed, seed, label = name)
  }
  # Grouping and trimming keep counts.
  grouped <- quanteda::dfm_group(counts, c(1, 1, 2))
  expect_no_error(predict(fit, grouped))
})
