#include "proportions.h"

#include <string>

#include "calls.h"
#include "checks.h"
#include "r_support.h"

namespace quillmere {

namespace {

// Integer NA must not become a number; a double NA or NaN carries through
// the arithmetic by itself.
inline double count_value(int n) {
  return n == NA_INTEGER ? NA_REAL : static_cast<double>(n);
}
inline double count_value(double n) { return n; }

// The same operations, in the same order, as R's
// (t(ndk) + alpha) / (doc_lengths + K * alpha).
template <typename Count>
void fill_proportions(const Count* n, const int* len, int n_topics,
                      int n_docs, double alpha, double* out) {
  const double prior = static_cast<double>(n_topics) * alpha;
  // The wide index keeps d * n_topics and k * n_docs from overflowing int in large matrices.
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    // With 2 topics, alpha 0.5 and length 3, the total is 4, so counts 1 and 2 give 0.375 and
    // 0.625.
    const double total = len[d] == NA_INTEGER
                             ? NA_REAL
                             : static_cast<double>(len[d]) + prior;
    const Count* counts = n + d * n_topics;
    for (R_xlen_t k = 0; k < n_topics; ++k) {
      // Both matrices are column-major: with 3 topics and 2 documents, d = 1, k = 0 reads n[3] and
      // writes out[1].
      out[d + k * n_docs] = (count_value(counts[k]) + alpha) / total;
    }
  }
}

}  // namespace

Rcpp::NumericMatrix topic_proportions(SEXP ndk,
                                      const Rcpp::IntegerVector& doc_lengths,
                                      double alpha) {
  const bool whole = TYPEOF(ndk) == INTSXP;
  if ((!whole && TYPEOF(ndk) != REALSXP) || !Rf_isMatrix(ndk)) {
    refuse("`ndk` must be an integer or double matrix");
  }
  const int n_topics = Rf_nrows(ndk);
  const int n_docs = Rf_ncols(ndk);
  if (doc_lengths.size() != n_docs) {
    refuse("`doc_lengths` has " +
           std::to_string(static_cast<long long>(doc_lengths.size())) +
           " entries, but `ndk` has " + int_text(n_docs) +
           " documents (columns)");
  }
  Rcpp::NumericMatrix theta = filled_matrix(n_docs, n_topics, 0.0);
  if (whole) {
    fill_proportions(INTEGER(ndk), doc_lengths.begin(), n_topics, n_docs,
                     alpha, theta.begin());
  } else {
    fill_proportions(REAL(ndk), doc_lengths.begin(), n_topics, n_docs,
                     alpha, theta.begin());
  }
  return theta;
}

}  // namespace quillmere

// Documents x topics proportions (n_dk + alpha) / (n_d + K alpha) of a
// topics x documents table of counts or of mean counts. Draws nothing.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix qm_topic_proportions_cpp(SEXP ndk, SEXP doc_lengths,
                                             SEXP alpha) {
  const Rcpp::IntegerVector lengths = quillmere::integer_argument(doc_lengths);
  const double prior = quillmere::double_scalar_argument(alpha);
  return quillmere::topic_proportions(ndk, lengths, prior);
}
