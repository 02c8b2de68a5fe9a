// The two topic draws of both samplers, inlined into the token loop. Each
// takes exactly one value of the caller's uniform generator (Rng,
// policies.h), first, whatever K is, so that a seeded generator fixes every
// assignment. The AVX2 path has its own
// copy of the weighted draw (sweep_avx2.h) that must return the same index
// for every input.
#ifndef QUILLMERE_CORE_DRAWS_H
#define QUILLMERE_CORE_DRAWS_H

#include "types.h"

namespace quillmere {

// Uniform topic for a token's first assignment. The clamp only matters for
// u == 1, which the generator never yields, but keeps the index in range.
template <typename Rng>
QUILLMERE_INLINE int draw_initial_topic(Rng& rng, int n_topics) {
  const double u = rng.uniform();
  int k = static_cast<int>(static_cast<double>(n_topics) * u);
  if (k == n_topics) k = n_topics - 1;
  return k;
}

// Topic drawn in proportion to weights already summed, in topic order, into
// `cumulative`; `total` is the last sum, cumulative[K - 1]. The result is the
// first topic below K - 1 whose sum the scaled uniform does not exceed, so a
// tie goes to the lower topic, a NaN sum stops the scan (a NaN total gives
// topic 0), and the last sum is never compared.
//
// With `nondecreasing` (the caller saw no negative or NaN weight) the sums
// never decrease, so that topic is simply the number of sums below the
// target: counted without a branch, in four lanes kept apart (whole
// numbers, exact in a double) that the compiler can vectorise.
template <typename Rng>
QUILLMERE_INLINE int draw_topic(Rng& rng, const double* cumulative,
                                int n_topics, double total,
                                bool nondecreasing) {
  const double u = rng.uniform();
  const double target = u * total;
  const int last = n_topics - 1;
  if (last <= 0) return 0;
  int i = 0;
  if (nondecreasing) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    for (; i + 4 <= last; i += 4) {
      for (int j = 0; j < 4; ++j) {
        lane[j] = lane[j] + (target > cumulative[i + j] ? 1.0 : 0.0);
      }
    }
    int below = static_cast<int>((lane[0] + lane[1]) + (lane[2] + lane[3]));
    for (; i < last; ++i) below += target > cumulative[i] ? 1 : 0;
    return below;
  }
  while (i < last && target > cumulative[i]) ++i;
  return i;
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_DRAWS_H
