// The token layout of a documents x terms dgCMatrix, the first stage of
// every fit and fold-in: the core lays the tokens out (token_layout.h)
// once sparse_checks.h has checked the matrix's slots.
#include <Rcpp.h>

#include "quillmere/token_layout.h"
#include "r_policies.h"
#include "sparse_checks.h"

namespace qm = quillmere;

// NOLINTBEGIN(performance-unnecessary-value-param)

// The sampler's token layout of a documents x terms dgCMatrix, from its i,
// p and x slots, term t being column term_columns[t]: list(words, offsets,
// lengths). Draws nothing.
// [[Rcpp::export(rng = false)]]
Rcpp::List qm_layout_tokens_cpp(Rcpp::IntegerVector doc_index,
                                Rcpp::IntegerVector term_starts,
                                Rcpp::NumericVector counts, int n_docs,
                                Rcpp::IntegerVector term_columns) {
  const R_xlen_t n_tokens = qm::check_sparse_counts(
      doc_index, term_starts, counts, n_docs, term_columns);
  const qm::SparseCounts m{doc_index.begin(),
                           term_starts.begin(),
                           counts.begin(),
                           n_docs,
                           term_columns.begin(),
                           static_cast<int>(term_columns.size()),
                           n_tokens};
  qm::TokenLayout<qm::RStorage> out = qm::layout_tokens(qm::RStorage{}, m);
  return Rcpp::List::create(Rcpp::Named("words") = out.words,
                            Rcpp::Named("offsets") = out.offsets,
                            Rcpp::Named("lengths") = out.lengths);
}

// NOLINTEND(performance-unnecessary-value-param)
