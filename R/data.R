#' State of the Union addresses: paragraph-by-term counts
#'
#' Every State of the Union address from George Washington's in 1790 to
#' Donald Trump's in 2020, spoken or written, split into paragraphs, as a
#' sparse document-term matrix of word counts. One row per paragraph, in
#' the order of the addresses and of the paragraphs within each address; the
#' time stamp of a paragraph is the year of its address, in [sotu_docs].
#'
#' The texts were lower-cased and cut into runs of letters (apostrophes kept
#' only to match contractions and strip possessives); tokens shorter than
#' three letters and the SMART English stop words were dropped. Terms that
#' occur in fewer than 20 paragraphs and the ten terms that occur in more
#' than one paragraph in eight ("congress", "country", "government",
#' "great", "made", "people", "states", "time", "united", "year") were then
#' removed, and so were paragraphs with fewer than 10 remaining tokens
#' (salutations, headings, table rows), until no more changed. The script
#' that does this is `data-raw/sotu.R` in the package's source.
#'
#' @format A `dgCMatrix` (package Matrix) with 19,743 rows (paragraphs) and
#'   5,087 columns (terms), holding 688,015 tokens in 605,824 non-zero
#'   entries. Counts are whole numbers stored as doubles. Row names are
#'   paragraph ids of the form `"1790-washington-p002"` (year, president's
#'   surname, position of the paragraph in its address); the second address
#'   a president gave in one year has `"-2"` after the surname, as in
#'   `"1790-washington-2-p003"`. Column names are the terms, sorted.
#' @source The texts and their metadata come from the CRAN package `sotu`
#'   (version 1.0.4), which takes them from The American Presidency Project,
#'   <https://www.presidency.ucsb.edu/>. The addresses are in the public
#'   domain.
#' @seealso [sotu_docs] for each paragraph's year, president and party,
#'   [sotu_paragraphs] for its text.
#' @examples
#' dim(sotu_dtm)
#' # How often "canal" is used, by decade
#' decade <- sotu_docs$year %/% 10 * 10
#' tapply(as.numeric(sotu_dtm[, "canal"]), decade, sum)
"sotu_dtm"

#' State of the Union addresses: one row per paragraph
#'
#' The metadata of the paragraphs in [sotu_dtm], row for row in the same
#' order.
#'
#' @format A data frame with 19,743 rows and 7 columns:
#' \describe{
#'   \item{doc_id}{character, the paragraph's id, equal to
#'     `rownames(sotu_dtm)`.}
#'   \item{year}{integer, the year of the address, 1790 to 2020; the time
#'     stamp of the paragraph.}
#'   \item{president}{character, the president who gave the address.}
#'   \item{party}{character, the president's party.}
#'   \item{type}{character, `"speech"` for an address delivered in person,
#'     `"written"` for one sent to Congress in writing.}
#'   \item{address}{integer, the number of the address, 1 to 240, in the
#'     order of the `sotu` package; paragraphs of one address are
#'     consecutive.}
#'   \item{paragraph}{integer, the position of the paragraph within its
#'     address, counting the dropped short paragraphs too, so numbers can
#'     skip.}
#' }
#' @source The CRAN package `sotu` (version 1.0.4), after The American
#'   Presidency Project, <https://www.presidency.ucsb.edu/>. Built by
#'   `data-raw/sotu.R` in the package's source.
#' @seealso [sotu_dtm] for the word counts, [sotu_paragraphs] for the
#'   texts.
#' @examples
#' head(sotu_docs)
#' table(sotu_docs$party)
"sotu_docs"

#' State of the Union addresses: the text of each paragraph
#'
#' The text of the paragraphs in [sotu_dtm], row for row in the same order,
#' to read beside a topic's words: [qm_documents()] and [qm_explore()] show
#' them by default for a model of the bundled paragraphs. The text is as
#' the `sotu` package gives it, uncleaned (with case, punctuation and stop
#' words), except that runs of white space, line breaks within a paragraph
#' among them, are one space.
#'
#' @format A named character vector of 19,743 paragraphs (11,546,103
#'   characters; 94 to 8,393 per paragraph, median 457), named by the
#'   paragraph ids, `names(sotu_paragraphs)` equal to `rownames(sotu_dtm)`.
#'   A few paragraphs hold non-ASCII characters (dashes, accented letters),
#'   marked as UTF-8.
#' @source The CRAN package `sotu` (version 1.0.4), after The American
#'   Presidency Project, <https://www.presidency.ucsb.edu/>. The addresses
#'   are in the public domain. Built by `data-raw/sotu.R` in the package's
#'   source.
#' @seealso [sotu_dtm] for the word counts, [sotu_docs] for the metadata.
#' @examples
#' strtrim(sotu_paragraphs[1:3], 70)
#' # The paragraphs that use "canal" most
#' top <- order(-as.numeric(sotu_dtm[, "canal"]))[1:2]
#' sotu_docs[top, c("year", "president")]
#' strtrim(sotu_paragraphs[top], 200)
"sotu_paragraphs"

# The bundled document-term matrix is a Matrix class; importing the class
# makes sure Matrix is loaded whenever the data are.
#' @importClassesFrom Matrix dgCMatrix
NULL
