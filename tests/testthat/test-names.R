# Documents are told apart by name: texts, augment() and named time stamps
# are matched by it, so names must be unique and matched by name only.
names_corpus <- function() {
  set.seed(5)
  planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
}

test_that("duplicated document names are refused; filled-in names never clash", {
  cp <- names_corpus()
  dup_list <- cp$docs
  names(dup_list)[2] <- names(dup_list)[1]
  dup_dense <- tokens_to_dense(cp$docs)
  rownames(dup_dense)[3] <- rownames(dup_dense)[4]
  for (x in list(dup_list, dup_dense)) {
    expect_error(qm_fit(x, cp$year, k = 2, n_iter = 2, verbose = FALSE),
                 "`x` has 1 duplicated document names",
                 class = "quillmere_error")
  }
  skip_if_not_installed("future.apply")
  skip_if_not_installed("clue")
  expect_error(qm_search(dup_list, cp$year, k = 2, seeds = 1, n_iter = 2),
               "`x` has 1 duplicated document names", class = "quillmere_error")
  blank <- cp$docs
  names(blank)[1:3] <- c("doc2", "", NA)
  fit <- quiet(qm_fit(blank, cp$year, k = 2, n_iter = 2, verbose = FALSE))
  expect_identical(fit$documents[1:3], c("doc2", "doc2_1", "doc3"))
  expect_false(anyDuplicated(fit$documents) > 0)
})

test_that("named texts go to the documents of their names, or are refused", {
  skip_if_not_installed("jsonlite")
  cp <- names_corpus()
  fit <- quiet(qm_fit(cp$docs, cp$year, k = 2, n_iter = 5, verbose = FALSE))
  texts <- stats::setNames(paste("text of", fit$documents), fit$documents)
  shuffled <- rev(texts)
  expect_identical(explorer_texts(fit, shuffled, 100), unname(texts))
  for (bad in list(shuffled[-1], c(shuffled[-1], other = "x"))) {
    expect_error(explorer_texts(fit, bad, 100),
                 "1 of the model's 30 documents have no text",
                 class = "quillmere_error")
  }
})

test_that("every function taking time stamps takes the same forms", {
  cp <- names_corpus()
  x <- tokens_to_dense(cp$docs)
  stm <- list(documents = lapply(seq_len(nrow(x)), function(d) {
    w <- which(x[d, ] > 0)
    rbind(w, x[d, w])
  }), vocab = colnames(x), meta = data.frame(year = cp$year))
  names(stm$documents) <- rownames(x)
  named <- rev(stats::setNames(cp$year, rownames(x)))
  forms <- list(name = list(stm, "year"), named = list(x, named),
                plain = list(x, cp$year))
  fits <- lapply(forms, function(f) {
    set.seed(2)
    quiet(qm_fit(f[[1]], f[[2]], k = 2, n_iter = 5, verbose = FALSE))
  })
  for (f in fits[-3]) expect_identical(f$theta, fits$plain$theta)
  fit <- fits$plain
  new <- 1:4
  new_forms <- list(name = list(within(stm, {
    documents <- documents[new]
    meta <- meta[new, , drop = FALSE]
  }), "year"), named = list(x[new, ], rev(named[rownames(x)[new]])),
  plain = list(x[new, ], cp$year[new]))
  out <- lapply(new_forms, function(f) {
    set.seed(3)
    list(predict(fit, f[[1]], time = f[[2]], n_iter = 4, chains = 1),
         qm_perplexity(fit, f[[1]], time = f[[2]], n_iter = 4))
  })
  for (o in out[-3]) expect_identical(o, out$plain)
  expect_error(predict(fit, x[new, ], time = "year"),
               "`newdata` has no document variables", class = "quillmere_error")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("clue")
  searches <- lapply(forms, function(f) {
    quiet(qm_search(f[[1]], f[[2]], k = 2, seeds = 1, holdout = 0.2,
                    n_iter = 5, foldin_iter = 5))
  })
  drop <- "seconds"
  for (s in searches[-3]) {
    expect_identical(as.data.frame(s)[setdiff(names(s), drop)],
                     as.data.frame(searches$plain)[setdiff(names(s), drop)])
  }
})
