// Method-of-moments refit of every topic's Beta time profile, run after
// each training sweep.
#ifndef QUILLMERE_BETA_FIT_H
#define QUILLMERE_BETA_FIT_H

#include <Rcpp.h>

#include <vector>

namespace quillmere {

// Refits psi (K x 2: a_k, then b_k) from the time stamps of each topic's
// tokens, every document weighted by the topic's count in it: mean m and
// variance v, then a + b = m (1 - m) / v - 1, bounded below by
// 1 / min(m, 1 - m) and split in the ratio m : 1 - m. A topic with fewer
// than two tokens or no usable spread keeps its parameters; NaN passes every
// test and flows on. `sums` is scratch of 3 K doubles.
void estimate_psi(const int* ndk, int n_topics, R_xlen_t n_docs,
                  const double* doc_times, double* psi, R_xlen_t psi_rows,
                  std::vector<double>& sums);

}  // namespace quillmere

#endif  // QUILLMERE_BETA_FIT_H
