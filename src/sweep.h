// One sweep over the documents, the same for both models and both paths:
// each document that owns tokens gets its time factors, then its tokens are
// resampled in order by the path's kernel. The path (AVX2 or portable) is a
// template argument, chosen once per call by the entry points.
#ifndef QUILLMERE_SWEEP_H
#define QUILLMERE_SWEEP_H

#include <Rcpp.h>

#include <cstddef>
#include <vector>

#include "draws.h"
#include "models.h"
#include "time_factors.h"

namespace quillmere {

// The corpus as the routines receive it: document d owns the tokens
// offsets[d] up to, not including, offsets[d + 1].
struct Corpus {
  const int* words;
  const int* offsets;
  const double* times;
  const double* weights;
  R_xlen_t n_docs;
  R_xlen_t n_tokens;
};

// Per-call scratch: the current document's time factors, three tokens'
// weights and two tokens' running sums, each padded to a multiple of four
// so that whole blocks can be loaded and stored.
class Scratch {
 public:
  explicit Scratch(int n_topics)
      : padded_((static_cast<std::size_t>(n_topics) + 3) / 4 * 4),
        data_(6 * padded_, 0.0) {}
  double* time_factors() { return data_.data(); }
  double* weights() { return data_.data() + padded_; }
  double* next_weights() { return data_.data() + 2 * padded_; }
  double* sums() { return data_.data() + 3 * padded_; }
  double* third_weights() { return data_.data() + 4 * padded_; }
  double* next_sums() { return data_.data() + 5 * padded_; }
  // Share of the recent tokens that kept their topic, smoothed over
  // documents (kernel::resample()); only the speed depends on it.
  double kept_share = 1.0;

 private:
  std::size_t padded_;
  std::vector<double> data_;
};

enum class Path { portable, avx2 };

// The path this process takes now: AVX2 where the build and the processor
// have it, unless QUILLMERE_PORTABLE is set to anything but "" or "0". Both
// give the same bits; the switch exists to test and time the portable one.
Path current_path();
const char* path_name(Path path);

// Which form of the sums a path takes: two tokens at once or one at a time
// (sweep_kernel.h). By default the AVX2 path takes pairs while most tokens
// keep their topic (kernel::resample()) and the portable path single
// tokens: with two lanes per instruction the pair's two sets of weights
// cost more than the second chain of additions saves.
// QUILLMERE_SUMS = "single" or "overlap" forces one form on both paths
// (internal, for timing and tests); all give the same bits. Set on R's
// thread by current_path() at the start of each call.
enum class Sums { path_default, single, pairs };
extern Sums sums_form;

// Resamples the tokens begin..end-1 of one document; the model's document
// column and time factors are set. `vouched`: no weight can be negative or
// NaN (see sweep()), so the kernel need not test them before the draw that
// counts the sums below its target. Both kernels run the one token loop of
// sweep_kernel.h; portable: sweep_portable.h.
struct PortableKernel {
  template <typename Model>
  static void resample(const Model& m, const int* words, int begin, int end,
                       int* z, Scratch& s, bool vouched);
};

// Defined in sweep_avx2.cpp; called only where current_path() said so.
struct Avx2Kernel {
  static void resample(const TrainingModel& m, const int* words, int begin,
                       int end, int* z, Scratch& s, bool vouched);
  static void resample(const FoldinModel& m, const int* words, int begin,
                       int end, int* z, Scratch& s, bool vouched);
  static void resample(const GeneralTrainingModel& m, const int* words,
                       int begin, int end, int* z, Scratch& s, bool vouched);
  static void resample(const GeneralFoldinModel& m, const int* words,
                       int begin, int end, int* z, Scratch& s, bool vouched);
};

inline bool any_nan(const double* x, int n) {
  bool nan = false;
  for (int k = 0; k < n; ++k) nan = nan || R_isnancpp(x[k]);
  return nan;
}

// One sweep: `model.tf` must point at s.time_factors().
template <typename Kernel, typename Model>
void sweep(const Model& model, const Corpus& c, int* z,
           TimeFactorCache& factors, Scratch& s) {
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    const int begin = c.offsets[d];
    const int end = c.offsets[d + 1];
    // A document without tokens has no use for its factors.
    if (end <= begin) continue;
    double* tf = s.time_factors();
    factors.fill(c.times[d], c.weights[d], Model::kUntimedIsFlat, tf);
    // Factors that are not NaN lie in [0, 1], and the model's bound then
    // keeps every weight finite and >= 0.
    const bool vouched = model.bounded && !any_nan(tf, model.K);
    Kernel::resample(model.at_document(d), c.words, begin, end, z, s,
                     vouched);
  }
}

// Adds every owned token to the model's tables under its topic z[i].
template <typename Model>
void count_topics(const Model& model, const Corpus& c, const int* z) {
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    const Model m = model.at_document(d);
    for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
      m.add(m.column(c.words[i]), z[i]);
    }
  }
}

// A uniformly drawn first topic for every owned token, in document order.
inline void draw_initial_topics(const Corpus& c, int n_topics, int* z) {
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
      z[i] = draw_initial_topic(n_topics);
    }
  }
}

}  // namespace quillmere

#include "sweep_portable.h"

#endif  // QUILLMERE_SWEEP_H
