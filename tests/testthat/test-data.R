test_that("sotu_dtm and sotu_docs describe the same paragraphs", {
  dtm <- quillmere::sotu_dtm
  docs <- quillmere::sotu_docs
  expect_s4_class(dtm, "dgCMatrix")
  expect_s3_class(docs, "data.frame")
  expect_identical(nrow(dtm), nrow(docs))
  expect_identical(rownames(dtm), docs$doc_id)
  expect_false(anyDuplicated(docs$doc_id) > 0)
  expect_identical(
    vapply(docs[c("doc_id", "year", "president", "party", "paragraph")],
           typeof, ""),
    c(doc_id = "character", year = "integer", president = "character",
      party = "character", paragraph = "integer")
  )
  expect_false(anyNA(docs))

  # The id spells out the year and the paragraph's position.
  expect_identical(as.integer(substr(docs$doc_id, 1, 4)), docs$year)
  expect_identical(as.integer(sub(".*-p", "", docs$doc_id)), docs$paragraph)
})

test_that("paragraphs run in address order with years 1790 to 2020", {
  docs <- quillmere::sotu_docs
  expect_gte(min(docs$year), 1790L)
  expect_lte(max(docs$year), 2020L)
  expect_true(all(diff(docs$address) >= 0))
  expect_true(all(diff(docs$year) >= 0))
  same_address <- diff(docs$address) == 0
  expect_true(all(diff(docs$paragraph)[same_address] > 0))
  # One year, president and party per address.
  per_address <- unique(docs[c("address", "year", "president", "party")])
  expect_identical(anyDuplicated(per_address$address), 0L)
  expect_length(unique(docs$address), 240L)
})

test_that("sotu_dtm holds whole counts, no empty rows and a clean vocabulary", {
  dtm <- quillmere::sotu_dtm
  expect_type(dtm@x, "double")
  expect_true(all(dtm@x >= 1 & dtm@x == round(dtm@x)))
  expect_gte(min(Matrix::rowSums(dtm)), 10)
  df <- Matrix::colSums(dtm > 0)
  expect_gte(min(df), 20)
  expect_lte(max(df), 0.125 * nrow(dtm))

  terms <- colnames(dtm)
  expect_false(anyDuplicated(terms) > 0)
  expect_true(all(grepl("^[a-z]{3,}$", terms)))
  expect_false(any(c("the", "and", "which", "would", "shall") %in% terms))
  expect_true(all(c("mexico", "canal", "panama", "war") %in% terms))
})

test_that("sotu_paragraphs holds each row's text, whose words the row counts", {
  text <- quillmere::sotu_paragraphs
  dtm <- quillmere::sotu_dtm
  expect_type(text, "character")
  expect_identical(names(text), rownames(dtm))
  expect_false(anyNA(text) || any(!nzchar(text)))
  set.seed(1)
  rows <- sample(nrow(dtm), 40)
  for (i in rows) {
    counted <- colnames(dtm)[dtm[i, ] > 0]
    words <- regmatches(tolower(text[[i]]),
                        gregexpr("[a-z]+", tolower(text[[i]])))[[1]]
    expect_true(all(counted %in% words), info = names(text)[i])
  }
})
