# In an Rd file an unescaped % starts a comment, so `\\%` (an escaped
# backslash, then %) silently drops the rest of the line from the page;
# R CMD check does not notice. Comments belong at the top of a page only.
lost_text <- function(rd, depth = 0) {
  out <- character()
  for (el in rd) {
    if (depth > 0 && identical(attr(el, "Rd_tag"), "COMMENT")) {
      out <- c(out, as.character(el))
    }
    if (is.list(el)) out <- c(out, lost_text(el, depth + 1))
  }
  out
}

test_that("every help page renders to text without a lost line", {
  db <- tools::Rd_db("quillmere")
  expect_true(length(db) > 0)
  for (page in names(db)) {
    out <- tempfile()
    tools::Rd2txt(db[[page]], out = out)
    expect_true(file.size(out) > 0, label = page)
    unlink(out)
    expect_identical(lost_text(db[[page]]), character(), label = page)
  }
  # The check sees the fault: a page with `\\%` loses "% of the tokens".
  bad <- tools::parse_Rd(textConnection(c(
    "\\name{x}", "\\title{x}",
    "\\description{62\\\\% of the tokens", "}")))
  expect_identical(trimws(lost_text(bad)), "% of the tokens")
})
