// The AVX2 path: the portable path's pipeline (sweep_portable.h) with four
// weights per instruction and a draw that compares four sums at a time.
// Every weight is formed by the same operations as Model::weight(), so
// every sum and draw is the same double on both paths. By default it also
// sums two tokens at once (resample_overlapped()): a token's running sum is
// a chain of dependent additions, and two independent chains keep both of
// the processor's adders busy.
// The models' formulas are instantiated here on 256-bit vectors; they take
// and give them by reference, so no vector crosses a function boundary
// compiled without AVX2.

#include "sweep.h"

// The intrinsics need GCC's or Clang's per-function target attributes on
// x86. Windows is left out: its toolchains do not keep the stack aligned
// for spilled 256-bit registers.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(_WIN32)
#define QUILLMERE_HAVE_AVX2 1
#include <immintrin.h>
#else
#define QUILLMERE_HAVE_AVX2 0
#endif

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillmere {

#if QUILLMERE_HAVE_AVX2

namespace {

#define QM_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Four counts converted to double.
QM_AVX2 __m256d counts4(const int* counts) {
  return _mm256_cvtepi32_pd(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)));
}

// The models' weights for topics k..k+3: their one formula over vectors of
// four doubles.
QM_AVX2 __m256d weights4(const TrainingModel& m, TrainingModel::Column nw,
                         int k) {
  __m256d w;
  m.combine(counts4(m.nd + k), counts4(nw + k), counts4(m.nk + k),
            _mm256_loadu_pd(m.tf + k), w);
  return w;
}

QM_AVX2 __m256d weights4(const FoldinModel& m, FoldinModel::Column phi_w,
                         int k) {
  __m256d w;
  m.combine(counts4(m.nd + k), _mm256_loadu_pd(phi_w + k),
            _mm256_loadu_pd(m.tf + k), w);
  return w;
}

// The weights of two tokens of one document for topics k..k+3: the terms
// of the document and topic counts are formed once for both.
QM_AVX2 void weights4_pair(const TrainingModel& m, TrainingModel::Column b,
                           TrainingModel::Column c, int k, __m256d* wb,
                           __m256d* wc) {
  __m256d x;
  __m256d q;
  m.doc_term(counts4(m.nd + k), x);
  m.topic_term(counts4(m.nk + k), q);
  const __m256d tf = _mm256_loadu_pd(m.tf + k);
  m.finish(x, counts4(b + k), q, tf, *wb);
  m.finish(x, counts4(c + k), q, tf, *wc);
}

QM_AVX2 void weights4_pair(const FoldinModel& m, FoldinModel::Column b,
                           FoldinModel::Column c, int k, __m256d* wb,
                           __m256d* wc) {
  __m256d x;
  m.doc_term(counts4(m.nd + k), x);
  const __m256d tf = _mm256_loadu_pd(m.tf + k);
  m.finish(x, _mm256_loadu_pd(b + k), tf, *wb);
  m.finish(x, _mm256_loadu_pd(c + k), tf, *wc);
}

// draw_topic (draws.h) over sums padded to whole blocks of four. With
// `nondecreasing` the count of sums below the target is the index; it is
// taken four comparisons at a time without a branch, reading the sums in
// the blocks they were stored in so that each load comes straight from the
// pending store. Otherwise the scan stops at the first sum the target does
// not exceed; NGT_UQ is the exact negation of the ordered target > sum, so
// a NaN on either side stops it where the scalar scan stops.
QM_AVX2 int draw_topic_avx2(const double* cumulative, int n_topics,
                            double total, bool nondecreasing) {
  const double u = unif_rand();
  const double target = u * total;
  const int last = n_topics - 1;
  if (last <= 0) return 0;
  const __m256d t = _mm256_set1_pd(target);
  int i = 0;
  if (nondecreasing) {
    __m256i n0 = _mm256_setzero_si256();
    __m256i n1 = _mm256_setzero_si256();
    for (; i + 8 <= last; i += 8) {
      const __m256d a = _mm256_cmp_pd(t, _mm256_loadu_pd(cumulative + i),
                                      _CMP_GT_OQ);
      const __m256d b = _mm256_cmp_pd(t, _mm256_loadu_pd(cumulative + i + 4),
                                      _CMP_GT_OQ);
      n0 = _mm256_sub_epi64(n0, _mm256_castpd_si256(a));
      n1 = _mm256_sub_epi64(n1, _mm256_castpd_si256(b));
    }
    // The rest as whole blocks, lanes from `last` on masked off.
    const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0);
    const __m256i end = _mm256_set1_epi64x(last);
    for (; i < last; i += 4) {
      const __m256i at = _mm256_add_epi64(lane, _mm256_set1_epi64x(i));
      const __m256i valid = _mm256_cmpgt_epi64(end, at);
      const __m256d a = _mm256_cmp_pd(t, _mm256_loadu_pd(cumulative + i),
                                      _CMP_GT_OQ);
      n0 = _mm256_sub_epi64(
          n0, _mm256_and_si256(_mm256_castpd_si256(a), valid));
    }
    const __m256i n = _mm256_add_epi64(n0, n1);
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(n),
                                    _mm256_extracti128_si256(n, 1));
    return static_cast<int>(_mm_cvtsi128_si64(h) + _mm_extract_epi64(h, 1));
  }
  for (; i + 8 <= last; i += 8) {
    const __m256d lo = _mm256_cmp_pd(t, _mm256_loadu_pd(cumulative + i),
                                     _CMP_NGT_UQ);
    const __m256d hi = _mm256_cmp_pd(t, _mm256_loadu_pd(cumulative + i + 4),
                                     _CMP_NGT_UQ);
    const int mask = _mm256_movemask_pd(lo) | (_mm256_movemask_pd(hi) << 4);
    if (mask != 0) return i + __builtin_ctz(mask);
  }
  while (i < last && target > cumulative[i]) ++i;
  return i;
}

template <typename T>
QM_AVX2 void prefetch(const T* column, int n) {
  const char* p = reinterpret_cast<const char*>(column);
  const R_xlen_t bytes = static_cast<R_xlen_t>(n) * sizeof(T);
  for (R_xlen_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
}

// All ones in the lanes that are negative or NaN.
QM_AVX2 __m256d negative_or_nan(__m256d g) {
  return _mm256_cmp_pd(g, _mm256_setzero_pd(), _CMP_NGE_UQ);
}

// Adds g[0..3] to the running sum one at a time, in topic order, and stores
// the four sums as one block.
QM_AVX2 double add_block(double sum, const double* g, double* cum) {
  const double s0 = sum + g[0];
  const double s1 = s0 + g[1];
  const double s2 = s1 + g[2];
  const double s3 = s2 + g[3];
  _mm256_storeu_pd(cum, _mm256_set_pd(s3, s2, s1, s0));
  return s3;
}

// With kChecked false the model vouched for its weights (sweep.h) and the
// tests are left out.
template <bool kChecked, typename Model>
QM_AVX2 bool fill_weights(const Model& m, typename Model::Column col,
                          double* out) {
  __m256d bad = _mm256_setzero_pd();
  int k = 0;
  for (; k + 4 <= m.K; k += 4) {
    const __m256d g = weights4(m, col, k);
    if (kChecked) bad = _mm256_or_pd(bad, negative_or_nan(g));
    _mm256_storeu_pd(out + k, g);
  }
  bool ok = !kChecked || _mm256_movemask_pd(bad) == 0;
  for (; k < m.K; ++k) {
    out[k] = m.weight(col, k);
    ok = ok && out[k] >= 0.0;
  }
  return ok;
}

template <bool kChecked, typename Model>
QM_AVX2 double sum_weights(const Model& m, const double* __restrict g,
                           double* __restrict cum,
                           typename Model::Column next,
                           double* __restrict g_next, bool* next_ok) {
  const int K = m.K;
  double sum = 0.0;
  int k = 0;
  if (g_next != nullptr) {
    __m256d bad = _mm256_setzero_pd();
    for (; k + 4 <= K; k += 4) {
      const __m256d w = weights4(m, next, k);
      if (kChecked) bad = _mm256_or_pd(bad, negative_or_nan(w));
      _mm256_storeu_pd(g_next + k, w);
      sum = add_block(sum, g + k, cum + k);
    }
    bool ok = !kChecked || _mm256_movemask_pd(bad) == 0;
    for (int j = k; j < K; ++j) {
      g_next[j] = m.weight(next, j);
      ok = ok && g_next[j] >= 0.0;
    }
    *next_ok = ok;
  } else {
    for (; k + 4 <= K; k += 4) sum = add_block(sum, g + k, cum + k);
  }
  if (k < K) {
    // The last, partial block is stored whole as well (see the draw); its
    // padding lanes repeat the last sum.
    double s[4];
    for (int j = 0; j < 4; ++j) {
      if (k + j < K) sum = sum + g[k + j];
      s[j] = sum;
    }
    _mm256_storeu_pd(cum + k, _mm256_loadu_pd(s));
  }
  return sum;
}

// The pipeline of PortableKernel::resample, step for step.
// The model is taken by value: a local copy cannot alias the count tables,
// so its fields stay in registers.
template <bool kChecked, typename Model>
QM_AVX2 void resample_document(const Model m, const int* w, int begin,
                               int end, int* z, Scratch& s) {
  double* cum = s.sums();
  double* g = s.weights();
  double* g_next = s.next_weights();
  typename Model::Column col = m.column(w[begin]);
  m.remove(col, z[begin]);
  bool ok = fill_weights<kChecked>(m, col, g);
  for (int i = begin;; ++i) {
    const bool more = i + 1 < end;
    const typename Model::Column next = more ? m.column(w[i + 1]) : col;
    if (i + 2 < end) prefetch(m.column(w[i + 2]), m.K);
    bool next_ok = false;
    const double total =
        sum_weights<kChecked>(m, g, cum, next, more ? g_next : nullptr,
                              &next_ok);
    const int k_new = draw_topic_avx2(cum, m.K, total, ok);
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

// Adds the four lanes of g to the running sum one at a time, in topic
// order, and stores the four sums as one block; the lanes come from the
// register, not back through memory.
QM_AVX2 double add_lanes(double sum, __m256d g, double* cum) {
  const double s0 = sum + g[0];
  const double s1 = s0 + g[1];
  const double s2 = s1 + g[2];
  const double s3 = s2 + g[3];
  _mm256_storeu_pd(cum, _mm256_set_pd(s3, s2, s1, s0));
  return s3;
}

// The partial last block of a token's sums, stored whole with the padding
// lanes repeating the last sum (as in sum_weights()).
QM_AVX2 double add_tail(double sum, const double* g, double* cum, int k,
                        int K) {
  double s[4];
  for (int j = 0; j < 4; ++j) {
    if (k + j < K) sum = sum + g[k + j];
    s[j] = sum;
  }
  _mm256_storeu_pd(cum + k, _mm256_loadu_pd(s));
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

template <bool kChecked, typename Model>
QM_AVX2 PairSums sum_pair(const Model& m, const double* __restrict g_a,
                          double* __restrict cum_a,
                          typename Model::Column col_b,
                          double* __restrict g_b, double* __restrict cum_b,
                          typename Model::Column col_c,
                          double* __restrict g_c) {
  const int K = m.K;
  double sa = 0.0;
  double sb = 0.0;
  __m256d bad_b = _mm256_setzero_pd();
  __m256d bad_c = _mm256_setzero_pd();
  int k = 0;
  if (g_c != nullptr) {
    for (; k + 4 <= K; k += 4) {
      __m256d wb;
      __m256d wc;
      weights4_pair(m, col_b, col_c, k, &wb, &wc);
      if (kChecked) {
        bad_b = _mm256_or_pd(bad_b, negative_or_nan(wb));
        bad_c = _mm256_or_pd(bad_c, negative_or_nan(wc));
      }
      _mm256_storeu_pd(g_b + k, wb);
      _mm256_storeu_pd(g_c + k, wc);
      sa = add_block(sa, g_a + k, cum_a + k);
      sb = add_lanes(sb, wb, cum_b + k);
    }
  } else {
    for (; k + 4 <= K; k += 4) {
      const __m256d wb = weights4(m, col_b, k);
      if (kChecked) bad_b = _mm256_or_pd(bad_b, negative_or_nan(wb));
      _mm256_storeu_pd(g_b + k, wb);
      sa = add_block(sa, g_a + k, cum_a + k);
      sb = add_lanes(sb, wb, cum_b + k);
    }
  }
  PairSums r;
  r.ok_b = !kChecked || _mm256_movemask_pd(bad_b) == 0;
  r.ok_c = !kChecked || _mm256_movemask_pd(bad_c) == 0;
  for (int j = k; j < K; ++j) {
    g_b[j] = m.weight(col_b, j);
    r.ok_b = r.ok_b && g_b[j] >= 0.0;
    if (g_c != nullptr) {
      g_c[j] = m.weight(col_c, j);
      r.ok_c = r.ok_c && g_c[j] >= 0.0;
    }
  }
  if (k < K) {
    sa = add_tail(sa, g_a, cum_a, k, K);
    sb = add_tail(sb, g_b, cum_b, k, K);
  }
  r.total_a = sa;
  r.total_b = sb;
  return r;
}

// Forms the running sums again from topic `from` on; the sums below it
// were formed from the same weights and stand. Returns the last.
QM_AVX2 double sum_from(const double* g, double* cum, int from, int K) {
  double sum = from > 0 ? cum[from - 1] : 0.0;
  for (int k = from; k < K; ++k) {
    sum = sum + g[k];
    cum[k] = sum;
  }
  return sum;
}

// The document's tokens two at a time. Before token a's draw, token b's
// weights and sums are formed as if a keeps its topic: a's counts are put
// back under its old topic and b's are taken out, which are the counts b
// sees when the guess holds, so its sums are then the ones the one-token
// loop forms. When a moves, only the weights of b at a's old and new topic
// change; they are formed again and b's sums re-formed from the lower of
// the two. The weights of the token after b (c) are formed in the same
// pass and the topics whose counts moved since are formed again, as in
// resample_document().
template <bool kChecked, typename Model>
QM_AVX2 void resample_overlapped(const Model m, const int* w, int begin,
                                 int end, int* z, Scratch& s) {
  using Column = typename Model::Column;
  const int K = m.K;
  double* cum_a = s.sums();
  double* cum_b = s.next_sums();
  double* g_a = s.weights();
  double* g_b = s.next_weights();
  double* g_c = s.third_weights();
  Column col_a = m.column(w[begin]);
  m.remove(col_a, z[begin]);
  bool ok_a = fill_weights<kChecked>(m, col_a, g_a);
  for (int i = begin;;) {
    const int j = i + 1;
    if (j >= end) {
      bool unused = false;
      const double total =
          sum_weights<kChecked>(m, g_a, cum_a, col_a, nullptr, &unused);
      const int k_new = draw_topic_avx2(cum_a, K, total, ok_a);
      z[i] = k_new;
      m.add(col_a, k_new);
      return;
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
    PairSums p = sum_pair<kChecked>(m, g_a, cum_a, col_b, g_b, cum_b, col_c,
                                    third ? g_c : nullptr);
    const int new_a = draw_topic_avx2(cum_a, K, p.total_a, ok_a);
    z[i] = new_a;
    const bool moved = new_a != old_a;
    if (moved) {
      m.remove(col_a, old_a);
      m.add(col_a, new_a);
      const double x = m.weight(col_b, old_a);
      const double y = m.weight(col_b, new_a);
      g_b[old_a] = x;
      g_b[new_a] = y;
      p.ok_b = p.ok_b && x >= 0.0 && y >= 0.0;
      p.total_b = sum_from(g_b, cum_b, old_a < new_a ? old_a : new_a, K);
    }
    const int new_b = draw_topic_avx2(cum_b, K, p.total_b, p.ok_b);
    z[j] = new_b;
    m.add(col_b, new_b);
    if (!third) return;
    const int old_c = z[j + 1];
    m.remove(col_c, old_c);
    const double e = m.weight(col_c, new_b);
    const double f = m.weight(col_c, old_c);
    g_c[new_b] = e;
    g_c[old_c] = f;
    ok_a = p.ok_c && e >= 0.0 && f >= 0.0;
    if (moved) {
      const double x = m.weight(col_c, old_a);
      const double y = m.weight(col_c, new_a);
      g_c[old_a] = x;
      g_c[new_a] = y;
      ok_a = ok_a && x >= 0.0 && y >= 0.0;
    }
    std::swap(g_a, g_c);
    col_a = col_c;
    i = j + 1;
  }
}

// Which form of the sums the AVX2 path takes; set on R's thread by
// current_path() at the start of each call.
bool overlap_sums = true;

template <typename Model>
QM_AVX2 void resample_checked(const Model& m, const int* w, int begin,
                              int end, int* z, Scratch& s, bool vouched) {
  if (begin >= end) return;
  if (overlap_sums) {
    if (vouched) {
      resample_overlapped<false>(m, w, begin, end, z, s);
    } else {
      resample_overlapped<true>(m, w, begin, end, z, s);
    }
  } else if (vouched) {
    resample_document<false>(m, w, begin, end, z, s);
  } else {
    resample_document<true>(m, w, begin, end, z, s);
  }
}

#undef QM_AVX2

}  // namespace

__attribute__((target("avx2"))) void Avx2Kernel::resample(
    const TrainingModel& m, const int* words, int begin, int end, int* z,
    Scratch& s, bool vouched) {
  resample_checked(m, words, begin, end, z, s, vouched);
}

__attribute__((target("avx2"))) void Avx2Kernel::resample(
    const FoldinModel& m, const int* words, int begin, int end, int* z,
    Scratch& s, bool vouched) {
  resample_checked(m, words, begin, end, z, s, vouched);
}

#else  // no AVX2 build: current_path() never asks for these.

void Avx2Kernel::resample(const TrainingModel& m, const int* words,
                          int begin, int end, int* z, Scratch& s,
                          bool vouched) {
  PortableKernel::resample(m, words, begin, end, z, s, vouched);
}

void Avx2Kernel::resample(const FoldinModel& m, const int* words, int begin,
                          int end, int* z, Scratch& s, bool vouched) {
  PortableKernel::resample(m, words, begin, end, z, s, vouched);
}

#endif

Path current_path() {
#if QUILLMERE_HAVE_AVX2
  const char* portable = std::getenv("QUILLMERE_PORTABLE");
  if (portable != nullptr && portable[0] != '\0' &&
      std::strcmp(portable, "0") != 0) {
    return Path::portable;
  }
  // Internal switch for timing: QUILLMERE_SUMS=single takes the
  // one-token-at-a-time sums. Both give the same bits.
  const char* sums = std::getenv("QUILLMERE_SUMS");
  overlap_sums = sums == nullptr || std::strcmp(sums, "single") != 0;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Path::avx2 : Path::portable;
#else
  return Path::portable;
#endif
}

const char* path_name(Path path) {
  return path == Path::avx2 ? "avx2" : "portable";
}

}  // namespace quillmere
