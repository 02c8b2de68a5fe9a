// Where a threaded sweep's time goes, without R: a synthetic corpus of D
// documents of about L tokens (terms in order within a document, as the
// token layout gives them), V terms and 40 planted topics, a chain started
// uniformly and run 3 sequential sweeps, then for each thread count the
// sweeps of two schedules from that state:
//   copies  every thread copies the K x V word counts and K totals, sweeps
//           its document block against its copy, and the copies' changes
//           are merged after the sweep (the schedule of the first threaded
//           release, rebuilt here with timers);
//   blocks  BlockSweep (training_parallel.h): document blocks x term
//           blocks in n steps, only the K totals per thread.
// For `copies` the seconds a sweep spends copying, sweeping (the slowest
// thread), waiting at the barrier (mean over threads of slowest - own) and
// merging; for `blocks` the seconds a sweep and the share of the step's
// slowest cell that the mean cell is (1 = perfect balance, from the cells'
// token counts). First, the nanoseconds one document's K time factors take
// by the library's exp and by the lanes' (exp_lanes.h), which the cells use
// since they form a document's factors at every step that visits it.
// Build and run with bench/parallel/phases.sh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quillmere/exp_lanes.h"
#include "quillmere/policies.h"
#include "quillmere/priors.h"
#include "quillmere/sweep.h"
#include "quillmere/sweep_path.h"
#include "quillmere/training.h"
#include "quillmere/training_parallel.h"

namespace qm = quillmere;
using Clock = std::chrono::steady_clock;

namespace {

struct StdRng {
  std::mt19937_64 gen{7};
  double uniform() {
    return (static_cast<double>(gen() >> 11) + 0.5) / 9007199254740992.0;
  }
};
struct StdMath {
  double lbeta(double a, double b) const {
    return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  }
};
struct Env {
  StdRng rng;
  StdMath math;
};

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Data {
  std::vector<int> words, offsets;
  std::vector<double> times, weights;
  qm::Corpus corpus() const {
    return qm::Corpus{words.data(), offsets.data(), times.data(),
                      weights.data(), static_cast<qm::Index>(times.size()),
                      static_cast<qm::Index>(words.size())};
  }
};

Data make_corpus(int D, int L, int V) {
  std::mt19937_64 g(11);
  const int T = 40;
  std::vector<std::vector<double>> cum(T);
  std::vector<std::vector<int>> terms(T);
  for (int t = 0; t < T; ++t) {
    std::vector<int> perm(V);
    for (int v = 0; v < V; ++v) perm[v] = v;
    std::shuffle(perm.begin(), perm.end(), g);
    const int n = V / 8;
    terms[t].assign(perm.begin(), perm.begin() + n);
    double s = 0;
    for (int r = 0; r < n; ++r) cum[t].push_back(s += 1.0 / (r + 10));
  }
  Data x;
  x.offsets.push_back(0);
  std::poisson_distribution<int> len(L);
  std::uniform_real_distribution<double> u(0, 1);
  for (int d = 0; d < D; ++d) {
    const int n = std::max(1, len(g));
    const int a = static_cast<int>(u(g) * T), b = static_cast<int>(u(g) * T);
    std::vector<int> doc(n);
    for (auto& w : doc) {
      const int t = u(g) < 0.7 ? a : b;
      const double r = u(g) * cum[t].back();
      const int i = static_cast<int>(
          std::lower_bound(cum[t].begin(), cum[t].end(), r) - cum[t].begin());
      w = terms[t][std::min<std::size_t>(i, terms[t].size() - 1)];
    }
    std::sort(doc.begin(), doc.end());
    x.words.insert(x.words.end(), doc.begin(), doc.end());
    x.offsets.push_back(static_cast<int>(x.words.size()));
    x.times.push_back(0.02 + 0.96 * u(g));
    x.weights.push_back(std::min(1.0, 4.0 / n));
  }
  return x;
}

struct Chain {
  int K, V;
  std::vector<int> ndk, nkw, nk, z;
  std::vector<double> psi;
  qm::TrainingState state() {
    qm::TrainingState st{};
    st.ndk = ndk.data();
    st.nkw = nkw.data();
    st.nk = nk.data();
    st.z = z.data();
    st.psi = psi.data();
    return st;
  }
};

// The copies schedule, timed.
// Its copies and per-thread parts, allocated before the timed sweeps.
struct CopyPhases {
  double copy = 0, sweep = 0, wait = 0, merge = 0;
  std::vector<std::vector<int>> nkw_copy, nk_copy;
  std::vector<qm::Scratch> scratch;
  std::vector<qm::TimeFactorCache> factors;
  std::vector<qm::parallel::ThreadEnv> envs;
  CopyPhases(int n, int K, int V)
      : nkw_copy(n, std::vector<int>(static_cast<std::size_t>(K) * V)),
        nk_copy(n, std::vector<int>(K)), scratch(n, qm::Scratch(K)),
        factors(n, qm::TimeFactorCache(K)), envs(n) {}
};
template <typename Kernel, typename Model>
void copies_sweep(const Model& model, Chain& ch, const qm::Corpus& c,
                  const std::vector<qm::Index>& first, qm::ThreadTeam& team,
                  Env& env, CopyPhases& ph) {
  const int n = team.size();
  const qm::Index kv = static_cast<qm::Index>(ch.K) * ch.V;
  auto& nkw_copy = ph.nkw_copy;
  auto& nk_copy = ph.nk_copy;
  auto& scratch = ph.scratch;
  auto& factors = ph.factors;
  auto& envs = ph.envs;
  qm::TimeFactorCache shared(ch.K);
  shared.reset(ch.psi.data(), ch.K);
  shared.prepare(env.math);
  for (int t = 0; t < n; ++t) {
    envs[t].rng.seed(qm::seed_from(env.rng));
    factors[t] = shared;
  }
  std::vector<double> tc(n), ts(n);
  qm::TrainingState st = ch.state();
  auto job = [&](int t) {
    const auto a = Clock::now();
    std::copy(st.nkw, st.nkw + kv, nkw_copy[t].begin());
    std::copy(st.nk, st.nk + ch.K, nk_copy[t].begin());
    const auto b = Clock::now();
    Model m = model;
    m.ndk = st.ndk + first[t] * ch.K;
    m.nkw = nkw_copy[t].data();
    m.nk = nk_copy[t].data();
    m.tf = scratch[t].time_factors();
    const qm::Corpus block{c.words, c.offsets + first[t], c.times + first[t],
                           c.weights + first[t], first[t + 1] - first[t],
                           c.n_tokens};
    qm::sweep<Kernel>(m, block, st.z, factors[t], scratch[t],
                      qm::Sums::adaptive, envs[t]);
    const auto e = Clock::now();
    tc[t] = seconds(a, b);
    ts[t] = seconds(b, e);
  };
  team.run(job);
  double slowest = 0, mean_copy = 0, mean_busy = 0;
  for (int t = 0; t < n; ++t) {
    slowest = std::max(slowest, tc[t] + ts[t]);
    mean_copy += tc[t] / n;
    mean_busy += (tc[t] + ts[t]) / n;
  }
  ph.copy += mean_copy;
  ph.sweep += slowest - mean_copy;
  ph.wait += slowest - mean_busy;
  const auto m0 = Clock::now();
  auto merge = [&](int t) {
    const qm::Index lo = kv * t / n, hi = kv * (t + 1) / n;
    for (qm::Index i = lo; i < hi; ++i) {
      int sum = st.nkw[i];
      for (int u = 0; u < n; ++u) sum += nkw_copy[u][i] - st.nkw[i];
      st.nkw[i] = sum;
    }
  };
  team.run(merge);
  for (int k = 0; k < ch.K; ++k) {
    int sum = st.nk[k];
    for (int u = 0; u < n; ++u) sum += nk_copy[u][k] - st.nk[k];
    st.nk[k] = sum;
  }
  ph.merge += seconds(m0, Clock::now());
}

// Mean over steps of (mean cell tokens / largest cell tokens).
double balance(const qm::Corpus& c, int V, int n) {
  const auto docs = qm::document_blocks(c, n);
  const auto words = qm::word_blocks(c, V, n);
  std::vector<double> cell(static_cast<std::size_t>(n) * n, 0);
  for (int a = 0; a < n; ++a) {
    for (qm::Index d = docs[a]; d < docs[a + 1]; ++d) {
      for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
        const int b = static_cast<int>(
            std::upper_bound(words.begin(), words.end(), c.words[i]) -
            words.begin()) - 1;
        cell[a * n + b] += 1;
      }
    }
  }
  double share = 0;
  for (int s = 0; s < n; ++s) {
    double mx = 0, mean = 0;
    for (int t = 0; t < n; ++t) {
      const double x = cell[t * n + (t + s) % n];
      mx = std::max(mx, x);
      mean += x / n;
    }
    share += (mx > 0 ? mean / mx : 1) / n;
  }
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  const int D = argc > 1 ? std::atoi(argv[1]) : 15000;
  const int L = argc > 2 ? std::atoi(argv[2]) : 200;
  const int V = argc > 3 ? std::atoi(argv[3]) : 20000;
  const int K = argc > 4 ? std::atoi(argv[4]) : 50;
  const int sweeps = argc > 5 ? std::atoi(argv[5]) : 3;
  const std::vector<int> threads = {1, 2, 4, 8, 14};
  const Data x = make_corpus(D, L, V);
  const qm::Corpus c = x.corpus();
  Chain start{K, V};
  start.ndk.assign(static_cast<std::size_t>(K) * D, 0);
  start.nkw.assign(static_cast<std::size_t>(K) * V, 0);
  start.nk.assign(K, 0);
  start.z.assign(x.words.size(), 0);
  start.psi.assign(2 * static_cast<std::size_t>(K), 1.0);
  Env env;
  qm::TrainingState st0 = start.state();
  qm::draw_initial_topics(env.rng, c, K, st0.z);
  using Model = qm::SymmetricForm::Model;
  const Model counts{st0.ndk, st0.nkw, st0.nk, nullptr, qm::SharedAlpha{0.0},
                     qm::SharedBeta{}, K};
  qm::count_topics(counts, c, st0.z);
  const qm::SweepPath path = qm::choose_path();
  std::printf("# D %d, mean length %d, V %d, K %d, tokens %zu, path %s, "
              "sweeps timed %d\n", D, L, V, K, x.words.size(),
              qm::path_name(path.lanes), sweeps);
  {
    std::vector<double> psi(2 * static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k) {
      psi[k] = 1 + k % 7;
      psi[K + k] = 2 + k % 5;
    }
    qm::TimeFactorCache f(K);
    f.reset(psi.data(), K);
    std::vector<double> tf(K + 4);
    auto per_fill = [&](auto exp) {
      const auto a = Clock::now();
      for (int d = 0; d < D; ++d) {
        f.fill(env.math, x.times[d], x.weights[d], false, tf.data(), exp);
      }
      return seconds(a, Clock::now()) / D * 1e9;
    };
    const double lib = per_fill(qm::LibraryExp{});
    qm::on_path(path, [&](auto kernel) {
      using Exp = typename qm::ExpFor<decltype(kernel)>::type;
      std::printf("# ns per document's time factors: library exp %.0f, "
                  "lanes %.0f\n", lib, per_fill(Exp{}));
    });
  }
  std::printf("schedule threads s_per_sweep copy sweep wait merge balance\n");
  qm::on_path(path, [&](auto kernel) {
    using Kernel = decltype(kernel);
    qm::Scratch scratch(K);
    qm::TimeFactorCache factors(K);
    auto model_of = [&](Chain& ch, qm::Scratch& s) {
      Model m{ch.ndk.data(), ch.nkw.data(), ch.nk.data(), s.time_factors(),
              qm::SharedAlpha{1.0 / K}, qm::SharedBeta{0.01, 0.01 * V}, K};
      m.bounded = true;
      return m;
    };
    {
      Model m = model_of(start, scratch);
      for (int i = 0; i < 3; ++i) {
        factors.reset(start.psi.data(), K);
        qm::sweep<Kernel>(m, c, start.z.data(), factors, scratch,
                          qm::Sums::adaptive, env);
      }
    }
    for (int n : threads) {
      {
        Chain ch = start;
        Model m = model_of(ch, scratch);
        const auto t0 = Clock::now();
        if (n == 1) {
          for (int i = 0; i < sweeps; ++i) {
            factors.reset(ch.psi.data(), K);
            qm::sweep<Kernel>(m, c, ch.z.data(), factors, scratch,
                              qm::Sums::adaptive, env);
          }
          std::printf("sequential 1 %.4f - - - - -\n",
                      seconds(t0, Clock::now()) / sweeps);
          continue;
        }
        qm::ThreadTeam team(n);
        const auto first = qm::document_blocks(c, n);
        CopyPhases ph(n, K, V);
        const auto t1 = Clock::now();
        for (int i = 0; i < sweeps; ++i) {
          copies_sweep<Kernel>(m, ch, c, first, team, env, ph);
        }
        const double s = seconds(t1, Clock::now()) / sweeps;
        std::printf("copies %d %.4f %.4f %.4f %.4f %.4f -\n", n, s,
                    ph.copy / sweeps, ph.sweep / sweeps, ph.wait / sweeps,
                    ph.merge / sweeps);
      }
      {
        Chain ch = start;
        Model m = model_of(ch, scratch);
        qm::TrainingState st = ch.state();
        qm::BlockSweep<> blocks(c, K, V, n);
        const auto t1 = Clock::now();
        for (int i = 0; i < sweeps; ++i) {
          blocks.run<Kernel>(m, st, qm::Sums::adaptive, env);
        }
        const double s = seconds(t1, Clock::now()) / sweeps;
        std::printf("blocks %d %.4f - - - - %.3f\n", n, s, balance(c, V, n));
      }
      std::fflush(stdout);
    }
  });
  return 0;
}
