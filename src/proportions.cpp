#include "proportions.h"

#include <string>

#include "checks.h"
#include "r_support.h"

namespace quillmere {

Rcpp::NumericMatrix topic_proportions(const Rcpp::IntegerMatrix& ndk,
                                      const Rcpp::IntegerVector& doc_lengths,
                                      double alpha) {
  const int n_topics = ndk.nrow();
  const int n_docs = ndk.ncol();
  if (doc_lengths.size() != n_docs) {
    refuse("`doc_lengths` has " +
           std::to_string(static_cast<long long>(doc_lengths.size())) +
           " entries, but `ndk` has " + int_text(n_docs) +
           " documents (columns)");
  }
  Rcpp::NumericMatrix theta = filled_matrix(n_docs, n_topics, 0.0);
  const int* n = ndk.begin();
  const int* len = doc_lengths.begin();
  double* out = theta.begin();
  // The same operations, in the same order, as R's
  // (t(ndk) + alpha) / (doc_lengths + K * alpha).
  const double prior = static_cast<double>(n_topics) * alpha;
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    const double total = len[d] == NA_INTEGER
                             ? NA_REAL
                             : static_cast<double>(len[d]) + prior;
    const int* counts = n + d * n_topics;
    for (R_xlen_t k = 0; k < n_topics; ++k) {
      out[d + k * n_docs] = counts[k] == NA_INTEGER
                                ? NA_REAL
                                : (static_cast<double>(counts[k]) + alpha) /
                                      total;
    }
  }
  return theta;
}

}  // namespace quillmere
