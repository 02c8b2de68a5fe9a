#include "training.h"

#include <memory>
#include <vector>

#include "beta_fit.h"
#include "r_support.h"

namespace quillmere {

namespace {

TrainingModel training_model(TrainingState& st, const ChainSettings& cs,
                             const double* tf) {
  const double v_beta = static_cast<double>(cs.vocab_size) * cs.beta;
  return TrainingModel{st.ndk.begin(), st.nkw.begin(), st.nk.begin(), tf,
                       cs.alpha,       cs.beta,        v_beta,        cs.n_topics};
}

void report_progress(bool verbose, int sweep, int sweep_total) {
  if (verbose && (sweep % 50 == 0 || sweep == sweep_total)) {
    Rcpp::Rcout << "iteration " << sweep << " / " << sweep_total << "\n";
  }
}

// Writes one trace row: the global sweep, then the four terms.
void record_row(Rcpp::NumericMatrix& trace, int row, int sweep,
                const LogLik& ll) {
  const R_xlen_t rows = trace.nrow();
  double* t = trace.begin();
  t[row] = static_cast<double>(sweep);
  t[rows + row] = ll.words;
  t[2 * rows + row] = ll.topics;
  t[3 * rows + row] = ll.time;
  t[4 * rows + row] = ll.total;
}

// The scalar priors of qm_gibbs_cpp and qm_train_cpp: fixed, the trace
// row holds the four terms alone.
class ScalarPriors {
 public:
  using Model = TrainingModel;
  explicit ScalarPriors(const ChainSettings& cs) : cs_(cs) {}

  Model model(TrainingState& st, const double* tf, R_xlen_t owned) const {
    Model m = training_model(st, cs_, tf);
    m.bounded = m.vouch(owned);
    return m;
  }
  // Calls R's lgamma: inside run_guarded.
  void start(const Corpus& c, R_xlen_t owned) {
    loglik_.reset(new JointLogLik(c, cs_.n_topics, cs_.vocab_size, cs_.alpha,
                                  cs_.beta, owned));
  }
  LogLik evaluate(const TrainingState& st) {
    return (*loglik_)(st.ndk.begin(), st.nkw.begin(), st.nk.begin(),
                      st.psi.begin());
  }
  void after_sweep(int, TrainingState&, Model&, R_xlen_t) {}
  void record_priors(Rcpp::NumericMatrix&, int) const {}

 private:
  const ChainSettings& cs_;
  std::unique_ptr<JointLogLik> loglik_;
};

// General priors, learned between sweeps when the schedule says so; the
// trace row goes on with beta and the K alpha_k.
class LearnedPriors {
 public:
  using Model = GeneralTrainingModel;
  LearnedPriors(GeneralPriors& priors, const LearnSchedule& schedule,
                const Corpus& c, R_xlen_t owned)
      : priors_(priors), schedule_(schedule),
        learner_(c, priors.n_topics(), priors.vocab_size(), owned) {}

  Model model(TrainingState& st, const double* tf, R_xlen_t owned) const {
    Model m{st.ndk.begin(),   st.nkw.begin(),       st.nk.begin(),
            tf,               priors_.alpha(),      priors_.columns(),
            priors_.beta_index(), priors_.beta_sum(), priors_.n_topics()};
    m.bounded = priors_.vouch(m, owned);
    return m;
  }
  void start(const Corpus& c, R_xlen_t owned) {
    loglik_.reset(new GeneralLogLik(c, priors_.n_topics(),
                                    priors_.vocab_size(), owned));
  }
  LogLik evaluate(const TrainingState& st) {
    return (*loglik_)(st.ndk.begin(), st.nkw.begin(), st.nk.begin(),
                      st.psi.begin(), priors_);
  }
  // The model reads the priors through pointers; only its bound moves.
  void after_sweep(int sweep, TrainingState& st, Model& m, R_xlen_t owned) {
    if (!schedule_.due(sweep)) return;
    learner_.update(schedule_, st.ndk.begin(), st.nkw.begin(), st.nk.begin(),
                    priors_);
    m.bounded = priors_.vouch(m, owned);
  }
  void record_priors(Rcpp::NumericMatrix& trace, int row) const {
    const R_xlen_t rows = trace.nrow();
    double* t = trace.begin();
    t[5 * rows + row] = priors_.beta();
    const double* alpha = priors_.alpha();
    for (int k = 0; k < priors_.n_topics(); ++k) {
      t[(6 + k) * rows + row] = alpha[k];
    }
  }

 private:
  GeneralPriors& priors_;
  LearnSchedule schedule_;
  PriorLearner learner_;
  std::unique_ptr<GeneralLogLik> loglik_;
};

template <typename Kernel, typename Priors>
void run_chain(const Corpus& c, TrainingState& st, const ChainSettings& cs,
               R_xlen_t owned, ChainRecord* record, Priors& priors) {
  const int K = cs.n_topics;
  Scratch scratch(K);
  TimeFactorCache factors(K);
  std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
  typename Priors::Model model =
      priors.model(st, scratch.time_factors(), owned);
  int* z = st.z.begin();
  double* psi = st.psi.begin();

  run_guarded([&] {
    // The likelihood's tables are built only when something is recorded.
    if (record != nullptr) priors.start(c, owned);
    const auto write_row = [&](int row, int s) {
      record_row(record->trace, row, s, record->final);
      priors.record_priors(record->trace, row);
    };
    int row = 0;
    bool final_known = false;
    if (record != nullptr && cs.trace_every > 0 && record->random_start) {
      record->final = priors.evaluate(st);
      write_row(row++, 0);
    }
    for (int i = 1; i <= cs.n_iter; ++i) {
      factors.reset(psi, K);
      sweep<Kernel>(model, c, z, factors, scratch);
      estimate_psi(st.ndk.begin(), K, c.n_docs, c.times, psi, K, psi_sums);
      const int s = cs.sweep_offset + i;
      priors.after_sweep(s, st, model, owned);
      Rcpp::checkUserInterrupt();
      report_progress(cs.verbose, s, cs.sweep_total);
      if (record != nullptr && cs.trace_every > 0 &&
          s % cs.trace_every == 0) {
        record->final = priors.evaluate(st);
        final_known = i == cs.n_iter;
        write_row(row++, s);
      }
    }
    if (record != nullptr && !final_known) record->final = priors.evaluate(st);
  });
}

template <typename Priors>
void run_on_path(Path path, const Corpus& c, TrainingState& st,
                 const ChainSettings& cs, R_xlen_t owned, ChainRecord* record,
                 Priors& priors) {
  if (path == Path::avx2) {
    run_chain<Avx2Kernel>(c, st, cs, owned, record, priors);
  } else {
    run_chain<PortableKernel>(c, st, cs, owned, record, priors);
  }
}

}  // namespace

TrainingState empty_training_state(R_xlen_t n_tokens, int n_topics,
                                   R_xlen_t n_docs, int vocab_size) {
  TrainingState st;
  st.z = zero_counts(n_tokens);
  st.nk = zero_counts(n_topics);
  st.ndk = zero_count_matrix(n_topics, static_cast<int>(n_docs));
  st.nkw = zero_count_matrix(n_topics, vocab_size);
  st.psi = filled_matrix(n_topics, 2, 1.0);
  return st;
}

void count_training_topics(const Corpus& c, TrainingState& st) {
  const TrainingModel model{st.ndk.begin(), st.nkw.begin(), st.nk.begin(),
                            nullptr, 0.0, 0.0, 0.0, st.ndk.nrow()};
  count_topics(model, c, st.z.begin());
}

int trace_rows(const ChainSettings& cs, bool random_start) {
  if (cs.trace_every <= 0) return 0;
  const long long first = cs.sweep_offset;
  const long long last = first + (cs.n_iter > 0 ? cs.n_iter : 0);
  const long long every = cs.trace_every;
  return static_cast<int>(last / every - first / every) +
         (random_start ? 1 : 0);
}

void run_training(Path path, const Corpus& c, TrainingState& st,
                  const ChainSettings& cs, R_xlen_t owned,
                  ChainRecord* record) {
  ScalarPriors priors(cs);
  run_on_path(path, c, st, cs, owned, record, priors);
}

void run_training(Path path, const Corpus& c, TrainingState& st,
                  const ChainSettings& cs, R_xlen_t owned,
                  ChainRecord* record, GeneralPriors& priors,
                  const LearnSchedule& schedule) {
  LearnedPriors learned(priors, schedule, c, owned);
  run_on_path(path, c, st, cs, owned, record, learned);
}

}  // namespace quillmere
