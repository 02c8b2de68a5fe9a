// Steps shared by the training and the fold-in sampler: the two topic draws
// and the per-document time factors. Every result of the package depends on
// these bit for bit, so each operation below is one IEEE double operation in
// a fixed order; the build turns off FMA contraction for the same reason.
#ifndef QUILLMERE_SAMPLING_H
#define QUILLMERE_SAMPLING_H

#include <Rcpp.h>

#include <cmath>
#include <vector>

namespace quillmere {

// Uniform topic for a token's first assignment. The clamp only matters for
// u == 1, which R's generators never yield, but keeps the index in range.
inline int draw_initial_topic(int n_topics) {
  const double u = unif_rand();
  int k = static_cast<int>(static_cast<double>(n_topics) * u);
  if (k == n_topics) k = n_topics - 1;
  return k;
}

// Topic drawn in proportion to weights already summed, in topic order, into
// `cumulative`. The uniform is taken before anything else, so K == 1 still
// consumes one value. The last sum is never compared, so the result stays
// below K whatever rounding did; a NaN sum fails the first comparison and
// gives topic 0.
inline int draw_topic(const double* cumulative, int n_topics) {
  const double u = unif_rand();
  const double target = u * cumulative[n_topics - 1];
  const int last = n_topics - 1;
  if (last <= 0) return 0;
  int i = 0;
  while (i < last && target > cumulative[i]) ++i;
  return i;
}

// Each topic's Beta density at time stamp t, raised to the document weight w
// and scaled so the largest factor is exactly 1. Worked in log space so that
// sharply peaked topics do not overflow; the weight multiplies the whole log
// density, normaliser included. `psi_rows` locates the second column, so a
// psi with extra rows is read correctly. Non-finite input is not tested: it
// flows through log, log1p, lbeta and exp as IEEE arithmetic decides.
inline void topic_time_factors(double t, double w, const double* psi,
                               R_xlen_t psi_rows,
                               std::vector<double>& time_factors) {
  const int n_topics = static_cast<int>(time_factors.size());
  if (n_topics == 0) return;
  double* tf = time_factors.data();
  // log(1 - t) through log1p keeps precision for t near 0.
  const double log_t = std::log(t);
  const double log_1m_t = std::log1p(-t);
  double m = R_NegInf;
  for (int k = 0; k < n_topics; ++k) {
    const double a = psi[k];
    const double b = psi[psi_rows + k];
    const double head = (a - 1.0) * log_t;
    const double tail = (b - 1.0) * log_1m_t;
    double s = head + tail;
    s = s - R::lbeta(a, b);
    s = s * w;
    tf[k] = s;
    if (s > m) m = s;
  }
  for (int k = 0; k < n_topics; ++k) tf[k] = std::exp(tf[k] - m);
}

}  // namespace quillmere

#endif  // QUILLMERE_SAMPLING_H
