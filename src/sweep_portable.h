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

#include <utility>

#include "draws.h"
#include "sweep.h"

namespace quillmere {

namespace portable {

// Hints the cache to fetch a random column of a large table two tokens
// ahead; no effect on results.
template <typename T>
inline void prefetch(const T* column, int n) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(column);
  const R_xlen_t bytes = static_cast<R_xlen_t>(n) * sizeof(T);
  for (R_xlen_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
#else
  (void)column;
  (void)n;
#endif
}

// Weights of topics k..k+3 into out; returns whether one of them is
// negative or NaN.
template <typename Model>
inline bool weights4(const Model& m, typename Model::Column col, int k,
                     double* out) {
  double g[4];
  for (int j = 0; j < 4; ++j) g[j] = m.weight(col, k + j);
  bool bad = false;
  for (int j = 0; j < 4; ++j) {
    out[j] = g[j];
    bad = bad || !(g[j] >= 0.0);
  }
  return bad;
}

// All K weights of a token; returns whether none is negative or NaN.
template <typename Model>
inline bool fill_weights(const Model& m, typename Model::Column col,
                         double* out) {
  bool bad = false;
  int k = 0;
  for (; k + 4 <= m.K; k += 4) bad = weights4(m, col, k, out + k) || bad;
  for (; k < m.K; ++k) {
    out[k] = m.weight(col, k);
    bad = bad || !(out[k] >= 0.0);
  }
  return !bad;
}

// Running sums of g in topic order into cum; returns the last. With
// g_next, the next token's weights are formed in between, and next_ok
// tells whether none of them is negative or NaN.
template <typename Model>
inline double sum_weights(const Model& m, const double* g, double* cum,
                          typename Model::Column next, double* g_next,
                          bool* next_ok) {
  const int K = m.K;
  double sum = 0.0;
  int k = 0;
  if (g_next != nullptr) {
    bool bad = false;
    for (; k + 4 <= K; k += 4) {
      bad = weights4(m, next, k, g_next + k) || bad;
      for (int j = 0; j < 4; ++j) {
        sum = sum + g[k + j];
        cum[k + j] = sum;
      }
    }
    for (int j = k; j < K; ++j) {
      g_next[j] = m.weight(next, j);
      bad = bad || !(g_next[j] >= 0.0);
    }
    *next_ok = !bad;
  }
  for (; k < K; ++k) {
    sum = sum + g[k];
    cum[k] = sum;
  }
  return sum;
}

}  // namespace portable

template <typename Model>
void PortableKernel::resample(const Model& model, const int* w, int begin,
                              int end, int* z, Scratch& s) {
  if (begin >= end) return;
  // A local copy cannot alias the count tables, so its fields stay in
  // registers.
  const Model m = model;
  double* cum = s.sums();
  double* g = s.weights();
  double* g_next = s.next_weights();
  typename Model::Column col = m.column(w[begin]);
  m.remove(col, z[begin]);
  bool ok = portable::fill_weights(m, col, g);
  for (int i = begin;; ++i) {
    const bool more = i + 1 < end;
    const typename Model::Column next = more ? m.column(w[i + 1]) : col;
    if (i + 2 < end) portable::prefetch(m.column(w[i + 2]), m.K);
    bool next_ok = false;
    const double total = portable::sum_weights(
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

}  // namespace quillmere

#endif  // QUILLMERE_SWEEP_PORTABLE_H
