// The portable path's four lanes, in standard C++: every operation on a
// block of four is a loop over four independent doubles, which compilers
// vectorise at -O2 with the platform's baseline instructions (SSE2 on
// x86-64, NEON on arm64). Results are written out one element at a time
// and loaded by an aggregate initialiser, the forms that GCC turns into
// vector loads and stores without a copy on the stack. The token loop
// itself is sweep_kernel.h.
#ifndef QUILLMERE_CORE_SWEEP_PORTABLE_H
#define QUILLMERE_CORE_SWEEP_PORTABLE_H

#include "draws.h"
#include "sweep_kernel.h"

namespace quillmere {

namespace portable {

// Four doubles with the operations the models' formulas use, each one IEEE
// double operation per lane.
struct Real {
  double v[4];
};

QUILLMERE_INLINE Real operator+(const Real& a, double b) {
  Real r;
  for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] + b;
  return r;
}
QUILLMERE_INLINE Real operator*(const Real& a, const Real& b) {
  Real r;
  for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] * b.v[j];
  return r;
}
QUILLMERE_INLINE Real operator/(const Real& a, const Real& b) {
  Real r;
  for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] / b.v[j];
  return r;
}

struct Lanes {
  using Real = portable::Real;

  static QUILLMERE_INLINE void counts(const int* c, Real& x) {
    x = Real{{static_cast<double>(c[0]), static_cast<double>(c[1]),
              static_cast<double>(c[2]), static_cast<double>(c[3])}};
  }
  static QUILLMERE_INLINE void load(const double* p, Real& x) {
    x = Real{{p[0], p[1], p[2], p[3]}};
  }
  static QUILLMERE_INLINE void store(double* out, const Real& x) {
    out[0] = x.v[0];
    out[1] = x.v[1];
    out[2] = x.v[2];
    out[3] = x.v[3];
  }
  static QUILLMERE_INLINE void store_sums(double* cum, double s0, double s1,
                                          double s2, double s3) {
    cum[0] = s0;
    cum[1] = s1;
    cum[2] = s2;
    cum[3] = s3;
  }

  // Whether every weight seen was >= 0 (not negative, not NaN): each lane
  // adds 0 for such a weight and 1 otherwise, in four lanes kept apart so
  // that the compiler can vectorise the tests.
  struct Check {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};

    QUILLMERE_INLINE void add(const Real& g) {
      for (int j = 0; j < 4; ++j) lane[j] = lane[j] + bad(g.v[j]);
    }
    QUILLMERE_INLINE void add_one(double g) { lane[0] = lane[0] + bad(g); }
    static QUILLMERE_INLINE double bad(double g) {
      return g >= 0.0 ? 0.0 : 1.0;
    }
    QUILLMERE_INLINE bool ok() const {
      return (lane[0] + lane[1]) + (lane[2] + lane[3]) == 0.0;
    }
  };

  template <typename Rng>
  static QUILLMERE_INLINE int draw(Rng& rng, const double* cumulative,
                                   int n_topics, double total,
                                   bool nondecreasing) {
    return draw_topic(rng, cumulative, n_topics, total, nondecreasing);
  }
};

}  // namespace portable

// Resamples the tokens begin..end-1 of one document; the model's document
// column and time factors are set. `vouched`: no weight can be negative or
// NaN (see sweep()), so the kernel need not test them before the draw.
struct PortableKernel {
  template <typename Model, typename Rng>
  static void resample(const Model& m, const int* words, int begin, int end,
                       int* z, Scratch& s, bool vouched, Sums form, Rng& rng) {
    kernel::resample<portable::Lanes>(m, words, begin, end, z, s, vouched, form,
                                      rng);
  }
};

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_PORTABLE_H
