// The token loop of both sweep paths, written once over the path's Lanes.
// A token's running sum is a chain of K dependent additions that no
// reordering may shorten, so everything else is moved off it: while one
// token's weights are summed, the next token's K weights are formed from
// the counts as they stand, four topics at a time. Between the two tokens
// the counts change only at the topic just drawn and at the next token's
// old topic, and those two weights are formed again once the counts have
// moved. Every weight is Model::weight() of the same counts, so every sum
// and draw is the same double as in the plain one-token-at-a-time loop.
//
// Two tokens can be summed at once (resample_pairs()): two independent
// chains of additions keep both of the processor's adders busy.
//
// A path's Lanes (sweep_portable.h, sweep_avx2.cpp) provides
//   Real                          four doubles, with the models' operations
//   counts(p, x), load(p, x), store(p, x)  four counts into x, four
//                                 doubles into x, x out to four doubles
//                                 (by reference: no vector is returned)
//   Check                         whether a weight was negative or NaN
//   store_sums(cum, s0, s1, s2, s3)  four running sums, stored as a block
//   draw(rng, cum, K, total, nondecreasing)  draw_topic() of draws.h
// and a model (models.h) its weights, four topics at a time, over them.
#ifndef QUILLMERE_CORE_SWEEP_KERNEL_H
#define QUILLMERE_CORE_SWEEP_KERNEL_H

#include <type_traits>
#include <utility>

#include "scratch.h"
#include "types.h"

namespace quillmere {

// Which form of the sums a sweep takes: two tokens at once or one at a
// time. `adaptive` takes pairs while most tokens keep their topic
// (kernel::resample()). All forms give the same bits.
enum class Sums { adaptive, single, pairs };

namespace kernel {

// Hints the cache to fetch a random column of a large table a few tokens
// ahead; no effect on results.
template <typename T>
QUILLMERE_INLINE void prefetch(const T* column, int n) {
#if defined(__GNUC__)
  const char* p = reinterpret_cast<const char*>(column);
  const Index bytes = static_cast<Index>(n) * static_cast<Index>(sizeof(T));
  for (Index b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
#else
  (void)column;
  (void)n;
#endif
}

// Stands in for Lanes::Check where the model vouches for its weights
// (sweep.h), and costs nothing.
struct NoCheck {
  template <typename Real>
  QUILLMERE_INLINE void add(const Real&) {}
  QUILLMERE_INLINE void add_one(double) {}
  QUILLMERE_INLINE bool ok() const { return true; }
};

template <typename Lanes, bool kChecked>
using CheckOf =
    typename std::conditional<kChecked, typename Lanes::Check, NoCheck>::type;

// The weights of topics k..K-1, one at a time.
template <typename Check, typename Model>
QUILLMERE_INLINE void weights_tail(const Model& m, typename Model::Column col,
                                   int k, double* out, Check& check) {
  for (; k < m.K; ++k) {
    out[k] = m.weight(col, k);
    check.add_one(out[k]);
  }
}

// Adds g[0..3] to the running sum one at a time, in topic order, and
// stores the four sums as one block, so that the draw's block loads come
// straight from the pending store.
template <typename Lanes>
QUILLMERE_INLINE double add4(double sum, const double* g, double* cum) {
  const double s0 = sum + g[0];
  const double s1 = s0 + g[1];
  const double s2 = s1 + g[2];
  const double s3 = s2 + g[3];
  Lanes::store_sums(cum, s0, s1, s2, s3);
  return s3;
}

// The sums of topics k..K-1 (fewer than four), stored as a whole block
// whose padding lanes repeat the last sum.
template <typename Lanes>
QUILLMERE_INLINE double add_tail(double sum, const double* g, double* cum,
                                 int k, int K) {
  double s[4];
  for (int j = 0; j < 4; ++j) {
    if (k + j < K) sum = sum + g[k + j];
    s[j] = sum;
  }
  Lanes::store_sums(cum + k, s[0], s[1], s[2], s[3]);
  return sum;
}

// All K weights of a token; returns whether none is negative or NaN.
template <typename Lanes, typename Check, typename Model>
QUILLMERE_INLINE bool fill_weights(const Model& m, typename Model::Column col,
                                   double* out) {
  Check check;
  int k = 0;
  for (; k + 4 <= m.K; k += 4) {
    m.template weights4<Lanes>(col, k, out + k, check);
  }
  weights_tail(m, col, k, out, check);
  return check.ok();
}

// Running sums of g in topic order into cum; returns the last. With
// g_next, the next token's weights are formed in between, and next_ok
// tells whether none of them is negative or NaN.
template <typename Lanes, typename Check, typename Model>
QUILLMERE_INLINE double sum_weights(const Model& m, const double* g,
                                    double* cum, typename Model::Column next,
                                    double* g_next, bool* next_ok) {
  const int K = m.K;
  double sum = 0.0;
  int k = 0;
  if (g_next != nullptr) {
    Check check;
    for (; k + 4 <= K; k += 4) {
      m.template weights4<Lanes>(next, k, g_next + k, check);
      sum = add4<Lanes>(sum, g + k, cum + k);
    }
    weights_tail(m, next, k, g_next, check);
    *next_ok = check.ok();
  } else {
    for (; k + 4 <= K; k += 4) sum = add4<Lanes>(sum, g + k, cum + k);
  }
  if (k < K) sum = add_tail<Lanes>(sum, g, cum, k, K);
  return sum;
}

// Two tokens' running sums side by side: token a's, from its weights g_a,
// and token b's, from weights formed here from the counts as they stand.
// Each is the chain of additions that token would form alone, same values
// in the same order; the two are independent, so the processor's adders
// run them in parallel. With g_c the weights of the token after b are
// formed as well (they are patched once the two draws are known).
struct PairSums {
  double total_a;
  double total_b;
  bool ok_b;
  bool ok_c;
};

template <typename Lanes, typename Check, typename Model>
QUILLMERE_INLINE PairSums sum_pair(const Model& m, const double* g_a,
                                   double* cum_a, typename Model::Column col_b,
                                   double* g_b, double* cum_b,
                                   typename Model::Column col_c, double* g_c) {
  const int K = m.K;
  double sa = 0.0;
  double sb = 0.0;
  Check check_b;
  Check check_c;
  int k = 0;
  if (g_c != nullptr) {
    for (; k + 4 <= K; k += 4) {
      m.template weights4_pair<Lanes>(col_b, col_c, k, g_b + k, g_c + k,
                                      check_b, check_c);
      sa = add4<Lanes>(sa, g_a + k, cum_a + k);
      sb = add4<Lanes>(sb, g_b + k, cum_b + k);
    }
    weights_tail(m, col_c, k, g_c, check_c);
  } else {
    for (; k + 4 <= K; k += 4) {
      m.template weights4<Lanes>(col_b, k, g_b + k, check_b);
      sa = add4<Lanes>(sa, g_a + k, cum_a + k);
      sb = add4<Lanes>(sb, g_b + k, cum_b + k);
    }
  }
  weights_tail(m, col_b, k, g_b, check_b);
  if (k < K) {
    sa = add_tail<Lanes>(sa, g_a, cum_a, k, K);
    sb = add_tail<Lanes>(sb, g_b, cum_b, k, K);
  }
  return PairSums{sa, sb, check_b.ok(), check_c.ok()};
}

// Forms the running sums again from topic `from` on; the sums below it
// were formed from the same weights and stand. Returns the last.
QUILLMERE_INLINE double sum_from(const double* g, double* cum, int from,
                                 int K) {
  double sum = from > 0 ? cum[from - 1] : 0.0;
  for (int k = from; k < K; ++k) {
    sum = sum + g[k];
    cum[k] = sum;
  }
  return sum;
}

// Forms the weights of the token in column col at topics a and b again,
// after the counts there moved; returns whether neither is negative or
// NaN.
template <typename Model>
QUILLMERE_INLINE bool reform(const Model& m, typename Model::Column col, int a,
                             int b, double* g) {
  const double x = m.weight(col, a);
  const double y = m.weight(col, b);
  g[a] = x;
  g[b] = y;
  return x >= 0.0 && y >= 0.0;
}

// One token at a time: the next token's weights are formed while this
// token's are summed. The model is taken by value: a local copy cannot
// alias the count tables, so its fields stay in registers.
template <typename Lanes, typename Check, typename Model, typename Rng>
QUILLMERE_INLINE int resample_single(const Model m, const int* w, int begin,
                                     int end, int* z, Scratch& s, Rng& rng) {
  double* cum = s.sums();
  double* g = s.weights();
  double* g_next = s.next_weights();
  typename Model::Column col = m.column(w[begin]);
  m.remove(col, z[begin]);
  bool ok = fill_weights<Lanes, Check>(m, col, g);
  int kept = 0;
  for (int i = begin;; ++i) {
    const bool more = i + 1 < end;
    const typename Model::Column next = more ? m.column(w[i + 1]) : col;
    if (i + 2 < end) prefetch(m.column(w[i + 2]), m.K);
    bool next_ok = false;
    const double total = sum_weights<Lanes, Check>(
        m, g, cum, next, more ? g_next : nullptr, &next_ok);
    const int k_new = Lanes::draw(rng, cum, m.K, total, ok);
    kept += k_new == z[i];
    z[i] = k_new;
    m.add(col, k_new);
    if (!more) return kept;
    const int k_next = z[i + 1];
    m.remove(next, k_next);
    const bool patched = reform(m, next, k_new, k_next, g_next);
    ok = next_ok && patched;
    std::swap(g, g_next);
    col = next;
  }
}

// The document's tokens two at a time. Before token a's draw, token b's
// weights and sums are formed as if a keeps its topic: a's counts are put
// back under its old topic and b's are taken out, which are the counts b
// sees when the guess holds, so its sums are then the ones the one-token
// loop forms. When a moves, only the weights of b at a's old and new topic
// change; they are formed again and b's sums re-formed from the lower of
// the two. The weights of the token after b (c) are formed in the same
// pass and the topics whose counts moved since are formed again, as in
// resample_single().
template <typename Lanes, typename Check, typename Model, typename Rng>
QUILLMERE_INLINE int resample_pairs(const Model m, const int* w, int begin,
                                    int end, int* z, Scratch& s, Rng& rng) {
  using Column = typename Model::Column;
  const int K = m.K;
  double* cum_a = s.sums();
  double* cum_b = s.next_sums();
  double* g_a = s.weights();
  double* g_b = s.next_weights();
  double* g_c = s.third_weights();
  Column col_a = m.column(w[begin]);
  m.remove(col_a, z[begin]);
  bool ok_a = fill_weights<Lanes, Check>(m, col_a, g_a);
  int kept = 0;
  for (int i = begin;;) {
    const int j = i + 1;
    if (j >= end) {
      bool unused = false;
      const double total =
          sum_weights<Lanes, Check>(m, g_a, cum_a, col_a, nullptr, &unused);
      const int k_new = Lanes::draw(rng, cum_a, K, total, ok_a);
      kept += k_new == z[i];
      z[i] = k_new;
      m.add(col_a, k_new);
      return kept;
    }
    const bool third = j + 1 < end;
    const Column col_b = m.column(w[j]);
    const Column col_c = third ? m.column(w[j + 1]) : col_b;
    if (j + 2 < end) prefetch(m.column(w[j + 2]), K);
    if (j + 3 < end) prefetch(m.column(w[j + 3]), K);
    const int old_a = z[i];
    const int old_b = z[j];
    m.add(col_a, old_a);
    m.remove(col_b, old_b);
    PairSums p = sum_pair<Lanes, Check>(m, g_a, cum_a, col_b, g_b, cum_b, col_c,
                                        third ? g_c : nullptr);
    const int new_a = Lanes::draw(rng, cum_a, K, p.total_a, ok_a);
    z[i] = new_a;
    const bool moved = new_a != old_a;
    if (moved) {
      m.remove(col_a, old_a);
      m.add(col_a, new_a);
      p.ok_b = reform(m, col_b, old_a, new_a, g_b) && p.ok_b;
      p.total_b = sum_from(g_b, cum_b, old_a < new_a ? old_a : new_a, K);
    }
    const int new_b = Lanes::draw(rng, cum_b, K, p.total_b, p.ok_b);
    kept += !moved;
    kept += new_b == old_b;
    z[j] = new_b;
    m.add(col_b, new_b);
    if (!third) return kept;
    const int old_c = z[j + 1];
    m.remove(col_c, old_c);
    ok_a = reform(m, col_c, new_b, old_c, g_c) && p.ok_c;
    if (moved) ok_a = reform(m, col_c, old_a, new_a, g_c) && ok_a;
    std::swap(g_a, g_c);
    col_a = col_c;
    i = j + 1;
  }
}

// The pair's second chain pays only when the first token mostly keeps its
// topic (after a few sweeps almost every time); when it moves, the second
// token's sums are re-formed one after another and the pair is slower than
// two single tokens. So by default the pairs are taken while at least this
// share of the recent tokens kept their topic.
constexpr double kPairsKept = 0.5;

// The document's tokens begin..end-1 on the path's Lanes, one or two at a
// time as `form` says (adaptive: by the share above, which is then updated
// from this document's tokens); `vouched`: the weights need no tests.
// Every form gives the same bits.
template <typename Lanes, typename Model, typename Rng>
QUILLMERE_INLINE void resample(const Model& m, const int* w, int begin, int end,
                               int* z, Scratch& s, bool vouched, Sums form,
                               Rng& rng) {
  if (begin >= end) return;
  using Checked = CheckOf<Lanes, true>;
  using Unchecked = CheckOf<Lanes, false>;
  const bool pairs = form == Sums::pairs ||
                     (form == Sums::adaptive && s.kept_share >= kPairsKept);
  int kept;
  if (pairs) {
    kept = vouched
               ? resample_pairs<Lanes, Unchecked>(m, w, begin, end, z, s, rng)
               : resample_pairs<Lanes, Checked>(m, w, begin, end, z, s, rng);
  } else {
    kept = vouched
               ? resample_single<Lanes, Unchecked>(m, w, begin, end, z, s, rng)
               : resample_single<Lanes, Checked>(m, w, begin, end, z, s, rng);
  }
  const double share = static_cast<double>(kept) / (end - begin);
  s.kept_share = 0.875 * s.kept_share + 0.125 * share;
}

}  // namespace kernel

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_KERNEL_H
