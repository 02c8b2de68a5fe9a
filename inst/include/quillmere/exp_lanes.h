// exp() of the sparse sampler's time factors (K per document), four values
// per instruction on AVX2 and one at a time elsewhere, by the same double
// operations in the same order, so that both paths give the same bits:
// the sparse sampler's draws must not depend on the path. The library's
// exp cannot promise that of a vector twin, and on short documents at
// large K its K calls were a third of a sweep.
//
// exp(x) = 2^n exp(r), n = round(x / log 2), r = x - n log 2 (Cody and
// Waite's two-part log 2, exact for |n| < 2048), exp(r) by its Taylor
// series to r^13 (|r| <= log(2) / 2: truncation below 1e-17 relative), and
// 2^n applied in two factors so that results below 2^-1022 round once
// into the subnormals. exp(0) is exactly 1. Within about 2 ulp of exp();
// plain multiplications and additions only, so no fused multiply-add can
// change them (the package builds with -ffp-contract=off).
#ifndef QUILLMERE_CORE_EXP_LANES_H
#define QUILLMERE_CORE_EXP_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sweep_avx2.h"
#include "time_factors.h"
#include "types.h"

namespace quillmere {

namespace exp_lanes {

constexpr double kLog2e = 1.4426950408889634;
// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer
// (round to nearest, ties to even), without a conversion instruction.
constexpr double kRound = 6755399441055744.0;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// Below kLow exp() is under half the least subnormal; above kHigh it
// overflows.
constexpr double kLow = -745.2;
constexpr double kHigh = 709.782712893384;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The split of 2^n: 2^a 2^(n - a), a = min(max(n, kLowScale), kHighScale).
constexpr double kLowScale = -1020.0;
constexpr double kHighScale = 1023.0;
// 2^52 + 1023: added to an integer-valued e in [-1022, 1023], its low bits
// hold the exponent field of 2^e.
constexpr double kBias = 4503599627371519.0;
// 1 / j!, j = 0 to 13, in pairs (1 / (2i)!, 1 / (2i + 1)!).
constexpr int kPairs = 7;
constexpr double kCoef[kPairs][2] = {
    {1.0, 1.0},
    {0.5, 1.0 / 6.0},
    {1.0 / 24.0, 1.0 / 120.0},
    {1.0 / 720.0, 1.0 / 5040.0},
    {1.0 / 40320.0, 1.0 / 362880.0},
    {1.0 / 3628800.0, 1.0 / 39916800.0},
    {1.0 / 479001600.0, 1.0 / 6227020800.0}};

// The steps of exp(), written once for a lane type L: double (Scalar) or
// four doubles (Avx2, below); values are taken and given by reference, so
// that no vector crosses a function compiled without AVX2. The Taylor
// polynomial in Estrin's order: pairs c_j + c_(j+1) r joined by r^2, r^4
// and r^8, a shorter chain of dependent operations than Horner's.
template <typename L>
void exp_of(const typename L::Real& x, typename L::Real& out) {
  using R = typename L::Real;
  R c;
  R t;
  R xc;  // x clamped to [kLow, kHigh]
  L::set(kLow, c);
  L::max(x, c, t);
  L::set(kHigh, c);
  L::min(t, c, xc);
  R n;  // round(xc / log 2)
  L::set(kLog2e, c);
  L::mul(xc, c, t);
  L::set(kRound, c);
  L::add(t, c, n);
  L::sub(n, c, n);
  R r;  // xc - n log 2
  L::set(kLn2Hi, c);
  L::mul(n, c, t);
  L::sub(xc, t, r);
  L::set(kLn2Lo, c);
  L::mul(n, c, t);
  L::sub(r, t, r);
  R r2;
  R r4;
  R r8;
  L::mul(r, r, r2);
  L::mul(r2, r2, r4);
  L::mul(r4, r4, r8);
  R q[kPairs];  // c_2i + c_(2i+1) r
  for (int i = 0; i < kPairs; ++i) {
    L::set(kCoef[i][1], c);
    L::mul(c, r, t);
    L::set(kCoef[i][0], c);
    L::add(c, t, q[i]);
  }
  R s[4];  // q_2i + q_(2i+1) r^2 (s[3] = q[6])
  for (int i = 0; i < 3; ++i) {
    const R* pair = q + 2 * static_cast<std::ptrdiff_t>(i);
    L::mul(pair[1], r2, t);
    L::add(pair[0], t, s[i]);
  }
  s[3] = q[6];
  R p0;
  R p1;
  L::mul(s[1], r4, t);
  L::add(s[0], t, p0);
  L::mul(s[3], r4, t);
  L::add(s[2], t, p1);
  R p;
  L::mul(p1, r8, t);
  L::add(p0, t, p);
  // 2^n as 2^a 2^(n - a), a = n clamped to [kLowScale, kHighScale].
  R a;
  L::set(kLowScale, c);
  L::max(n, c, t);
  L::set(kHighScale, c);
  L::min(t, c, a);
  R y;
  L::pow2(a, t);
  L::mul(p, t, y);
  L::sub(n, a, t);
  L::pow2(t, t);
  L::mul(y, t, y);
  // Below kLow 0, above kHigh infinity, NaN itself.
  L::set(kLow, c);
  L::set(0.0, t);
  L::below(x, c, t, y);
  L::set(kHigh, c);
  L::set(kInf, t);
  L::above(x, c, t, y);
  L::nan_or(x, y);
  out = y;
}

struct Scalar {
  using Real = double;
  static void set(double v, double& out) { out = v; }
  static void add(double a, double b, double& out) { out = a + b; }
  static void sub(double a, double b, double& out) { out = a - b; }
  static void mul(double a, double b, double& out) { out = a * b; }
  // As _mm256_min_pd / _mm256_max_pd: b when either is NaN (exp_of()
  // gives a NaN x itself in the end).
  static void min(double a, double b, double& out) { out = a < b ? a : b; }
  static void max(double a, double b, double& out) { out = a > b ? a : b; }
  // 2^e of an integer-valued e in [-1022, 1023].
  static void pow2(double e, double& out) {
    const double v = e + kBias;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits <<= 52;
    std::memcpy(&out, &bits, sizeof out);
  }
  // y = value where x < bound (below) or x > bound (above); y = x where x
  // is NaN.
  static void below(double x, double bound, double value, double& y) {
    if (x < bound) y = value;
  }
  static void above(double x, double bound, double value, double& y) {
    if (x > bound) y = value;
  }
  static void nan_or(double x, double& y) {
    if (x != x) y = x;
  }
};

}  // namespace exp_lanes

// tf[k] = exp(tf[k] - m), k < n: the portable form.
struct PortableExp {
  // TimeFactorCache keeps factors only for the exp that made them.
  static constexpr int kTag = 1;
  static double densities(const double* am, const double* bm,
                          const double* lb, double log_t, double log_1m_t,
                          double w, double* tf, int n) {
    return LibraryExp::densities(am, bm, lb, log_t, log_1m_t, w, tf, n);
  }
  void operator()(double* tf, int n, double m) const {
    for (int k = 0; k < n; ++k) {
      exp_lanes::exp_of<exp_lanes::Scalar>(tf[k] - m, tf[k]);
    }
  }
  // Whether any of x[0 .. n - 1] is NaN.
  static bool any_nan(const double* x, int n) {
    for (int k = 0; k < n; ++k) {
      if (x[k] != x[k]) return true;
    }
    return false;
  }
};

#if QUILLMERE_HAVE_AVX2

namespace exp_lanes {

#define QM_AVX2 __attribute__((target("avx2"))) inline

struct Avx2 {
  using Real = __m256d;
  static QM_AVX2 void set(double v, __m256d& out) { out = _mm256_set1_pd(v); }
  static QM_AVX2 void add(const __m256d& a, const __m256d& b, __m256d& out) {
    out = _mm256_add_pd(a, b);
  }
  static QM_AVX2 void sub(const __m256d& a, const __m256d& b, __m256d& out) {
    out = _mm256_sub_pd(a, b);
  }
  static QM_AVX2 void mul(const __m256d& a, const __m256d& b, __m256d& out) {
    out = _mm256_mul_pd(a, b);
  }
  static QM_AVX2 void min(const __m256d& a, const __m256d& b, __m256d& out) {
    out = _mm256_min_pd(a, b);
  }
  static QM_AVX2 void max(const __m256d& a, const __m256d& b, __m256d& out) {
    out = _mm256_max_pd(a, b);
  }
  static QM_AVX2 void pow2(const __m256d& e, __m256d& out) {
    out = _mm256_castsi256_pd(_mm256_slli_epi64(
        _mm256_castpd_si256(_mm256_add_pd(e, _mm256_set1_pd(kBias))), 52));
  }
  static QM_AVX2 void below(const __m256d& x, const __m256d& bound,
                            const __m256d& value, __m256d& y) {
    y = _mm256_blendv_pd(y, value, _mm256_cmp_pd(x, bound, _CMP_LT_OQ));
  }
  static QM_AVX2 void above(const __m256d& x, const __m256d& bound,
                            const __m256d& value, __m256d& y) {
    y = _mm256_blendv_pd(y, value, _mm256_cmp_pd(x, bound, _CMP_GT_OQ));
  }
  static QM_AVX2 void nan_or(const __m256d& x, __m256d& y) {
    y = _mm256_blendv_pd(y, x, _mm256_cmp_pd(x, x, _CMP_UNORD_Q));
  }
};

#undef QM_AVX2

}  // namespace exp_lanes

// The same, four values per instruction (the last n % 4 as PortableExp).
struct Avx2Exp {
  static constexpr int kTag = 2;

  // LibraryExp::densities four topics at a time: the same operations per
  // topic, the maximum kept per lane (max_pd keeps the running maximum
  // where the value is NaN, as the strict test does) and then across the
  // lanes. Which zero a maximum of 0 is cannot change exp(s - m).
  static __attribute__((target("avx2"))) double densities(
      const double* am, const double* bm, const double* lb, double log_t,
      double log_1m_t, double w, double* tf, int n) {
    const __m256d vt = _mm256_set1_pd(log_t);
    const __m256d v1t = _mm256_set1_pd(log_1m_t);
    const __m256d vw = _mm256_set1_pd(w);
    __m256d vm = _mm256_set1_pd(kNegInf);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m256d head = _mm256_mul_pd(_mm256_loadu_pd(am + k), vt);
      const __m256d tail = _mm256_mul_pd(_mm256_loadu_pd(bm + k), v1t);
      __m256d s = _mm256_add_pd(head, tail);
      s = _mm256_sub_pd(s, _mm256_loadu_pd(lb + k));
      s = _mm256_mul_pd(s, vw);
      _mm256_storeu_pd(tf + k, s);
      vm = _mm256_max_pd(s, vm);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, vm);
    double m = LibraryExp::densities(am + k, bm + k, lb + k, log_t, log_1m_t,
                                     w, tf + k, n - k);
    for (const double x : lanes) {
      if (x > m) m = x;
    }
    return m;
  }

  __attribute__((target("avx2"), flatten)) void operator()(double* tf, int n,
                                                           double m) const {
    const __m256d vm = _mm256_set1_pd(m);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m256d x = _mm256_sub_pd(_mm256_loadu_pd(tf + k), vm);
      __m256d y;
      exp_lanes::exp_of<exp_lanes::Avx2>(x, y);
      _mm256_storeu_pd(tf + k, y);
    }
    for (; k < n; ++k) {
      exp_lanes::exp_of<exp_lanes::Scalar>(tf[k] - m, tf[k]);
    }
  }
  static __attribute__((target("avx2"))) bool any_nan(const double* x,
                                                      int n) {
    __m256d bad = _mm256_setzero_pd();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      const __m256d v = _mm256_loadu_pd(x + k);
      bad = _mm256_or_pd(bad, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
    }
    return _mm256_movemask_pd(bad) != 0 || PortableExp::any_nan(x + k, n - k);
  }
};

#endif

// The exp of a path's kernel (sweep_path.h): Avx2Exp on the AVX2 path.
template <typename Kernel>
struct ExpFor {
  using type = PortableExp;
};
#if QUILLMERE_HAVE_AVX2
template <>
struct ExpFor<Avx2Kernel> {
  using type = Avx2Exp;
};
#endif

}  // namespace quillmere

#endif  // QUILLMERE_CORE_EXP_LANES_H
