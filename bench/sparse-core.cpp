// Times the sparse sampler's sweeps and the dense kernel's on a chain state
// written by bench/sparse-state.R, without R (the uniform values come from
// std::mt19937_64 here, so the draws differ from R's; the work does not).
//   g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include
//       bench/sparse-core.cpp -o /tmp/sparse-core
//   /tmp/sparse-core STATE_DIR [sweeps] [dense|sparse|both]
// Prints seconds per sweep and the mean list length (topics per word list,
// weighted by tokens) after each sweep.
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

// The seed is fixed and main makes a new Env for each sampler, so both start from the same stream
// and a rerun repeats its draws.
struct Mt {
  std::mt19937_64 gen{1};
  double uniform() {
    for (;;) {
      // The shift leaves 53 bits, which a double holds exactly, and the factor is 2^-53, so u is
      // at most 1 - 2^-53. Zero is drawn again, which keeps the result strictly between 0 and 1.
      const double u = static_cast<double>(gen() >> 11) * (1.0 / 9007199254740992.0);
      if (u > 0.0) return u;
    }
  }
};

struct StdMath {
  double lgamma(double x) const { return std::lgamma(x); }
  // Works on logs because the gammas themselves would overflow for large shapes; lbeta(2, 3) =
  // log(1 * 2 / 24), about -2.485.
  double lbeta(double a, double b) const {
    return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  }
};

using Env = qm::Policies<Mt, StdMath, qm::Silent, qm::Uninterrupted,
                         qm::Unguarded>;

// Ends the program when the file can't be opened, so callers need no check of their own; an empty
// file gives an empty vector.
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  const int sweeps = argc > 2 ? std::atoi(argv[2]) : 3;
  // A mode other than the three named matches neither pass below, and only the corpus line is
  // printed.
  const std::string mode = argc > 3 ? argv[3] : "both";
  int K = 0, V = 0;
  double alpha = 0, beta = 0;
  {
    std::ifstream s(dir + "/settings.txt");
    s >> K >> V >> alpha >> beta;
  }
  const auto words = slurp<int>(dir + "/words.bin");
  const auto offsets = slurp<int>(dir + "/offsets.bin");
  const auto times = slurp<double>(dir + "/times.bin");
  const auto weights = slurp<double>(dir + "/weights.bin");
  const auto z0 = slurp<int>(dir + "/z.bin");
  const auto psi0 = slurp<double>(dir + "/psi.bin");
  // offsets holds one entry more than there are documents: document d is the tokens from
  // offsets[d] up to offsets[d + 1].
  const qm::Index D = static_cast<qm::Index>(offsets.size()) - 1;
  const qm::Corpus c{words.data(), offsets.data(), times.data(),
                     weights.data(), D, static_cast<qm::Index>(words.size())};
  std::printf("%zu tokens, %td documents, K = %d, V = %d\n", words.size(), D,
              K, V);

  for (const char* which : {"dense", "sparse"}) {
    if (mode != "both" && mode != which) continue;
    const bool sparse = std::strcmp(which, "sparse") == 0;
    // Each pass works on its own copies of z0 and psi0, so the sparse chain doesn't start from
    // where the dense one ended.
    std::vector<int> z = z0, nk(K, 0);
    std::vector<int> ndk(static_cast<std::size_t>(K) * D, 0);
    std::vector<int> nkw(static_cast<std::size_t>(K) * V, 0);
    std::vector<double> psi = psi0;
    // st holds bare pointers into these vectors, and n below copies three of them, so none of the
    // vectors may be resized while the pass runs.
    const qm::TrainingState st{z.data(), nk.data(), ndk.data(), nkw.data(),
                               psi.data()};
    qm::TrainingSettings cs{};
    cs.n_topics = K;
    cs.vocab_size = V;
    cs.alpha = alpha;
    cs.beta = beta;
    cs.n_iter = 1;
    cs.sweep_total = 1;
    cs.random_start = false;
    cs.path = qm::choose_path();
    Env env;
    // Nothing in main fills the count tables from z, so this call has to stay ahead of
    // sampler.build, which is handed the same tables through n.
    qm::start_training(env, c, st, cs);
    const qm::Index owned = qm::owned_tokens(c);
    // Made in the sparse pass too, which borrows its factors and its time factor buffer.
    qm::training::DenseSweep dense(st, cs, owned);
    qm::sparse::Sampler sampler;
    sampler.allocate(c.words, c.offsets, c.n_docs, V, K);
    const qm::sparse::Counts n{st.ndk, st.nkw, st.nk};
    // p keeps a pointer to this vector, so it must live as long as the sweeps do.
    const std::vector<double> alpha_k(static_cast<std::size_t>(K), alpha);
    const qm::sparse::Priors p{alpha_k.data(), beta,
                               static_cast<double>(V) * beta};
    sampler.build(n, p, V);
    auto uniform = [&env] { return env.rng.uniform(); };
    std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
    for (int s = 0; s < sweeps; ++s) {
      const auto t0 = std::chrono::steady_clock::now();
      // estimate_psi changes psi after every sweep, so the factors are reset before the next one;
      // the reset falls inside the timed span for both samplers.
      dense.factors.reset(st.psi, K);
      // The kernel's type, not its value, picks the instantiation of the sweep.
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
      // Brings nkw up to date from the sampler's lists, after the clock has stopped. It must come
      // before the build below, which reads n.
      if (sparse) sampler.write_word_counts(n);
      qm::estimate_psi(st.ndk, K, c.n_docs, c.times, st.psi, K, psi_sums);
      // QM_REBUILD: the sparse lists laid out afresh after every sweep.
      if (!sparse || std::getenv("QM_REBUILD") != nullptr) {
        // The dense sweep never touches the sampler, so in that pass the build only serves the
        // mean list length printed next. For the sparse pass QM_REBUILD counts as set whatever its
        // value, even an empty one.
        sampler.build(n, p, V);
      }
      std::printf("%s sweep %d: %.3f s, %.1f ns/token, mean list %.1f\n",
                  which, s + 1, t, 1e9 * t / owned, sampler.mean_length());
      std::fflush(stdout);
    }
    // A digest of the final topics: equal digests, equal chains.
    std::uint64_t digest = 1469598103934665603ULL;
    // Each topic is mixed in before the multiplication, so the order of the tokens matters as well
    // as their topics; the unsigned product wraps modulo 2^64 by definition.
    for (const int k : z) {
      digest = (digest ^ static_cast<std::uint64_t>(k)) * 1099511628211ULL;
    }
    std::printf("%s final z digest %016llx\n", which,
                static_cast<unsigned long long>(digest));
  }
  return 0;
}
