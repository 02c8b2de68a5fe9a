// The training chain: sweeps over the corpus, each followed by the Beta
// refit, the interrupt check, the progress line and, when asked, a trace
// row of the joint log-likelihood. One routine, train(), serves every
// training entry point; a settings struct says what it runs.
#ifndef QUILLMERE_CORE_TRAINING_H
#define QUILLMERE_CORE_TRAINING_H

#include <memory>
#include <vector>

#include "beta_fit.h"
#include "loglik.h"
#include "models.h"
#include "priors.h"
#include "scratch.h"
#include "sweep.h"
#include "sweep_path.h"
#include "time_factors.h"
#include "types.h"

namespace quillmere {

// The chain's tables, as the caller allocated them: z (N), nk (K), ndk
// (K x D), nkw (K x V) and psi (K x 2, a_k then b_k), column-major.
struct TrainingState {
  int* z;
  int* nk;
  int* ndk;
  int* nkw;
  double* psi;
};

struct TrainingSettings {
  int n_topics;
  int vocab_size;
  double alpha;
  double beta;
  int n_iter;
  bool verbose;
  // Sweeps are numbered globally: this call runs sweep_offset + 1 up to
  // sweep_offset + n_iter of a chain of sweep_total.
  int sweep_offset;
  int sweep_total;
  int trace_every;  // 0: no trace
  // A uniformly drawn topic for every token first; otherwise z and psi
  // hold the state to continue from.
  bool random_start;
  SweepPath path;
};

// What a call records beside the state: the trace (trace_rows() x 5,
// column-major: sweep, then the four terms of LogLik) and the final
// log-likelihood.
struct TrainingRecord {
  double* trace;
  int trace_rows;
  LogLik final;
};

// Number of trace rows a call records.
inline int trace_rows(const TrainingSettings& cs) {
  if (cs.trace_every <= 0) return 0;
  const long long first = cs.sweep_offset;
  const long long last = first + (cs.n_iter > 0 ? cs.n_iter : 0);
  const long long every = cs.trace_every;
  return static_cast<int>(last / every - first / every) +
         (cs.random_start ? 1 : 0);
}

// The tables of a chain in the caller's Storage (policies.h): zero counts
// and every Beta parameter 1, the random start's psi.
template <typename Storage>
struct TrainingTables {
  typename Storage::Ints z;
  typename Storage::Ints nk;
  typename Storage::Ints ndk;
  typename Storage::Ints nkw;
  typename Storage::Reals psi;

  TrainingState state() {
    return TrainingState{Storage::data(z), Storage::data(nk),
                         Storage::data(ndk), Storage::data(nkw),
                         Storage::data(psi)};
  }
};

template <typename Storage>
TrainingTables<Storage> training_tables(const Storage& storage,
                                        const Corpus& c, int n_topics,
                                        int vocab_size) {
  TrainingTables<Storage> t;
  t.z = storage.ints(c.n_tokens);
  t.nk = storage.ints(n_topics);
  t.ndk = storage.int_matrix(n_topics, static_cast<int>(c.n_docs));
  t.nkw = storage.int_matrix(n_topics, vocab_size);
  t.psi = storage.real_matrix(n_topics, 2, 1.0);
  return t;
}

namespace training {

inline TrainingModel model_of(const TrainingState& st,
                              const TrainingSettings& cs, const double* tf) {
  const double v_beta = static_cast<double>(cs.vocab_size) * cs.beta;
  return TrainingModel{st.ndk,   st.nkw,  st.nk,  tf,
                       cs.alpha, cs.beta, v_beta, cs.n_topics};
}

// Writes one trace row: the global sweep, then the four terms.
inline void record_row(TrainingRecord& record, int row, int sweep,
                       const LogLik& ll) {
  const Index rows = record.trace_rows;
  double* t = record.trace;
  t[row] = static_cast<double>(sweep);
  t[rows + row] = ll.words;
  t[2 * rows + row] = ll.topics;
  t[3 * rows + row] = ll.time;
  t[4 * rows + row] = ll.total;
}

}  // namespace training

namespace training {

// The priors of a chain, as run_chain() asks of them: the model, the
// log-likelihood, what happens after a sweep, and what the trace row holds
// beyond the four terms.

// Scalar priors: fixed, and the trace row holds the four terms alone.
template <typename Math>
class ScalarPriors {
 public:
  using Model = TrainingModel;
  ScalarPriors(const Math& math, const Corpus& c, const TrainingSettings& cs,
               Index owned, bool record)
      : cs_(cs) {
    // The likelihood's tables are allocated only when something is
    // recorded.
    if (record) {
      loglik_.reset(new JointLogLik<Math>(math, c, cs.n_topics,
                                          cs.vocab_size, cs.alpha, cs.beta,
                                          owned));
    }
  }
  Model model(const TrainingState& st, const double* tf, Index owned) const {
    Model m = model_of(st, cs_, tf);
    m.bounded = m.vouch(owned);
    return m;
  }
  void prepare() {
    if (loglik_) loglik_->prepare();
  }
  LogLik evaluate(const TrainingState& st) {
    return (*loglik_)(st.ndk, st.nkw, st.nk, st.psi);
  }
  void after_sweep(int, const TrainingState&, Model&, Index) {}
  void record_priors(TrainingRecord&, int) const {}

 private:
  const TrainingSettings& cs_;
  std::unique_ptr<JointLogLik<Math>> loglik_;
};

// General priors, learned after the sweeps the schedule names; the trace
// row goes on with beta and the K alpha_k.
template <typename Math>
class LearnedPriors {
 public:
  using Model = GeneralTrainingModel;
  LearnedPriors(const Math& math, const Corpus& c, Index owned, bool record,
                GeneralPriors& priors, const LearnSchedule& schedule)
      : priors_(priors), schedule_(schedule),
        learner_(math, c, priors.n_topics(), priors.vocab_size(), owned) {
    if (record) {
      loglik_.reset(new GeneralLogLik<Math>(math, c, priors.n_topics(),
                                            priors.vocab_size(), owned));
    }
  }
  Model model(const TrainingState& st, const double* tf, Index owned) const {
    Model m{st.ndk,           st.nkw,
            st.nk,            tf,
            priors_.alpha(),  priors_.columns(),
            priors_.beta_index(), priors_.beta_sum(),
            priors_.n_topics()};
    m.bounded = priors_.vouch(m, owned);
    return m;
  }
  void prepare() {}
  LogLik evaluate(const TrainingState& st) {
    return (*loglik_)(st.ndk, st.nkw, st.nk, st.psi, priors_);
  }
  // The model reads the priors through pointers; only its bound moves.
  void after_sweep(int sweep, const TrainingState& st, Model& m,
                   Index owned) {
    if (!schedule_.due(sweep)) return;
    learner_.update(schedule_, st.ndk, st.nkw, st.nk, priors_);
    m.bounded = priors_.vouch(m, owned);
  }
  void record_priors(TrainingRecord& record, int row) const {
    const Index rows = record.trace_rows;
    double* t = record.trace;
    t[5 * rows + row] = priors_.beta();
    const double* alpha = priors_.alpha();
    for (int k = 0; k < priors_.n_topics(); ++k) {
      t[(6 + k) * rows + row] = alpha[k];
    }
  }

 private:
  GeneralPriors& priors_;
  LearnSchedule schedule_;
  PriorLearner<Math> learner_;
  std::unique_ptr<GeneralLogLik<Math>> loglik_;
};

// The chain on the caller's tables: the random start when asked, the
// counts from z, then cs.n_iter sweeps on cs.path under `priors`; with
// `record`, also the trace and the final log-likelihood.
template <typename Env, typename Priors>
void run_chain(Env& env, const Corpus& c, const TrainingState& st,
               const TrainingSettings& cs, TrainingRecord* record,
               Priors& priors, Index owned) {
  const int K = cs.n_topics;
  if (cs.random_start) draw_initial_topics(env.rng, c, K, st.z);
  count_topics(model_of(st, cs, nullptr), c, st.z);

  Scratch scratch(K);
  TimeFactorCache factors(K);
  std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
  typename Priors::Model model =
      priors.model(st, scratch.time_factors(), owned);

  on_path(cs.path, [&](auto kernel) {
    using Kernel = decltype(kernel);
    env.guard.run([&] {
      priors.prepare();
      const auto write_row = [&](int row, int s) {
        record_row(*record, row, s, record->final);
        priors.record_priors(*record, row);
      };
      int row = 0;
      bool final_known = false;
      if (record != nullptr && cs.trace_every > 0 && cs.random_start) {
        record->final = priors.evaluate(st);
        write_row(row++, 0);
      }
      for (int i = 1; i <= cs.n_iter; ++i) {
        factors.reset(st.psi, K);
        sweep<Kernel>(model, c, st.z, factors, scratch, cs.path.sums, env);
        estimate_psi(st.ndk, K, c.n_docs, c.times, st.psi, K, psi_sums);
        const int s = cs.sweep_offset + i;
        priors.after_sweep(s, st, model, owned);
        env.interrupts.check();
        if (cs.verbose && (s % 50 == 0 || s == cs.sweep_total)) {
          env.progress.report(s, cs.sweep_total);
        }
        if (record != nullptr && cs.trace_every > 0 &&
            s % cs.trace_every == 0) {
          record->final = priors.evaluate(st);
          final_known = i == cs.n_iter;
          write_row(row++, s);
        }
      }
      if (record != nullptr && !final_known) {
        record->final = priors.evaluate(st);
      }
    });
  });
}

}  // namespace training

// Runs the chain on the caller's tables: the random start when asked, the
// counts from z, then cs.n_iter sweeps on cs.path; with `record`, also the
// trace and the final log-likelihood. `env` is the call's Policies.
template <typename Env>
void train(Env& env, const Corpus& c, const TrainingState& st,
           const TrainingSettings& cs, TrainingRecord* record) {
  const Index owned = owned_tokens(c);
  training::ScalarPriors<decltype(env.math)> priors(env.math, c, cs, owned,
                                                    record != nullptr);
  training::run_chain(env, c, st, cs, record, priors, owned);
}

// The same chain under general priors (priors.h), learned as `schedule`
// says; cs.alpha and cs.beta are not read. The trace then has 6 + K
// columns (sweep, the four terms, beta, the alpha_k), and `priors` holds
// the priors after the last sweep.
template <typename Env>
void train(Env& env, const Corpus& c, const TrainingState& st,
           const TrainingSettings& cs, TrainingRecord* record,
           GeneralPriors& priors, const LearnSchedule& schedule) {
  const Index owned = owned_tokens(c);
  training::LearnedPriors<decltype(env.math)> learned(
      env.math, c, owned, record != nullptr, priors, schedule);
  training::run_chain(env, c, st, cs, record, learned, owned);
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TRAINING_H
