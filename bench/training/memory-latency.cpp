// The latency of a load that depends on the one before, over random lines
// of arrays of 1 to 256 MB: what a word list out of cache costs a token
// when nothing hides it (bench/training/sparse.md).
//   g++ -O2 bench/training/memory-latency.cpp -o /tmp/latency && /tmp/latency
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>
#include <numeric>
#include <algorithm>
int main(int argc, char** argv) {
  for (size_t mb : {1, 8, 16, 32, 64, 256}) {
    size_t n = mb * 1024 * 1024 / 64;
    std::vector<size_t> perm(n); std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), std::mt19937_64(1));
    std::vector<size_t> next(n * 8);
    for (size_t i = 0; i < n; ++i) next[perm[i] * 8] = perm[(i + 1) % n] * 8;
    size_t p = 0; auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 20000000; ++i) p = next[p];
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%zu MB: %.1f ns per load (%zu)\n", mb, t / 2e7 * 1e9, p);
  }
}
