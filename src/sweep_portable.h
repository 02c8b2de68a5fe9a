// The portable path, in standard C++. The running sum of a token's weights
// is a chain of K dependent additions that no reordering may shorten, so
// everything else is moved off it: while one token's weights are summed,
// the next token's K weights are formed from the counts as they stand, in
// blocks of four independent products that the compiler can vectorise with
// the platform's baseline instructions (SSE2, NEON). Between the two tokens
// the counts change only at the topic just drawn and at the next token's
// old topic, and those two weights are formed again once the counts have
// moved. Every weight is Model::weight() of the same counts, so every sum
// and draw is the same double as in the plain one-token-at-a-time loop.
#ifndef QUILLMERE_SWEEP_PORTABLE_H
#define QUILLMERE_SWEEP_PORTABLE_H

#include <cstring>
#include <utility>

#include "draws.h"
#include "sweep.h"

// The helpers below must be inlined into the token loop for the compiler to
// keep the model in registers; GCC and Clang are told so.
#if defined(__GNUC__)
#define QM_INLINE inline __attribute__((always_inline))
#else
#define QM_INLINE inline
#endif

namespace quillmere {

namespace portable {

// Hints the cache to fetch a random column of a large table two tokens
// ahead; no effect on results.
template <typename T>
QM_INLINE void prefetch(const T* column, int n) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(column);
  const R_xlen_t bytes = static_cast<R_xlen_t>(n) * sizeof(T);
  for (R_xlen_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
#else
  (void)column;
  (void)n;
#endif
}

// Whether every weight seen was >= 0 (not negative, not NaN): each lane
// adds 0 for such a weight and 1 otherwise, in four lanes kept apart so
// that the compiler can vectorise the tests. Where the model vouches for
// its weights (sweep.h), NoCheck stands in and costs nothing.
struct WeightCheck {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};

  QM_INLINE void add(const double* g) {
    for (int j = 0; j < 4; ++j) lane[j] = lane[j] + bad(g[j]);
  }
  QM_INLINE void add_one(double g) { lane[0] = lane[0] + bad(g); }
  static QM_INLINE double bad(double g) { return g >= 0.0 ? 0.0 : 1.0; }
  QM_INLINE bool ok() const {
    return (lane[0] + lane[1]) + (lane[2] + lane[3]) == 0.0;
  }
};

struct NoCheck {
  QM_INLINE void add(const double*) {}
  QM_INLINE void add_one(double) {}
  QM_INLINE bool ok() const { return true; }
};

// Weights of topics k..k+3 into out. A loop of four independent products
// into a local array, which nothing else can alias, is what compilers
// vectorise at -O2 with the platform's baseline instructions (SSE2 on
// x86-64, NEON on arm64).
template <typename Model, typename Check>
QM_INLINE void weights4(const Model& m, typename Model::Column col, int k,
                        double* out, Check& check) {
  double g[4];
  for (int j = 0; j < 4; ++j) g[j] = m.weight(col, k + j);
  check.add(g);
  std::memcpy(out, g, sizeof g);
}

// Adds g[0..3] to the running sum one at a time, in topic order.
QM_INLINE double add4(double sum, const double* g, double* cum) {
  const double s0 = sum + g[0];
  const double s1 = s0 + g[1];
  const double s2 = s1 + g[2];
  const double s3 = s2 + g[3];
  cum[0] = s0;
  cum[1] = s1;
  cum[2] = s2;
  cum[3] = s3;
  return s3;
}

// All K weights of a token; returns whether none is negative or NaN.
template <typename Check, typename Model>
QM_INLINE bool fill_weights(const Model& m, typename Model::Column col,
                            double* out) {
  Check check;
  int k = 0;
  for (; k + 4 <= m.K; k += 4) weights4(m, col, k, out + k, check);
  for (; k < m.K; ++k) {
    out[k] = m.weight(col, k);
    check.add_one(out[k]);
  }
  return check.ok();
}

// Running sums of g in topic order into cum; returns the last. With
// g_next, the next token's weights are formed in between, and next_ok
// tells whether none of them is negative or NaN.
template <typename Check, typename Model>
QM_INLINE double sum_weights(const Model& m, const double* g, double* cum,
                             typename Model::Column next, double* g_next,
                             bool* next_ok) {
  const int K = m.K;
  double sum = 0.0;
  int k = 0;
  if (g_next != nullptr) {
    Check check;
    for (; k + 4 <= K; k += 4) {
      weights4(m, next, k, g_next + k, check);
      sum = add4(sum, g + k, cum + k);
    }
    for (int j = k; j < K; ++j) {
      g_next[j] = m.weight(next, j);
      check.add_one(g_next[j]);
    }
    *next_ok = check.ok();
  } else {
    for (; k + 4 <= K; k += 4) sum = add4(sum, g + k, cum + k);
  }
  for (; k < K; ++k) {
    sum = sum + g[k];
    cum[k] = sum;
  }
  return sum;
}

template <typename Check, typename Model>
void resample_document(const Model m, const int* w, int begin, int end,
                       int* z, Scratch& s) {
  double* cum = s.sums();
  double* g = s.weights();
  double* g_next = s.next_weights();
  typename Model::Column col = m.column(w[begin]);
  m.remove(col, z[begin]);
  bool ok = fill_weights<Check>(m, col, g);
  for (int i = begin;; ++i) {
    const bool more = i + 1 < end;
    const typename Model::Column next = more ? m.column(w[i + 1]) : col;
    if (i + 2 < end) prefetch(m.column(w[i + 2]), m.K);
    bool next_ok = false;
    const double total = sum_weights<Check>(
        m, g, cum, next, more ? g_next : nullptr, &next_ok);
    const int k_new = draw_topic(cum, m.K, total, ok);
    z[i] = k_new;
    m.add(col, k_new);
    if (!more) return;
    const int k_next = z[i + 1];
    m.remove(next, k_next);
    const double a = m.weight(next, k_new);
    const double b = m.weight(next, k_next);
    g_next[k_new] = a;
    g_next[k_next] = b;
    ok = next_ok && a >= 0.0 && b >= 0.0;
    std::swap(g, g_next);
    col = next;
  }
}

}  // namespace portable

// The model is copied: a local copy cannot alias the count tables, so its
// fields stay in registers.
template <typename Model>
void PortableKernel::resample(const Model& m, const int* words, int begin,
                              int end, int* z, Scratch& s, bool vouched) {
  if (begin >= end) return;
  if (vouched) {
    portable::resample_document<portable::NoCheck>(m, words, begin, end, z,
                                                   s);
  } else {
    portable::resample_document<portable::WeightCheck>(m, words, begin, end,
                                                       z, s);
  }
}

}  // namespace quillmere

#undef QM_INLINE

#endif  // QUILLMERE_SWEEP_PORTABLE_H
