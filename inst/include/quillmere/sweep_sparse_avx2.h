// The sparse sampler's word bucket on AVX2: sparse::PortableWords'
// operations, four list entries per instruction (their coefficients
// loaded, a product and a sum per lane), so that both give the same
// bits. Only sweep_path.h's choice of lanes decides whether this runs.
#ifndef QUILLMERE_CORE_SWEEP_SPARSE_AVX2_H
#define QUILLMERE_CORE_SWEEP_SPARSE_AVX2_H

#include <cstdint>
#include <type_traits>

#include "sweep_avx2.h"
#include "sweep_sparse.h"

namespace quillmere {

namespace sparse {

#if QUILLMERE_HAVE_AVX2

#define QM_AVX2 __attribute__((target("avx2"))) inline

struct Avx2Words {
  static QM_AVX2 void sum(const int* e, int n_groups, int k_old,
                          const double* c, double* acc, double* lanes) {
    __m256d a = _mm256_setzero_pd();
    const __m128i old = _mm_set1_epi32(k_old);
    for (int g = 0; g < n_groups; ++g) {
      const int* topics = e + 8 * static_cast<std::ptrdiff_t>(g);
      const __m128i t =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(topics));
      const __m128i n =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(topics + 4));
      // The comparison's all-ones lane is -1: one token off k_old's count.
      const __m128i m = _mm_add_epi32(n, _mm_cmpeq_epi32(t, old));
      // Four loads, not a gather instruction: faster where measured.
      const __m128d lo = _mm_loadh_pd(_mm_load_sd(c + topics[0]), c + topics[1]);
      const __m128d hi = _mm_loadh_pd(_mm_load_sd(c + topics[2]), c + topics[3]);
      const __m256d coef =
          _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
      a = _mm256_add_pd(a, _mm256_mul_pd(coef, _mm256_cvtepi32_pd(m)));
      _mm256_storeu_pd(acc + 4 * static_cast<std::ptrdiff_t>(g), a);
    }
    _mm256_storeu_pd(lanes, a);
  }

  // Counts in every lane, four groups per step, and keeps `lane`'s count.
  static QM_AVX2 int below(const double* acc, int n_groups, int lane,
                           double target) {
    const __m256d t = _mm256_set1_pd(target);
    __m256i n0 = _mm256_setzero_si256();
    __m256i n1 = _mm256_setzero_si256();
    int g = 0;
    for (; g + 2 <= n_groups; g += 2) {
      const double* at = acc + 4 * static_cast<std::ptrdiff_t>(g);
      const __m256d x = _mm256_cmp_pd(_mm256_loadu_pd(at), t, _CMP_LE_OQ);
      const __m256d y = _mm256_cmp_pd(_mm256_loadu_pd(at + 4), t,
                                      _CMP_LE_OQ);
      n0 = _mm256_sub_epi64(n0, _mm256_castpd_si256(x));
      n1 = _mm256_sub_epi64(n1, _mm256_castpd_si256(y));
    }
    if (g < n_groups) {
      const double* at = acc + 4 * static_cast<std::ptrdiff_t>(g);
      const __m256d x = _mm256_cmp_pd(_mm256_loadu_pd(at), t, _CMP_LE_OQ);
      n0 = _mm256_sub_epi64(n0, _mm256_castpd_si256(x));
    }
    alignas(32) long long counts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(counts),
                       _mm256_add_epi64(n0, n1));
    return static_cast<int>(counts[lane]);
  }
};

#undef QM_AVX2

// Flattened: the token loop and the word bucket's lane operations are
// inlined here and compiled for AVX2.
template <typename Uniform>
__attribute__((target("avx2"), flatten)) void resample_document_avx2(
    Sampler& sampler, const Counts& n, const Priors& p, std::int64_t d,
    const double* tf, const int* words, int begin, int end, int stop, int* z,
    Uniform& uniform) {
  sampler.resample_document<Avx2Words>(n, p, d, tf, words, begin, end, stop,
                                       z, uniform);
}

#endif

// Resamples a document's tokens with the word bucket on the kernel's lanes
// (Avx2Kernel or PortableKernel); either gives the same draws.
template <typename Kernel, typename Uniform>
void resample_document_on(Sampler& sampler, const Counts& n, const Priors& p,
                          std::int64_t d, const double* tf, const int* words,
                          int begin, int end, int stop, int* z,
                          Uniform& uniform) {
#if QUILLMERE_HAVE_AVX2
  if (std::is_same<Kernel, Avx2Kernel>::value) {
    resample_document_avx2(sampler, n, p, d, tf, words, begin, end, stop, z,
                           uniform);
    return;
  }
#endif
  sampler.resample_document<PortableWords>(n, p, d, tf, words, begin, end,
                                           stop, z, uniform);
}

}  // namespace sparse

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_SPARSE_AVX2_H
