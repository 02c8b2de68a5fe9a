// One sweep over the documents, the same for every model and both paths:
// each document that owns tokens gets its time factors, then its tokens are
// resampled in order by the path's kernel (sweep_path.h), which the caller
// chose once for the call.
#ifndef QUILLMERE_CORE_SWEEP_H
#define QUILLMERE_CORE_SWEEP_H

#include "draws.h"
#include "scratch.h"
#include "sweep_kernel.h"
#include "time_factors.h"
#include "types.h"

namespace quillmere {

inline bool any_nan(const double* x, int n) {
  bool nan = false;
  for (int k = 0; k < n; ++k) nan = nan || is_nan(x[k]);
  return nan;
}

// One sweep: `model.tf` must point at s.time_factors(); `env` lends the
// draws and lbeta (policies.h).
template <typename Kernel, typename Model, typename Env>
void sweep(const Model& model, const Corpus& c, int* z,
           TimeFactorCache& factors, Scratch& s, Sums form, Env& env) {
  for (Index d = 0; d < c.n_docs; ++d) {
    const int begin = c.offsets[d];
    const int end = c.offsets[d + 1];
    // A document without tokens has no use for its factors.
    if (end <= begin) continue;
    double* tf = s.time_factors();
    factors.fill(env.math, c.times[d], c.weights[d], Model::kUntimedIsFlat,
                 tf);
    // Factors that are not NaN lie in [0, 1], and the model's bound then
    // keeps every weight finite and >= 0.
    const bool vouched = model.bounded && !any_nan(tf, model.K);
    Kernel::resample(model.at_document(d), c.words, begin, end, z, s,
                     vouched, form, env.rng);
  }
}

// Adds every owned token to the model's tables under its topic z[i].
template <typename Model>
void count_topics(const Model& model, const Corpus& c, const int* z) {
  for (Index d = 0; d < c.n_docs; ++d) {
    const Model m = model.at_document(d);
    for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
      m.add(m.column(c.words[i]), z[i]);
    }
  }
}

// A uniformly drawn first topic for every owned token, in document order.
template <typename Rng>
void draw_initial_topics(Rng& rng, const Corpus& c, int n_topics, int* z) {
  for (Index d = 0; d < c.n_docs; ++d) {
    for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
      z[i] = draw_initial_topic(rng, n_topics);
    }
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_H
