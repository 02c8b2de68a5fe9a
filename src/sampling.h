// Steps shared by the training and the fold-in sampler: the two topic draws
// and the per-document time factors. Every result of the package depends on
// these bit for bit, so each operation below is one IEEE double operation in
// a fixed order; the build turns off FMA contraction for the same reason.
#ifndef QUILLMERE_SAMPLING_H
#define QUILLMERE_SAMPLING_H

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The vectorised sampler needs GCC's or Clang's per-function target
// attributes on x86. Windows is left out: its toolchains do not keep the
// stack aligned for spilled 256-bit registers.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !defined(_WIN32)
#define QUILLMERE_AVX2 1
#include <immintrin.h>
#else
#define QUILLMERE_AVX2 0
#endif

namespace quillmere {

// Uniform topic for a token's first assignment. The clamp only matters for
// u == 1, which R's generators never yield, but keeps the index in range.
inline int draw_initial_topic(int n_topics) {
  const double u = unif_rand();
  int k = static_cast<int>(static_cast<double>(n_topics) * u);
  if (k == n_topics) k = n_topics - 1;
  return k;
}

// Topic drawn in proportion to weights already summed, in topic order, into
// `cumulative`. The uniform is taken before anything else, so K == 1 still
// consumes one value. The last sum is never compared, so the result stays
// below K whatever rounding did; a NaN sum fails the first comparison and
// gives topic 0.
inline int draw_topic(const double* cumulative, int n_topics) {
  const double u = unif_rand();
  const double target = u * cumulative[n_topics - 1];
  const int last = n_topics - 1;
  if (last <= 0) return 0;
  int i = 0;
  while (i < last && target > cumulative[i]) ++i;
  return i;
}

#if QUILLMERE_AVX2
// draw_topic for the vectorised path; `total` is the last running sum,
// cumulative[n_topics - 1], as the caller still holds it, and `cumulative`
// is padded to a multiple of four entries. When the caller knows that no
// weight was negative or NaN (`nondecreasing`), the sums never decrease, so
// the topics whose sum the target exceeds are exactly those before the first
// one it does not exceed: counting them, four comparisons at a time and
// without a branch, gives draw_topic's index. Otherwise the scan stops at
// the first sum that the target does not exceed; NGT_UQ is the exact
// negation of the ordered target > sum, so a NaN on either side stops it
// where the scalar loop stops. The last sum is never compared.
__attribute__((target("avx2"), always_inline)) inline int draw_topic_avx2(
    const double* cumulative, int n_topics, double total,
    bool nondecreasing) {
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
    // The rest as whole blocks of four, lanes from `last` on masked off.
    // Reading the sums in the same blocks as they were stored lets each
    // load take its value straight from the pending store.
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
#endif

// Each topic's Beta density at time stamp t, raised to the document weight w
// and scaled so the largest factor is exactly 1. Worked in log space so that
// sharply peaked topics do not overflow; the weight multiplies the whole log
// density, normaliser included. `psi_rows` locates the second column, so a
// psi with extra rows is read correctly. Non-finite input is not tested: it
// flows through log, log1p, lbeta and exp as IEEE arithmetic decides.
inline void topic_time_factors(double t, double w, const double* psi,
                               R_xlen_t psi_rows,
                               std::vector<double>& time_factors) {
  const int n_topics = static_cast<int>(time_factors.size());
  if (n_topics == 0) return;
  double* tf = time_factors.data();
  // log(1 - t) through log1p keeps precision for t near 0.
  const double log_t = std::log(t);
  const double log_1m_t = std::log1p(-t);
  double m = R_NegInf;
  for (int k = 0; k < n_topics; ++k) {
    const double a = psi[k];
    const double b = psi[psi_rows + k];
    const double head = (a - 1.0) * log_t;
    const double tail = (b - 1.0) * log_1m_t;
    double s = head + tail;
    s = s - R::lbeta(a, b);
    s = s * w;
    tf[k] = s;
    if (s > m) m = s;
  }
  for (int k = 0; k < n_topics; ++k) tf[k] = std::exp(tf[k] - m);
}

// topic_time_factors with the terms that depend on psi alone (a - 1, b - 1
// and lbeta) worked out once per psi, and with the factors of the previous
// document kept when its time stamp and weight have the same bits. Every
// factor is the same double that topic_time_factors gives: only
// recomputations of identical values are left out.
class TimeFactorCache {
 public:
  explicit TimeFactorCache(int n_topics)
      : n_topics_(n_topics), a_m1_(n_topics), b_m1_(n_topics),
        lbeta_(n_topics) {}

  // Call whenever psi may have changed; `tf` must then only be written by
  // fill() until the next reset. The terms are worked out at the first
  // fill() that needs them, where the plain path first calls lbeta, so that
  // a warning from lbeta comes after the same draws on both paths.
  void reset(const double* psi, R_xlen_t psi_rows) {
    psi_ = psi;
    psi_rows_ = psi_rows;
    terms_ready_ = false;
    valid_ = false;
  }

  // With `nan_is_flat` (fold-in), a time stamp that is NA or NaN gives
  // every topic the factor 1.0 instead.
  void fill(double t, double w, bool nan_is_flat, double* tf) {
    if (valid_ && same_bits(t, t_) && same_bits(w, w_)) return;
    t_ = t;
    w_ = w;
    valid_ = true;
    if (nan_is_flat && R_isnancpp(t)) {
      std::fill(tf, tf + n_topics_, 1.0);
      return;
    }
    if (n_topics_ == 0) return;
    if (!terms_ready_) {
      for (int k = 0; k < n_topics_; ++k) {
        const double a = psi_[k];
        const double b = psi_[psi_rows_ + k];
        a_m1_[k] = a - 1.0;
        b_m1_[k] = b - 1.0;
        lbeta_[k] = R::lbeta(a, b);
      }
      terms_ready_ = true;
    }
    const double log_t = std::log(t);
    const double log_1m_t = std::log1p(-t);
    const double* am = a_m1_.data();
    const double* bm = b_m1_.data();
    const double* lb = lbeta_.data();
    double m = R_NegInf;
    for (int k = 0; k < n_topics_; ++k) {
      const double head = am[k] * log_t;
      const double tail = bm[k] * log_1m_t;
      double s = head + tail;
      s = s - lb[k];
      s = s * w;
      tf[k] = s;
      if (s > m) m = s;
    }
    for (int k = 0; k < n_topics_; ++k) tf[k] = std::exp(tf[k] - m);
  }

 private:
  static bool same_bits(double x, double y) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return a == b;
  }

  int n_topics_;
  const double* psi_ = nullptr;
  R_xlen_t psi_rows_ = 0;
  bool terms_ready_ = false;
  std::vector<double> a_m1_;
  std::vector<double> b_m1_;
  std::vector<double> lbeta_;
  double t_ = 0.0;
  double w_ = 0.0;
  bool valid_ = false;
};

}  // namespace quillmere

#endif  // QUILLMERE_SAMPLING_H
