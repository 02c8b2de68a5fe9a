// Each topic's Beta density at a document's time stamp t, raised to the
// document's weight w and scaled so that the largest factor is exactly 1:
//   s_k = (((a_k - 1) log t + (b_k - 1) log1p(-t)) - lbeta(a_k, b_k)) * w
//   tf_k = exp(s_k - max_j s_j)
// worked in log space so that sharply peaked topics do not overflow. The
// weight multiplies the whole log density, normaliser included. Non-finite
// input is not tested: it flows through log, log1p, lbeta and exp as IEEE
// arithmetic decides.
#ifndef QUILLMERE_TIME_FACTORS_H
#define QUILLMERE_TIME_FACTORS_H

#include <Rcpp.h>

#include <vector>

namespace quillmere {

// The one implementation, used by both paths and both samplers. The terms
// that depend on psi alone (a - 1, b - 1, lbeta) are worked out once per
// psi, and a document whose time stamp and weight have the bits of the
// previous one keeps its factors; only recomputations of identical doubles
// are left out.
class TimeFactorCache {
 public:
  explicit TimeFactorCache(int n_topics);

  // Call whenever psi may have changed; the factors buffer must then only
  // be written by fill() until the next reset. The psi terms are worked out
  // at the first fill() after a reset, so R's warnings from lbeta come
  // after the same draws whatever documents are skipped.
  void reset(const double* psi, R_xlen_t psi_rows);

  // The factors of one document into tf (K entries). With `untimed_is_flat`
  // (fold-in), an NA or NaN time stamp gives every topic 1.0 instead.
  void fill(double t, double w, bool untimed_is_flat, double* tf);

 private:
  void prepare_terms();

  int n_topics_;
  const double* psi_ = nullptr;
  R_xlen_t psi_rows_ = 0;
  bool terms_ready_ = false;
  std::vector<double> a_m1_;
  std::vector<double> b_m1_;
  std::vector<double> lbeta_;
  double t_ = 0.0;
  double w_ = 0.0;
  bool valid_ = false;
};

}  // namespace quillmere

#endif  // QUILLMERE_TIME_FACTORS_H
