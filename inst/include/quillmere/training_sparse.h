// The training chain on the sparse sampler (sweep_sparse.h): the same start,
// refit, progress and trace as train(), with each sweep drawn through the
// sampler's buckets, or on the dense kernel while that pays.
#ifndef QUILLMERE_CORE_TRAINING_SPARSE_H
#define QUILLMERE_CORE_TRAINING_SPARSE_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "exp_lanes.h"
#include "sweep_sparse.h"
#include "sweep_sparse_avx2.h"
#include "training.h"

namespace quillmere {

// One sparse sweep: each document that owns tokens gets its time factors
// (into tf, K values, formed by the kernel's ExpFor, which gives the same
// doubles on both paths), then its tokens are resampled in order. A NaN
// factor cannot arise from the input the entry points accept (time stamps
// inside (0, 1), weights in [0, 1], positive finite shapes); it would stop
// the chain rather than bias its draws.
template <typename Kernel, typename Env, typename Uniform>
void sparse_sweep(Env& env, const Corpus& c, const sparse::Counts& n,
                  const sparse::Priors& p, TimeFactorCache& factors,
                  double* tf, int K, int* z, sparse::Sampler& sampler,
                  Uniform& uniform) {
  for (Index d = 0; d < c.n_docs; ++d) {
    const int begin = c.offsets[d];
    const int end = c.offsets[d + 1];
    if (end <= begin) continue;
    using Exp = typename ExpFor<Kernel>::type;
    factors.fill(env.math, c.times[d], c.weights[d], false, tf, Exp{});
    if (Exp::any_nan(tf, K)) {
      throw std::domain_error(
          "the time factors of document " + std::to_string(d + 1) +
          " are not numbers; the sparse sampler needs finite time stamps, "
          "weights and Beta shapes");
    }
    sparse::resample_document_on<Kernel>(sampler, n, p, d, tf, c.words, begin,
                                         end, end, z, uniform);
  }
}

namespace training {

// The sparse sampler's priors: alpha_k and the one beta (the priors must
// have no boosts).
inline sparse::Priors sparse_priors(const GeneralPriors& priors) {
  const double beta = priors.beta();
  return sparse::Priors{priors.alpha(), beta,
                        static_cast<double>(priors.vocab_size()) * beta};
}

// The chain on the sparse sampler. A sweep runs on the dense kernel (on
// cs.path, with `dense`, a DenseSweep) while
// sparse::Sampler::prefers_dense() says so, decided from the state alone,
// so that a chain in pieces makes the same choices, and whenever the dense
// model does not vouch for the priors; the sampler's lists are then rebuilt
// from the counts. `sparse_always`: no dense sweeps by the cost (for tests).
// After each sweep, after_sweep(p) gives the priors' next step: true when
// it moved them (into p), and then the sampler's terms are formed again.
template <typename Env, typename LogLikT, typename Dense, typename AfterSweep>
void run_sparse_chain(Env& env, const Corpus& c, const TrainingState& st,
                      const TrainingSettings& cs, TrainingRecord* record,
                      LogLikT* loglik, sparse::Sampler& sampler, Dense& dense,
                      sparse::Priors& p, AfterSweep&& after_sweep,
                      bool sparse_always) {
  const int K = cs.n_topics;
  const sparse::Counts n{st.ndk, st.nkw, st.nk};
  sampler.build(n, p, cs.vocab_size);
  auto uniform = [&env] { return env.rng.uniform(); };
  on_path(cs.path, [&](auto kernel) {
    using Kernel = decltype(kernel);
    run_chain(env, c, st, cs, record, loglik, [&] {
      dense.factors.reset(st.psi, K);
      if (!dense.model.bounded ||
          (!sparse_always && sampler.prefers_dense())) {
        sweep<Kernel>(dense.model, c, st.z, dense.factors, dense.scratch,
                      cs.path.sums, env);
        sampler.build(n, p, cs.vocab_size);
      } else {
        sparse_sweep<Kernel>(env, c, n, p, dense.factors,
                             dense.scratch.time_factors(), K, st.z, sampler,
                             uniform);
        sampler.write_word_counts(n);
      }
      if (after_sweep(p)) sampler.renew_priors(n, p);
    });
  });
}

}  // namespace training

// train() (training.h) on the sparse sampler (see
// training::run_sparse_chain()), learned at the same sweeps by the same
// steps. The priors must have no boosts (every word's beta_kw is beta): the
// word lists hold counts alone. The sampler is allocated before the start's
// draws.
template <typename Env>
void train_sparse(Env& env, const Corpus& c, const TrainingState& st,
                  const TrainingSettings& cs, TrainingRecord* record,
                  GeneralPriors& priors, const LearnSchedule& schedule,
                  const int* word_topics, bool sparse_always) {
  sparse::Sampler sampler;
  sampler.allocate(c.words, c.offsets, c.n_docs, cs.vocab_size, cs.n_topics);
  training::with_chain_parts(
      env, c, st, cs, record, priors, schedule, [&](auto& parts) {
        start_training(env, c, st, cs, word_topics);
        sparse::Priors p = training::sparse_priors(priors);
        training::run_sparse_chain(
            env, c, st, cs, record, parts.loglik.get(), sampler, parts.dense,
            p,
            [&](sparse::Priors& q) {
              if (!parts.learning.after_sweep(st, parts.dense.model)) {
                return false;
              }
              q = training::sparse_priors(priors);
              return true;
            },
            sparse_always);
      });
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TRAINING_SPARSE_H
