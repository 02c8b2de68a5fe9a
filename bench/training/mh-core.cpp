// Measures a Metropolis-Hastings sweep with alias-table word proposals and
// document proposals (LightLDA-style cycles) against the dense kernel and
// the sparse sampler, from one chain state written by bench/training/sparse-state.R,
// without R. Per sweep: seconds, ns/token and the joint log-likelihood
// (loglik.h) of the state after it, so the chains' progress can be set side
// by side. The Beta shapes are held at the state's values for every chain
// (no refit between sweeps), so all chains target the same distribution.
//   g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include
//       bench/training/mh-core.cpp -o /tmp/mh-core
//   /tmp/mh-core STATE_DIR [sweeps] [dense,sparse,mh2,mh4]
// mhC: C cycles of (word proposal, document proposal) per token. Uniforms
// come from mt19937_64 (dense, sparse) or xoshiro256** (MH): a prototype,
// not the package's draws.
#include "core-state.h"

#include <quillmere/loglik.h>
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
#include <sstream>
#include <string>
#include <vector>

namespace qm = quillmere;

namespace {

using bench_core::Env;
using bench_core::Mt;
using bench_core::seconds_since;
using bench_core::StdMath;

// xoshiro256**, seeded by splitmix64; uniform() is in [0, 1).
struct Xoshiro {
  std::uint64_t s[4];
  explicit Xoshiro(std::uint64_t seed) {
    for (auto& x : s) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      x = z ^ (z >> 31);
    }
  }
  static std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  std::uint64_t next() {
    const std::uint64_t r = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
  double uniform() {
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
  }
};

// One alias table of n outcomes: slot i keeps its own outcome with
// probability prob[i], else gives alias[i].
struct AliasSlots {
  double* prob;
  int* own;
  int* alias;
};

// Vose's method over weights w (n > 0, sum > 0); small/large are scratch.
void build_alias(const double* w, const int* outcome, int n, double sum,
                 AliasSlots a, int* small, int* large) {
  int ns = 0, nl = 0;
  const double scale = static_cast<double>(n) / sum;
  for (int i = 0; i < n; ++i) {
    a.prob[i] = w[i] * scale;
    a.own[i] = outcome[i];
    a.alias[i] = outcome[i];
    if (a.prob[i] < 1.0) small[ns++] = i; else large[nl++] = i;
  }
  while (ns > 0 && nl > 0) {
    const int s = small[--ns];
    const int l = large[nl - 1];
    a.alias[s] = outcome[l];
    a.prob[l] = (a.prob[l] + a.prob[s]) - 1.0;
    if (a.prob[l] < 1.0) {
      --nl;
      small[ns++] = l;
    }
  }
  while (nl > 0) a.prob[large[--nl]] = 1.0;
  while (ns > 0) a.prob[small[--ns]] = 1.0;
}

inline int draw_alias(const AliasSlots& a, int n, double u) {
  const double x = u * static_cast<double>(n);
  int i = static_cast<int>(x);
  if (i >= n) i = n - 1;
  return (x - static_cast<double>(i)) < a.prob[i] ? a.own[i] : a.alias[i];
}

// A word's count of a topic now and at the last alias build, side by side
// so that one cache line serves the target and the proposal's probability.
struct WordCount {
  int now;
  int built;
};

// The MH chain: its own tables (the word counts interleaved as above), the
// word proposals' alias tables rebuilt at the start of every sweep.
class MhChain {
 public:
  MhChain(const qm::Corpus& c, int K, int V, double alpha, double beta,
          const double* psi, const int* z0)
      : c_(c), K_(K), V_(V), alpha_(alpha), beta_(beta),
        vb_(static_cast<double>(V) * beta), rng_(7),
        z_(z0, z0 + c.n_tokens), nk_(K, 0), nk_built_(K, 0),
        ndk_(static_cast<std::size_t>(K) * c.n_docs, 0),
        nkw_(static_cast<std::size_t>(K) * V, WordCount{0, 0}),
        word_start_(V + 1, 0), word_mass_(V, 0.0),
        slot_prob_(c.n_tokens), slot_own_(c.n_tokens), slot_alias_(c.n_tokens),
        smooth_prob_(K), smooth_own_(K), smooth_alias_(K),
        am_(K), bm_(K), lb_(K), w_(K), out_(K), small_(K), large_(K) {
    for (qm::Index d = 0; d < c.n_docs; ++d) {
      for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
        const int k = z_[i];
        ++ndk_[d * K + k];
        ++nkw_[static_cast<std::size_t>(c.words[i]) * K + k].now;
        ++nk_[k];
      }
    }
    StdMath math;
    for (int k = 0; k < K; ++k) {
      am_[k] = psi[k] - 1.0;
      bm_[k] = psi[K + k] - 1.0;
      lb_[k] = math.lbeta(psi[k], psi[K + k]);
    }
  }

  // The proposals' tables from the current counts: per word, an alias
  // table over its topics with n_kw > 0, weights n_kw / (n_k + V beta);
  // one shared table over all topics, weights beta / (n_k + V beta).
  void build() {
    for (int k = 0; k < K_; ++k) nk_built_[k] = nk_[k];
    double smooth = 0.0;
    for (int k = 0; k < K_; ++k) {
      w_[k] = beta_ / (static_cast<double>(nk_[k]) + vb_);
      out_[k] = k;
      smooth = smooth + w_[k];
    }
    smooth_mass_ = smooth;
    build_alias(w_.data(), out_.data(), K_, smooth,
                AliasSlots{smooth_prob_.data(), smooth_own_.data(),
                           smooth_alias_.data()},
                small_.data(), large_.data());
    int at = 0;
    for (int v = 0; v < V_; ++v) {
      word_start_[v] = at;
      WordCount* col = &nkw_[static_cast<std::size_t>(v) * K_];
      int n = 0;
      double sum = 0.0;
      for (int k = 0; k < K_; ++k) {
        col[k].built = col[k].now;
        if (col[k].now == 0) continue;
        w_[n] = static_cast<double>(col[k].now) /
                (static_cast<double>(nk_[k]) + vb_);
        out_[n] = k;
        sum = sum + w_[n];
        ++n;
      }
      word_mass_[v] = sum;
      if (n > 0) {
        build_alias(w_.data(), out_.data(), n, sum, slots(at), small_.data(),
                    large_.data());
      }
      at += n;
    }
    word_start_[V_] = at;
  }

  void sweep(int cycles) {
    WordCount* nkw = nkw_.data();
    int* nk = nk_.data();
    const int* nk_built = nk_built_.data();
    int* z = z_.data();
    const double a = alpha_, b = beta_, vb = vb_;
    const double ka = static_cast<double>(K_) * a;
    const AliasSlots smooth{smooth_prob_.data(), smooth_own_.data(),
                            smooth_alias_.data()};
    for (qm::Index d = 0; d < c_.n_docs; ++d) {
      const int begin = c_.offsets[d], end = c_.offsets[d + 1];
      if (end <= begin) continue;
      int* nd = &ndk_[d * K_];
      const double len = static_cast<double>(end - begin);
      const double log_t = std::log(c_.times[d]);
      const double log_1m_t = std::log1p(-c_.times[d]);
      const double wd = c_.weights[d];
      // The weighted log time density of topic k for this document.
      const auto log_tf = [&](int k) {
        return ((am_[k] * log_t + bm_[k] * log_1m_t) - lb_[k]) * wd;
      };
      for (int i = begin; i < end; ++i) {
        const int v = c_.words[i];
        WordCount* col = nkw + static_cast<std::size_t>(v) * K_;
        int s = z[i];
        --nd[s];
        --col[s].now;
        --nk[s];
        const int n_slots = word_start_[v + 1] - word_start_[v];
        const AliasSlots own = slots(word_start_[v]);
        const double mass = word_mass_[v];
        double word_s = (b + col[s].now) / (nk[s] + vb);
        double ltf_s = log_tf(s);
        const auto take = [&](int t, double word_t, double ltf_t) {
          s = t;
          word_s = word_t;
          ltf_s = ltf_t;
          z[i] = t;
        };
        for (int cyc = 0; cyc < cycles; ++cyc) {
          // Word proposal: independent of the current topic.
          {
            const double u = rng_.uniform() * (mass + smooth_mass_);
            const int t = u < mass ? draw_alias(own, n_slots, rng_.uniform())
                                   : draw_alias(smooth, K_, rng_.uniform());
            if (t != s) {
              const double word_t = (b + col[t].now) / (nk[t] + vb);
              const double ltf_t = log_tf(t);
              const double q_s = (b + col[s].built) / (nk_built[s] + vb);
              const double q_t = (b + col[t].built) / (nk_built[t] + vb);
              const double ratio = (((a + nd[t]) * word_t) * q_s) /
                                   (((a + nd[s]) * word_s) * q_t) *
                                   std::exp(ltf_t - ltf_s);
              ++word_tries_;
              if (rng_.uniform() < ratio) {
                ++word_moves_;
                take(t, word_t, ltf_t);
              }
            }
          }
          // Document proposal: a random token's topic, or the alpha part;
          // its probability (n_dk + alpha) cancels the target's.
          {
            const double u = rng_.uniform() * (len + ka);
            int t;
            if (u < len) {
              t = z[begin + static_cast<int>(u)];
            } else {
              t = static_cast<int>((u - len) / a);
              if (t >= K_) t = K_ - 1;
            }
            if (t != s) {
              const double word_t = (b + col[t].now) / (nk[t] + vb);
              const double ltf_t = log_tf(t);
              const double ratio = word_t / word_s * std::exp(ltf_t - ltf_s);
              ++doc_tries_;
              if (rng_.uniform() < ratio) {
                ++doc_moves_;
                take(t, word_t, ltf_t);
              }
            }
          }
        }
        ++nd[s];
        ++col[s].now;
        ++nk[s];
      }
    }
  }

  // The plain word counts, for the log-likelihood.
  void word_counts(int* out) const {
    for (std::size_t j = 0; j < nkw_.size(); ++j) out[j] = nkw_[j].now;
  }
  const int* ndk() const { return ndk_.data(); }
  const int* nk() const { return nk_.data(); }
  const std::vector<int>& z() const { return z_; }
  // Proposals of another topic, and how many were taken, since the last
  // call.
  void take_counts(long long* out) {
    out[0] = word_tries_; out[1] = word_moves_;
    out[2] = doc_tries_; out[3] = doc_moves_;
    word_tries_ = word_moves_ = doc_tries_ = doc_moves_ = 0;
  }

 private:
  AliasSlots slots(int at) {
    return AliasSlots{slot_prob_.data() + at, slot_own_.data() + at,
                      slot_alias_.data() + at};
  }

  qm::Corpus c_;
  int K_, V_;
  double alpha_, beta_, vb_;
  Xoshiro rng_;
  std::vector<int> z_, nk_, nk_built_, ndk_;
  std::vector<WordCount> nkw_;
  std::vector<int> word_start_;
  std::vector<double> word_mass_;
  std::vector<double> slot_prob_;
  std::vector<int> slot_own_, slot_alias_;
  std::vector<double> smooth_prob_;
  std::vector<int> smooth_own_, smooth_alias_;
  double smooth_mass_ = 0.0;
  long long word_tries_ = 0, word_moves_ = 0, doc_tries_ = 0, doc_moves_ = 0;
  std::vector<double> am_, bm_, lb_, w_;
  std::vector<int> out_, small_, large_;
};

std::uint64_t digest_of(const std::vector<int>& z) {
  std::uint64_t digest = 1469598103934665603ULL;
  for (const int k : z) {
    digest = (digest ^ static_cast<std::uint64_t>(k)) * 1099511628211ULL;
  }
  return digest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  const int sweeps = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string modes = argc > 3 ? argv[3] : "dense,sparse,mh2,mh4";
  const bench_core::ChainState state(dir);
  const int K = state.K, V = state.V;
  const double alpha = state.alpha, beta = state.beta;
  const auto& words = state.words;
  const auto& z0 = state.z;
  const auto& psi0 = state.psi;
  const qm::Index D = state.n_docs();
  const qm::Corpus c = state.corpus();
  const qm::Index owned = qm::owned_tokens(c);
  std::printf("%s: %zu tokens, %td documents, K = %d, V = %d\n", dir.c_str(),
              words.size(), D, K, V);
  StdMath math;
  qm::JointLogLik<StdMath> loglik(math, c, K, V, alpha, beta, owned);
  loglik.prepare();

  std::stringstream list(modes);
  std::string which;
  while (std::getline(list, which, ',')) {
    std::vector<double> psi = psi0;
    if (which.compare(0, 2, "mh") == 0) {
      const int cycles = std::atoi(which.c_str() + 2);
      MhChain chain(c, K, V, alpha, beta, psi.data(), z0.data());
      std::vector<int> nkw(static_cast<std::size_t>(K) * V);
      chain.word_counts(nkw.data());
      std::printf("%s sweep 0: loglik %.1f\n", which.c_str(),
                  loglik(chain.ndk(), nkw.data(), chain.nk(), psi.data()).total);
      for (int s = 0; s < sweeps; ++s) {
        const auto t0 = std::chrono::steady_clock::now();
        chain.build();
        const double tb = seconds_since(t0);
        chain.sweep(cycles);
        const double t = seconds_since(t0);
        chain.word_counts(nkw.data());
        const double ll =
            loglik(chain.ndk(), nkw.data(), chain.nk(), psi.data()).total;
        long long m[4];
        chain.take_counts(m);
        std::printf("%s sweep %d: %.3f s (build %.3f), %.1f ns/token, "
                    "loglik %.1f, taken: word %lld/%lld, doc %lld/%lld\n",
                    which.c_str(), s + 1, t, tb, 1e9 * t / owned, ll, m[1],
                    m[0], m[3], m[2]);
        std::fflush(stdout);
      }
      std::printf("%s final z digest %016llx\n", which.c_str(),
                  static_cast<unsigned long long>(digest_of(chain.z())));
      continue;
    }
    const bool sparse = which == "sparse";
    if (!sparse && which != "dense") {
      std::fprintf(stderr, "unknown mode %s\n", which.c_str());
      return 1;
    }
    std::vector<int> z = z0, nk(K, 0);
    std::vector<int> ndk(static_cast<std::size_t>(K) * D, 0);
    std::vector<int> nkw(static_cast<std::size_t>(K) * V, 0);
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
    qm::training::DenseSweep<qm::SymmetricForm> dense(st, priors, owned);
    qm::sparse::Sampler sampler;
    sampler.allocate(c.words, c.offsets, c.n_docs, V, K);
    const qm::sparse::Counts n{st.ndk, st.nkw, st.nk};
    const qm::sparse::Priors p = qm::training::sparse_priors(priors);
    sampler.build(n, p, V);
    auto uniform = [&env] { return env.rng.uniform(); };
    std::printf("%s sweep 0: loglik %.1f\n", which.c_str(),
                loglik(st.ndk, st.nkw, st.nk, st.psi).total);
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
                                   dense.scratch.time_factors(), K, st.z,
                                   sampler, uniform);
        }
      });
      const double t = seconds_since(t0);
      if (sparse) sampler.write_word_counts(n);
      const double ll = loglik(st.ndk, st.nkw, st.nk, st.psi).total;
      std::printf("%s sweep %d: %.3f s, %.1f ns/token, loglik %.1f\n",
                  which.c_str(), s + 1, t, 1e9 * t / owned, ll);
      std::fflush(stdout);
    }
    std::printf("%s final z digest %016llx\n", which.c_str(),
                static_cast<unsigned long long>(digest_of(z)));
  }
  return 0;
}
