// The word bucket's sums alone, over the sampler's packed word lists in the
// corpus's token order, from a state written by bench/training/sparse-state.R: the
// coefficients gathered by one instruction or loaded one by one, the lists
// fetched 0, 2 or 4 tokens ahead (bench/training/sparse.md).
//   g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include
//       bench/archive/2027-01-04/sparse-lists.cpp -o /tmp/sparse-lists
//   /tmp/sparse-lists STATE_DIR   (a k = 1000 state of the synthetic corpus)
#include <quillmere/policies.h>
#include <quillmere/training_sparse.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
namespace qm = quillmere;
// Opening at the end makes tellg the size in bytes, so one allocation and one read suffice: 40
// bytes of 4-byte ints give 10 elements.
template <typename T> std::vector<T> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize n = in.tellg();
  std::vector<T> x(n / sizeof(T)); in.seekg(0); in.read((char*)x.data(), n); return x;
}
// A group is eight ints, four topics and then their four counts. The four running sums are stored
// to acc after each group, so acc needs 4 * n_groups doubles, and lanes gets the final four; with
// no groups lanes is zero and acc is untouched.
__attribute__((target("avx2"))) inline void sum_scalar(const int* e, int n_groups, int k_old, const double* c, double* acc, double* lanes) {
  __m256d a = _mm256_setzero_pd();
  const __m128i old = _mm_set1_epi32(k_old);
  for (int g = 0; g < n_groups; ++g) {
    const int* t = e + 8 * g;
    const __m128i n = _mm_loadu_si128((const __m128i*)(e + 8 * g + 4));
    const __m128i tt = _mm_loadu_si128((const __m128i*)(e + 8 * g));
    // The comparison gives -1 where the topic is k_old, which takes the current token out of its
    // own count: topics 4 9 2 7 with counts 3 1 5 2 and k_old 9 give 3 0 5 2.
    const __m128i m = _mm_add_epi32(n, _mm_cmpeq_epi32(tt, old));
    __m128d lo = _mm_loadh_pd(_mm_load_sd(c + t[0]), c + t[1]);
    __m128d hi = _mm_loadh_pd(_mm_load_sd(c + t[2]), c + t[3]);
    __m256d coef = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
    a = _mm256_add_pd(a, _mm256_mul_pd(coef, _mm256_cvtepi32_pd(m)));
    _mm256_storeu_pd(acc + 4 * g, a);
  }
  _mm256_storeu_pd(lanes, a);
}
template <int kind>
__attribute__((target("avx2"), flatten)) double run(const std::vector<int>& words, const std::vector<int>& z, qm::sparse::WordTopics& wt, const double* c, double* acc, int ahead) {
  double tot = 0, lanes[4];
  for (size_t i = 0; i < words.size(); ++i) {
    int w = words[i];
    // Done eight tokens ahead whatever ahead is, so the settings differ only in the fetch of the
    // lists on the next line.
    if (i + 8 < words.size()) wt.prefetch_place(words[i + 8]);
    if (ahead > 0 && i + ahead < words.size()) wt.prefetch(words[i + ahead]);
    if (kind == 0) qm::sparse::Avx2Words::sum(wt.begin(w), qm::sparse::WordTopics::groups(wt.size(w)), z[i], c, acc, lanes);
    else sum_scalar(wt.begin(w), qm::sparse::WordTopics::groups(wt.size(w)), z[i], c, acc, lanes);
    // Two lanes tie the work to the printed total, so the compiler can't drop the sums; this is
    // not the bucket's whole mass.
    tot += lanes[0] + lanes[3];
  }
  return tot;
}
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  std::string dir = argv[1]; int K = 1000, V = 20000;
  auto words = slurp<int>(dir + "/words.bin"); auto z = slurp<int>(dir + "/z.bin");
  auto offsets = slurp<int>(dir + "/offsets.bin");
  std::vector<int> nkw((size_t)K * V, 0);
  for (size_t i = 0; i < words.size(); ++i) nkw[(size_t)words[i] * K + z[i]]++;
  qm::sparse::WordTopics wt; wt.allocate(words.data(), offsets.data(), offsets.size() - 1, V, K);
  wt.build(nkw.data(), K, V);
  // Index K is in range and weighs zero, so a slot naming topic K adds nothing. acc has room for
  // 1024 groups; 1000 topics packed four to a group take 250.
  std::vector<double> c(K + 1, 0.5); c[K] = 0; std::vector<double> acc(4096);
  double tot = 0;
  for (int ahead : {0, 2, 4}) for (int kind : {0, 1}) {
    auto t0 = std::chrono::steady_clock::now();
    tot += kind ? run<1>(words, z, wt, c.data(), acc.data(), ahead) : run<0>(words, z, wt, c.data(), acc.data(), ahead);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%s ahead %d: %.1f ns/token\n", kind ? "scalar loads" : "gather", ahead, 1e9 * t / words.size());
  }
  printf("%g\n", tot);
}
