// What the native benchmarks (bench/training/sparse-core.cpp, bench/training/mh-core.cpp)
// share: a chain state written by bench/training/sparse-state.R, read back, and the
// policies they run the core with, without R (uniforms from mt19937_64, so
// the draws differ from R's; the work does not).
#ifndef QUILLMERE_BENCH_CORE_STATE_H
#define QUILLMERE_BENCH_CORE_STATE_H

#include <quillmere/policies.h>
#include <quillmere/types.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench_core {

namespace qm = quillmere;

struct Mt {
  std::mt19937_64 gen{1};
  double uniform() {
    for (;;) {
      const double u = static_cast<double>(gen() >> 11) * (1.0 / 9007199254740992.0);
      if (u > 0.0) return u;
    }
  }
};

struct StdMath {
  double lgamma(double x) const { return std::lgamma(x); }
  double lbeta(double a, double b) const {
    return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  }
};

using Env = qm::Policies<Mt, StdMath, qm::Silent, qm::Uninterrupted,
                         qm::Unguarded>;

template <typename T>
std::vector<T> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  const std::streamsize n = in.tellg();
  std::vector<T> x(static_cast<std::size_t>(n) / sizeof(T));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), n);
  return x;
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

// The corpus, settings and chain state of one directory.
struct ChainState {
  int K = 0, V = 0;
  double alpha = 0, beta = 0;
  std::vector<int> words, offsets, z;
  std::vector<double> times, weights, psi;

  explicit ChainState(const std::string& dir) {
    {
      std::ifstream s(dir + "/settings.txt");
      s >> K >> V >> alpha >> beta;
    }
    words = slurp<int>(dir + "/words.bin");
    offsets = slurp<int>(dir + "/offsets.bin");
    times = slurp<double>(dir + "/times.bin");
    weights = slurp<double>(dir + "/weights.bin");
    z = slurp<int>(dir + "/z.bin");
    psi = slurp<double>(dir + "/psi.bin");
  }
  qm::Index n_docs() const {
    return static_cast<qm::Index>(offsets.size()) - 1;
  }
  qm::Corpus corpus() const {
    return qm::Corpus{words.data(), offsets.data(), times.data(),
                      weights.data(), n_docs(),
                      static_cast<qm::Index>(words.size())};
  }
};

}  // namespace bench_core

#endif  // QUILLMERE_BENCH_CORE_STATE_H
