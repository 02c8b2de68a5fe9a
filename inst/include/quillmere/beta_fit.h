// Method-of-moments refit of every topic's Beta time profile, run after
// each training sweep.
#ifndef QUILLMERE_CORE_BETA_FIT_H
#define QUILLMERE_CORE_BETA_FIT_H

#include <algorithm>
#include <vector>

#include "types.h"

namespace quillmere {

// Refits psi (K x 2: a_k, then b_k) from the time stamps of each topic's
// tokens, every document weighted by the topic's count in it: mean m and
// variance v, then a + b = m (1 - m) / v - 1, bounded below by
// 1 / min(m, 1 - m) and split in the ratio m : 1 - m. A topic with fewer
// than two tokens or no usable spread keeps its parameters; NaN passes every
// test and flows on. `sums` is scratch of 3 K doubles.
inline void estimate_psi(const int* ndk, int n_topics, Index n_docs,
                         const double* doc_times, double* psi,
                         Index psi_rows, std::vector<double>& sums) {
  // Each topic's three sums run over the documents in order; they are kept
  // side by side for all topics so that ndk is read in storage order.
  std::fill(sums.begin(), sums.end(), 0.0);
  double* s0 = sums.data();
  double* s1 = s0 + n_topics;
  double* s2 = s1 + n_topics;
  for (Index d = 0; d < n_docs; ++d) {
    const int* column = ndk + d * n_topics;
    const double t = doc_times[d];
    for (int k = 0; k < n_topics; ++k) {
      const double n = static_cast<double>(column[k]);
      s0[k] = s0[k] + n;
      const double p = n * t;
      s1[k] = s1[k] + p;
      s2[k] = s2[k] + p * t;
    }
  }
  for (int k = 0; k < n_topics; ++k) {
    if (s0[k] < 2.0) continue;
    const double m = s1[k] / s0[k];
    const double v = s2[k] / s0[k] - m * m;
    if (v <= 1e-10) continue;
    const double r = 1.0 - m;
    const double q = (m * r) / v - 1.0;
    if (q <= 0.0) continue;
    const double lo = r < m ? r : m;
    const double s = q < 1.0 / lo ? 1.0 / lo : q;
    psi[k] = m * s;
    psi[psi_rows + k] = r * s;
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_BETA_FIT_H
