// The token layout of a documents x terms dgCMatrix, the first stage of
// every fit and fold-in: the core lays the tokens out (token_layout.h)
// once sparse_checks.h has checked the matrix's slots.
#include <Rcpp.h>

#include "calls.h"
#include "quillmere/token_layout.h"
#include "r_policies.h"
#include "sparse_checks.h"

namespace qm = quillmere;

// The sampler's token layout of a documents x terms dgCMatrix, from its i,
// p and x slots, term t being column term_columns[t]: list(words, offsets,
// lengths). Draws nothing. The arguments are converted by calls.h.
// [[Rcpp::export(rng = false)]]
Rcpp::List qm_layout_tokens_cpp(SEXP doc_index, SEXP term_starts, SEXP counts,
                                SEXP n_docs, SEXP term_columns) {
  const Rcpp::IntegerVector i = qm::integer_argument(doc_index);
  const Rcpp::IntegerVector p = qm::integer_argument(term_starts);
  const Rcpp::NumericVector x = qm::double_argument(counts);
  const int n_rows = qm::int_argument(n_docs);
  const Rcpp::IntegerVector columns = qm::integer_argument(term_columns);
  const R_xlen_t n_tokens =
      qm::check_sparse_counts(i, p, x, n_rows, columns);
  const qm::SparseCounts m{i.begin(),
                           p.begin(),
                           x.begin(),
                           n_rows,
                           columns.begin(),
                           static_cast<int>(columns.size()),
                           n_tokens};
  qm::TokenLayout<qm::RStorage> out = qm::layout_tokens(qm::RStorage{}, m);
  return Rcpp::List::create(Rcpp::Named("words") = out.words,
                            Rcpp::Named("offsets") = out.offsets,
                            Rcpp::Named("lengths") = out.lengths);
}
