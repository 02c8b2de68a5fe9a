// Times the sparse sampler's sweeps and the dense kernel's on a chain state
// written by bench/training/sparse-state.R, without R (the uniform values come from
// std::mt19937_64 here, so the draws differ from R's; the work does not).
//   g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include
//       bench/training/sparse-core.cpp -o /tmp/sparse-core
//   /tmp/sparse-core STATE_DIR [sweeps] [dense|sparse|both]
// Prints seconds per sweep and the mean list length (topics per word list,
// weighted by tokens) after each sweep.
#include "core-state.h"

#include <quillmere/policies.h>
#include <quillmere/training_sparse.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qm = quillmere;

namespace {

using bench_core::Env;
using bench_core::Mt;
using bench_core::seconds_since;
using bench_core::StdMath;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  const int sweeps = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string mode = argc > 3 ? argv[3] : "both";
  const bench_core::ChainState state(dir);
  const int K = state.K, V = state.V;
  const double alpha = state.alpha, beta = state.beta;
  const auto& words = state.words;
  const auto& z0 = state.z;
  const auto& psi0 = state.psi;
  const qm::Index D = state.n_docs();
  const qm::Corpus c = state.corpus();
  std::printf("%zu tokens, %td documents, K = %d, V = %d\n", words.size(), D,
              K, V);

  for (const char* which : {"dense", "sparse"}) {
    if (mode != "both" && mode != which) continue;
    const bool sparse = std::strcmp(which, "sparse") == 0;
    std::vector<int> z = z0, nk(K, 0);
    std::vector<int> ndk(static_cast<std::size_t>(K) * D, 0);
    std::vector<int> nkw(static_cast<std::size_t>(K) * V, 0);
    std::vector<double> psi = psi0;
    const qm::TrainingState st{z.data(), nk.data(), ndk.data(), nkw.data(),
                               psi.data()};
    qm::TrainingSettings cs{};
    cs.n_topics = K;
    cs.vocab_size = V;
    cs.n_iter = 1;
    cs.sweep_total = 1;
    cs.random_start = false;
    cs.path = qm::choose_path();
    Env env;
    qm::GeneralPriors priors(K, V, alpha, beta);
    qm::start_training(env, c, st, cs, nullptr);
    const qm::Index owned = qm::owned_tokens(c);
    qm::training::DenseSweep<qm::SymmetricForm> dense(st, priors, owned);
    qm::sparse::Sampler sampler;
    sampler.allocate(c.words, c.offsets, c.n_docs, V, K);
    const qm::sparse::Counts n{st.ndk, st.nkw, st.nk};
    const qm::sparse::Priors p = qm::training::sparse_priors(priors);
    sampler.build(n, p, V);
    auto uniform = [&env] { return env.rng.uniform(); };
    std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
    for (int s = 0; s < sweeps; ++s) {
      const auto t0 = std::chrono::steady_clock::now();
      dense.factors.reset(st.psi, K);
      qm::on_path(cs.path, [&](auto kernel) {
        using Kernel = decltype(kernel);
        if (!sparse) {
          qm::sweep<Kernel>(dense.model, c, st.z, dense.factors,
                            dense.scratch, cs.path.sums, env);
        } else {
          qm::sparse_sweep<Kernel>(env, c, n, p, dense.factors,
                           dense.scratch.time_factors(), K, st.z, sampler,
                           uniform);
        }
      });
      const double t = seconds_since(t0);
      if (sparse) sampler.write_word_counts(n);
      qm::estimate_psi(st.ndk, K, c.n_docs, c.times, st.psi, K, psi_sums);
      // QM_REBUILD: the sparse lists laid out afresh after every sweep.
      if (!sparse || std::getenv("QM_REBUILD") != nullptr) {
        sampler.build(n, p, V);
      }
      std::printf("%s sweep %d: %.3f s, %.1f ns/token, mean list %.1f\n",
                  which, s + 1, t, 1e9 * t / owned, sampler.mean_length());
      std::fflush(stdout);
    }
    // A digest of the final topics: equal digests, equal chains.
    std::uint64_t digest = 1469598103934665603ULL;
    for (const int k : z) {
      digest = (digest ^ static_cast<std::uint64_t>(k)) * 1099511628211ULL;
    }
    std::printf("%s final z digest %016llx\n", which,
                static_cast<unsigned long long>(digest));
  }
  return 0;
}
