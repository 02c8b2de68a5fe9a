// The sampler's token layout, built straight from the slots of a documents x
// terms dgCMatrix: no transposed copy of the corpus, one pass to count and
// one to fill.
#ifndef QUILLMERE_TOKEN_LAYOUT_H
#define QUILLMERE_TOKEN_LAYOUT_H

#include <Rcpp.h>

namespace quillmere {

struct TokenLayout {
  Rcpp::IntegerVector words;    // 0-based term of every token
  Rcpp::IntegerVector offsets;  // n_docs + 1 starts, 0 first
  Rcpp::IntegerVector lengths;  // tokens of each document
};

// `doc_index`, `term_starts` and `counts` are the i, p and x slots of a
// dgCMatrix with `n_docs` rows; term t is its column term_columns[t]
// (0-based), so that columns can be reordered or left out without copying
// the matrix. Documents in order; within a document terms in order, each
// repeated by its count. Everything is checked before anything is
// allocated: column starts rising from 0 to the number of stored counts,
// term columns inside the matrix, and in the columns read row indices
// inside 0..n_docs-1, counts whole numbers >= 0, at most INT_MAX tokens in
// all.
TokenLayout layout_tokens(const Rcpp::IntegerVector& doc_index,
                          const Rcpp::IntegerVector& term_starts,
                          const Rcpp::NumericVector& counts, int n_docs,
                          const Rcpp::IntegerVector& term_columns);

}  // namespace quillmere

#endif  // QUILLMERE_TOKEN_LAYOUT_H
