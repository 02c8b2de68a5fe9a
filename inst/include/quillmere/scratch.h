// A sweep's per-call scratch, allocated once per call: the current
// document's time factors, three tokens' weights and two tokens' running
// sums, each padded to a multiple of four so that whole blocks can be
// loaded and stored.
#ifndef QUILLMERE_CORE_SCRATCH_H
#define QUILLMERE_CORE_SCRATCH_H

#include <cstddef>
#include <vector>

namespace quillmere {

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

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SCRATCH_H
