// The AVX2 path: the token loop of sweep_kernel.h on four weights per
// instruction, with a draw that compares four sums at a time. Every weight
// is formed by the same operations as Model::weight(), so every sum and
// draw is the same double on both paths. The models' formulas are
// instantiated here on 256-bit vectors; they take and give them by
// reference, so no vector crosses a function boundary compiled without
// AVX2. Only sweep_path.h decides whether this path runs.
#ifndef QUILLMERE_CORE_SWEEP_AVX2_H
#define QUILLMERE_CORE_SWEEP_AVX2_H

#include "sweep_kernel.h"
#include "sweep_portable.h"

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

namespace quillmere {

#if QUILLMERE_HAVE_AVX2

namespace avx2 {

#define QM_AVX2 __attribute__((target("avx2"))) inline

// The AVX2 path's four lanes: one 256-bit vector. These are not forced
// inline (a function compiled without AVX2 may not inline them); the entry
// points below are flattened, which inlines them into the AVX2 token loop.
struct Avx2Lanes {
  using Real = __m256d;

  static QM_AVX2 void counts(const int* c, __m256d& x) {
    x = _mm256_cvtepi32_pd(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
  }
  static QM_AVX2 void load(const double* p, __m256d& x) {
    x = _mm256_loadu_pd(p);
  }
  static QM_AVX2 void store(double* out, const __m256d& x) {
    _mm256_storeu_pd(out, x);
  }
  static QM_AVX2 void store_sums(double* cum, double s0, double s1,
                                 double s2, double s3) {
    _mm256_storeu_pd(cum, _mm256_set_pd(s3, s2, s1, s0));
  }

  // All ones in the lanes of any weight seen that was negative or NaN.
  struct Check {
    __m256d bad;

    QM_AVX2 Check() : bad(_mm256_setzero_pd()) {}
    QM_AVX2 void add(const __m256d& g) {
      bad = _mm256_or_pd(bad, _mm256_cmp_pd(g, _mm256_setzero_pd(),
                                            _CMP_NGE_UQ));
    }
    QM_AVX2 void add_one(double g) {
      if (!(g >= 0.0)) bad = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    }
    QM_AVX2 bool ok() const { return _mm256_movemask_pd(bad) == 0; }
  };

  template <typename Rng>
  static QM_AVX2 int draw(Rng& rng, const double* cumulative, int n_topics,
                          double total, bool nondecreasing);
};

// draw_topic (draws.h) over sums padded to whole blocks of four. With
// `nondecreasing` the count of sums below the target is the index; it is
// taken four comparisons at a time without a branch, reading the sums in
// the blocks they were stored in so that each load comes straight from the
// pending store. Otherwise the scan stops at the first sum the target does
// not exceed; NGT_UQ is the exact negation of the ordered target > sum, so
// a NaN on either side stops it where the scalar scan stops.
template <typename Rng>
QM_AVX2 int Avx2Lanes::draw(Rng& rng, const double* cumulative, int n_topics,
                            double total, bool nondecreasing) {
  const double u = rng.uniform();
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

#undef QM_AVX2

}  // namespace avx2

// Flattened: the token loop and every lane operation in it are inlined
// here and compiled for AVX2.
struct Avx2Kernel {
  template <typename Model, typename Rng>
  __attribute__((target("avx2"), flatten)) static void resample(
      const Model& m, const int* words, int begin, int end, int* z,
      Scratch& s, bool vouched, Sums form, Rng& rng) {
    kernel::resample<avx2::Avx2Lanes>(m, words, begin, end, z, s, vouched,
                                      form, rng);
  }
};

#else  // no AVX2 build: sweep_path.h never chooses this path.

struct Avx2Kernel : PortableKernel {};

#endif

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_AVX2_H
