// The checks of a documents x terms dgCMatrix's slots before the core lays
// out its tokens (quillmere/token_layout.h).
#ifndef QUILLMERE_SPARSE_CHECKS_H
#define QUILLMERE_SPARSE_CHECKS_H

#include <Rcpp.h>

namespace quillmere {

// `doc_index`, `term_starts` and `counts` are the i, p and x slots of a
// dgCMatrix with `n_docs` rows; term t is its column term_columns[t]
// (0-based). Checks, before anything is allocated, column starts rising
// from 0 to the number of stored counts, term columns inside the matrix,
// and in the columns read row indices inside 0..n_docs-1, counts whole
// numbers >= 0, at most INT_MAX tokens in all; returns the number of
// tokens.
R_xlen_t check_sparse_counts(const Rcpp::IntegerVector& doc_index,
                             const Rcpp::IntegerVector& term_starts,
                             const Rcpp::NumericVector& counts, int n_docs,
                             const Rcpp::IntegerVector& term_columns);

}  // namespace quillmere

#endif  // QUILLMERE_SPARSE_CHECKS_H
