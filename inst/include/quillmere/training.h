// The training chain: sweeps over the corpus, each followed by the Beta
// refit, the interrupt check, the progress line and, when asked, a trace
// row of the joint log-likelihood. One routine, train(), serves every
// training entry point; a settings struct says what it runs.
#ifndef QUILLMERE_CORE_TRAINING_H
#define QUILLMERE_CORE_TRAINING_H

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "beta_fit.h"
#include "loglik.h"
#include "models.h"
#include "priors.h"
#include "scratch.h"
#include "share_fit.h"
#include "sweep.h"
#include "sweep_path.h"
#include "time_factors.h"
#include "types.h"

namespace quillmere {

// The chain's tables, as the caller allocated them: z (N), nk (K), ndk
// (K x D), nkw (K x V) and psi (K x 2, a_k then b_k), column-major; and,
// unless null, nkw_mean (K x V), the running mean of nkw (see
// update_count_mean()). Under the share time model `share` holds its
// state and table (share_fit.h): the factors read the table, the refit
// after each sweep and the trace's time term are its own, and psi is the
// Beta of the final assignments, for readers that want one.
struct TrainingState {
  int* z;
  int* nk;
  int* ndk;
  int* nkw;
  double* psi;
  double* nkw_mean = nullptr;
  share::ShareFit* share = nullptr;

  const double* time_table() const {
    return share == nullptr ? nullptr : share->table();
  }
};

// The window, in sweeps, of the running mean of the topic-word counts.
constexpr int count_mean_window = 50;

// The running mean of the topic-word counts after global sweep s >= 1: the
// plain mean of sweeps 1..s while s <= the window, then an exponential mean
// with that window. It depends on the global sweep alone, so that a chain
// run in pieces keeps the mean of the unbroken chain; its start is not read
// at s = 1.
inline void update_count_mean(double* mean, const int* nkw, Index n,
                              int s) {
  const double w =
      static_cast<double>(s < count_mean_window ? s : count_mean_window);
  for (Index i = 0; i < n; ++i) {
    mean[i] += (static_cast<double>(nkw[i]) - mean[i]) / w;
  }
}

// What a call runs; the priors are given beside it (priors.h).
struct TrainingSettings {
  int n_topics;
  int vocab_size;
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
// column-major: sweep, then the four terms of LogLik; with prior_columns,
// trace_rows() x (6 + K), then beta and the alpha_k each row was evaluated
// under) and the final log-likelihood.
struct TrainingRecord {
  double* trace;
  int trace_rows;
  LogLik final;
  bool prior_columns = false;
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

// The likelihood as run_chain() evaluates it, in the call's prior form
// (Inner: the form's loglik()). Every evaluation but the final one makes a
// trace row, in order, so with record->prior_columns each row also gets the
// priors it was evaluated under: beta, then the alpha_k, in the columns
// after the four terms.
template <typename Inner>
class TraceLogLik {
 public:
  TraceLogLik(Inner inner, const GeneralPriors& priors,
              TrainingRecord* record)
      : inner_(std::move(inner)), priors_(priors), record_(record) {}
  void prepare() { inner_.prepare(); }
  LogLik operator()(const int* ndk, const int* nkw, const int* nk,
                    const double* psi) {
    if (record_->prior_columns && calls_ < record_->trace_rows) {
      record_priors(calls_);
    }
    ++calls_;
    return inner_(ndk, nkw, nk, psi);
  }

 private:
  void record_priors(int row) const {
    const Index rows = record_->trace_rows;
    double* t = record_->trace;
    t[5 * rows + row] = priors_.beta();
    const double* alpha = priors_.alpha();
    for (int k = 0; k < priors_.n_topics(); ++k) {
      t[(6 + k) * rows + row] = alpha[k];
    }
  }

  Inner inner_;
  const GeneralPriors& priors_;
  TrainingRecord* record_;
  int calls_ = 0;
};

// What a dense training sweep works with: its scratch, the time factors
// and the training model of the call's prior form, which reads them from
// the scratch.
template <typename Form>
struct DenseSweep {
  Scratch scratch;
  TimeFactorCache factors;
  typename Form::Model model;

  DenseSweep(const TrainingState& st, const GeneralPriors& priors,
             Index owned)
      : scratch(priors.n_topics()),
        factors(priors.n_topics()),
        model(Form::model(priors, st.ndk, st.nkw, st.nk,
                          scratch.time_factors())) {
    model.bounded = priors.vouch(owned);
    factors.use_table(st.time_table());
  }
};

// The learning of the priors between a chain's sweeps, as `schedule` says,
// counting the sweeps globally from cs.sweep_offset. Its scratch is
// allocated only when the schedule learns something.
template <typename Math>
class PriorSteps {
 public:
  PriorSteps(const Math& math, const Corpus& c, const TrainingSettings& cs,
             Index owned, GeneralPriors& priors, const LearnSchedule& schedule)
      : priors_(priors), schedule_(schedule), owned_(owned),
        sweep_(cs.sweep_offset) {
    if (schedule.learns()) {
      learner_.reset(new PriorLearner<Math>(math, c, cs.n_topics,
                                            cs.vocab_size, owned));
    }
  }

  // After every sweep: the priors move when the schedule names it (the
  // Beta refit that follows does not read them); true when they moved.
  // Only the model's bound is renewed, as it reads them through pointers.
  template <typename Model>
  bool after_sweep(const TrainingState& st, Model& model) {
    if (!schedule_.due(++sweep_)) return false;
    learner_->update(schedule_, st.ndk, st.nkw, st.nk, priors_);
    model.bounded = priors_.vouch(owned_);
    return true;
  }

 private:
  std::unique_ptr<PriorLearner<Math>> learner_;
  GeneralPriors& priors_;
  const LearnSchedule& schedule_;
  Index owned_;
  int sweep_;
};

// What a training chain works with in its priors' form: the dense sweep,
// the learning of the priors and the likelihood of its trace (null without
// a record).
template <typename Form, typename Env>
struct ChainParts {
  using Math = decltype(Env::math);
  using LogLikOf = TraceLogLik<decltype(Form::loglik(
      std::declval<const Math&>(), std::declval<const Corpus&>(),
      std::declval<const GeneralPriors&>(), Index{}))>;

  DenseSweep<Form> dense;
  PriorSteps<Math> learning;
  std::unique_ptr<LogLikOf> loglik;

  ChainParts(Env& env, const Corpus& c, const TrainingState& st,
             const TrainingSettings& cs, TrainingRecord* record,
             GeneralPriors& priors, const LearnSchedule& schedule,
             Index owned)
      : dense(st, priors, owned),
        learning(env.math, c, cs, owned, priors, schedule) {
    if (record != nullptr) {
      loglik.reset(new LogLikOf(Form::loglik(env.math, c, priors, owned),
                                priors, record));
    }
  }
};

// run(parts) with the chain's parts in the form with_prior_form() chooses:
// the one place a training call's form is decided, for either sampler.
template <typename Env, typename Run>
void with_chain_parts(Env& env, const Corpus& c, const TrainingState& st,
                      const TrainingSettings& cs, TrainingRecord* record,
                      GeneralPriors& priors, const LearnSchedule& schedule,
                      Run&& run) {
  with_prior_form(priors, schedule, [&](auto form) {
    ChainParts<decltype(form), Env> parts(env, c, st, cs, record, priors,
                                          schedule, owned_tokens(c));
    run(parts);
  });
}

}  // namespace training

// The chain's start: a uniformly drawn topic for every owned token when
// cs.random_start (otherwise z holds the state to continue from), then the
// counts from z. The tables must hold zero counts. With `word_topics` (one
// entry per word: 0, or a topic 1..K), a random start puts every token of
// a word with a topic there instead, after its draw, so that the draws are
// those of any start (keyword-seeded topics start with their keywords).
template <typename Env>
void start_training(Env& env, const Corpus& c, const TrainingState& st,
                    const TrainingSettings& cs, const int* word_topics) {
  if (cs.random_start) {
    draw_initial_topics(env.rng, c, cs.n_topics, st.z);
    if (word_topics != nullptr) {
      for (Index d = 0; d < c.n_docs; ++d) {
        for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
          const int t = word_topics[c.words[i]];
          if (t > 0) st.z[i] = t - 1;
        }
      }
    }
  }
  const SymmetricForm::Model counts{st.ndk, st.nkw,           st.nk,
                                    nullptr, SharedAlpha{0.0}, SharedBeta{},
                                    cs.n_topics};
  count_topics(counts, c, st.z);
}

// The chain's sweeps, for any training sampler: sweep_once() resamples
// every token once; after it come the Beta refit (with st.share, the share
// model's instead), the running mean of the
// counts (with st.nkw_mean), the interrupt check, the progress line and,
// with `record`, a trace row every cs.trace_every sweeps and the final
// log-likelihood, evaluated by `loglik` (null without a record: a
// JointLogLik, or any type with its prepare() and operator()).
// Everything the chain allocates is allocated before the guard.
template <typename Env, typename LogLikT, typename SweepOnce>
void run_chain(Env& env, const Corpus& c, const TrainingState& st,
               const TrainingSettings& cs, TrainingRecord* record,
               LogLikT* loglik, SweepOnce&& sweep_once) {
  const int K = cs.n_topics;
  std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
  env.guard.run([&] {
    if (loglik != nullptr) loglik->prepare();
    const auto evaluate = [&] {
      LogLik ll = (*loglik)(st.ndk, st.nkw, st.nk, st.psi);
      if (st.share != nullptr) {
        ll.time = st.share->loglik(st.ndk);
        ll.total = (ll.words + ll.topics) + ll.time;
      }
      return ll;
    };
    int row = 0;
    bool final_known = false;
    if (record != nullptr && cs.trace_every > 0 && cs.random_start) {
      training::record_row(*record, row++, 0, evaluate());
    }
    for (int i = 1; i <= cs.n_iter; ++i) {
      sweep_once();
      const int s = cs.sweep_offset + i;
      if (st.share == nullptr) {
        estimate_psi(st.ndk, K, c.n_docs, c.times, st.psi, K, psi_sums);
      } else {
        st.share->refit(st.ndk, s);
      }
      if (st.nkw_mean != nullptr) {
        update_count_mean(st.nkw_mean, st.nkw,
                          static_cast<Index>(K) * cs.vocab_size, s);
      }
      env.interrupts.check();
      if (cs.verbose && (s % 50 == 0 || s == cs.sweep_total)) {
        env.progress.report(s, cs.sweep_total);
      }
      if (record != nullptr && cs.trace_every > 0 &&
          s % cs.trace_every == 0) {
        record->final = evaluate();
        final_known = i == cs.n_iter;
        training::record_row(*record, row++, s, record->final);
      }
    }
    if (record != nullptr && !final_known) record->final = evaluate();
    // The share model's chain reads no Beta: psi is the Beta of the final
    // assignments alone, from the flat start, so that it depends on the
    // state and not on where the chain was broken.
    if (st.share != nullptr && cs.n_iter > 0) {
      std::fill(st.psi, st.psi + 2 * static_cast<Index>(K), 1.0);
      estimate_psi(st.ndk, K, c.n_docs, c.times, st.psi, K, psi_sums);
    }
  });
}

// Collapsed Gibbs training on the caller's tables under `priors`, learned
// as `schedule` says: the start, then cs.n_iter sweeps of the training
// model on cs.path in the priors' form (with_prior_form()); with `record`,
// also the trace and the final log-likelihood. `priors` holds the priors
// after the last sweep; `word_topics` (null for none) as in
// start_training(). `env` is the call's Policies.
template <typename Env>
void train(Env& env, const Corpus& c, const TrainingState& st,
           const TrainingSettings& cs, TrainingRecord* record,
           GeneralPriors& priors, const LearnSchedule& schedule,
           const int* word_topics) {
  const int K = cs.n_topics;
  start_training(env, c, st, cs, word_topics);
  training::with_chain_parts(
      env, c, st, cs, record, priors, schedule, [&](auto& parts) {
        on_path(cs.path, [&](auto kernel) {
          using Kernel = decltype(kernel);
          run_chain(env, c, st, cs, record, parts.loglik.get(), [&] {
            parts.dense.factors.reset(st.psi, K);
            sweep<Kernel>(parts.dense.model, c, st.z, parts.dense.factors,
                          parts.dense.scratch, cs.path.sums, env);
            parts.learning.after_sweep(st, parts.dense.model);
          });
        });
      });
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TRAINING_H
