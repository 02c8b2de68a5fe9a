/*
 * Runs a chain of sweeps over token assignments and count tables that are updated in place. The
 * run functions pick a kernel type from the path, then hand a one-sweep lambda to a shared loop,
 * which refits psi and records the likelihood after each sweep as asked. The count tables, z and
 * psi are reached through raw pointers into the state, so its vectors must not be replaced while a
 * chain runs. The caller sizes the trace beforehand with the row formula kept here, which has to
 * agree with the loop's own test.
 */
#include "training.h"

#include <memory>
#include <vector>

#include "beta_fit.h"
#include "r_support.h"

namespace quillmere {

namespace {

TrainingModel training_model(TrainingState& st, const ChainSettings& cs,
                             const double* tf) {
  // Multiplied as double, so a large vocabulary cannot overflow int.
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
  // The matrix is column-major and the offsets are formed in R_xlen_t, so 4 * rows cannot overflow
  // int. With 10 rows, row 2 puts its time term at index 32.
  const R_xlen_t rows = trace.nrow();
  double* t = trace.begin();
  t[row] = static_cast<double>(sweep);
  t[rows + row] = ll.words;
  t[2 * rows + row] = ll.topics;
  t[3 * rows + row] = ll.time;
  t[4 * rows + row] = ll.total;
}

// The chain's sweeps, each followed by the Beta refit, the interrupt check,
// the progress line and the trace row; sweep_once(factors) runs one sweep
// with the factors reset to the current psi.
template <typename SweepOnce>
void run_sweeps(const Corpus& c, TrainingState& st, const ChainSettings& cs,
                R_xlen_t owned, ChainRecord* record, SweepOnce&& sweep_once) {
  const int K = cs.n_topics;
  TimeFactorCache factors(K);
  std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
  double* psi = st.psi.begin();

  run_guarded([&] {
    // The likelihood's tables are built only when something is recorded.
    std::unique_ptr<JointLogLik> loglik;
    if (record != nullptr) {
      loglik.reset(
          new JointLogLik(c, K, cs.vocab_size, cs.alpha, cs.beta, owned));
    }
    const auto evaluate = [&] {
      return (*loglik)(st.ndk.begin(), st.nkw.begin(), st.nk.begin(), psi);
    };
    int row = 0;
    bool final_known = false;
    // A random start gets a row numbered 0, taken before any sweep has moved the counts.
    if (record != nullptr && cs.trace_every > 0 && record->random_start) {
      record_row(record->trace, row++, 0, evaluate());
    }
    for (int i = 1; i <= cs.n_iter; ++i) {
      // estimate_psi() rewrites psi in place, so the pointer stays the same while the values
      // change; without this reset the next sweep would use terms of the old shapes.
      factors.reset(psi, K);
      sweep_once(factors);
      estimate_psi(st.ndk.begin(), K, c.n_docs, c.times, psi, K, psi_sums);
      Rcpp::checkUserInterrupt();
      // Trace and progress go by the global number, so a chain run in pieces records the same
      // sweeps as one run whole.
      const int s = cs.sweep_offset + i;
      report_progress(cs.verbose, s, cs.sweep_total);
      if (record != nullptr && cs.trace_every > 0 &&
          s % cs.trace_every == 0) {
        record->final = evaluate();
        // True only when the last sweep was itself traced. From offset 0 with 10 sweeps, tracing
        // every 5 ends on sweep 10 and saves an evaluation; every 4 stops at 8, so the final value
        // is worked out after the loop.
        final_known = i == cs.n_iter;
        record_row(record->trace, row++, s, record->final);
      }
    }
    // Also covers a call with no sweeps or no trace: the final value then comes from the state as
    // it stands.
    if (record != nullptr && !final_known) record->final = evaluate();
  });
}

template <typename Kernel>
void run_chain(const Corpus& c, TrainingState& st, const ChainSettings& cs,
               R_xlen_t owned, ChainRecord* record) {
  Scratch scratch(cs.n_topics);
  // The model reads its time factors from the scratch buffer, so scratch has to outlive it.
  TrainingModel model = training_model(st, cs, scratch.time_factors());
  model.bounded = model.vouch(owned);
  int* z = st.z.begin();
  run_sweeps(c, st, cs, owned, record, [&](TimeFactorCache& factors) {
    sweep<Kernel>(model, c, z, factors, scratch);
  });
}

// The sparse sampler's chain. A sweep runs on the dense kernel while the
// sampler says that pays (sparse::Sampler::prefers_dense(), decided from the
// state alone, so a chain in pieces makes the same choices), and the
// sampler's lists are then rebuilt from the counts.
template <typename Kernel>
void run_sparse_chain(const Corpus& c, TrainingState& st,
                      const ChainSettings& cs, R_xlen_t owned,
                      ChainRecord* record, sparse::Sampler& sampler,
                      bool sparse_always) {
  const int K = cs.n_topics;
  Scratch scratch(K);
  TrainingModel model = training_model(st, cs, scratch.time_factors());
  model.bounded = model.vouch(owned);
  const sparse::Counts n{st.ndk.begin(), st.nkw.begin(), st.nk.begin()};
  const sparse::Priors p{cs.alpha, cs.beta,
                         static_cast<double>(cs.vocab_size) * cs.beta};
  int* z = st.z.begin();
  auto uniform = [] { return unif_rand(); };
  run_sweeps(c, st, cs, owned, record, [&](TimeFactorCache& factors) {
    if (!sparse_always && sampler.prefers_dense()) {
      sweep<Kernel>(model, c, z, factors, scratch);
      // The dense sweep changed the counts without the sampler, whose lists would otherwise
      // describe the old assignments.
      sampler.build(n, p, cs.vocab_size);
    } else {
      sparse_sweep(c, n, p, factors, scratch.time_factors(), K, z, sampler,
                   uniform);
      // Done before the lambda returns, because the likelihood reads word counts from the state's
      // table, not from the sampler.
      sampler.write_word_counts(n);
    }
  });
}

}  // namespace

TrainingState empty_training_state(R_xlen_t n_tokens, int n_topics,
                                   R_xlen_t n_docs, int vocab_size) {
  TrainingState st;
  st.z = zero_counts(n_tokens);
  st.nk = zero_counts(n_topics);
  st.ndk = zero_count_matrix(n_topics, static_cast<int>(n_docs));
  st.nkw = zero_count_matrix(n_topics, vocab_size);
  // Shapes of 1 make each Beta density flat, so for stamps strictly between 0 and 1 the first
  // sweep's time factors are all 1.
  st.psi = filled_matrix(n_topics, 2, 1.0);
  return st;
}

void count_training_topics(const Corpus& c, TrainingState& st) {
  // Only the table pointers and the topic count are real here; with null factors and zero priors
  // this model is fit for counting, not for forming weights.
  const TrainingModel model{st.ndk.begin(), st.nkw.begin(), st.nk.begin(),
                            nullptr, 0.0, 0.0, 0.0, st.ndk.nrow()};
  count_topics(model, c, st.z.begin());
}

int trace_rows(const ChainSettings& cs, bool random_start) {
  if (cs.trace_every <= 0) return 0;
  const long long first = cs.sweep_offset;
  const long long last = first + (cs.n_iter > 0 ? cs.n_iter : 0);
  const long long every = cs.trace_every;
  // Counts the multiples of trace_every in (first, last]: offset 10 with 10 sweeps, every 4, gives
  // 20/4 - 10/4 = 5 - 2 = 3 rows, for sweeps 12, 16 and 20. record_row() does not check bounds, so
  // this must match the loop in run_sweeps().
  return static_cast<int>(last / every - first / every) +
         (random_start ? 1 : 0);
}

void run_training(Path path, const Corpus& c, TrainingState& st,
                  const ChainSettings& cs, R_xlen_t owned,
                  ChainRecord* record) {
  // Any path other than avx2 runs the portable kernel.
  if (path == Path::avx2) {
    run_chain<Avx2Kernel>(c, st, cs, owned, record);
  } else {
    run_chain<PortableKernel>(c, st, cs, owned, record);
  }
}

void run_training_sparse(Path path, const Corpus& c, TrainingState& st,
                         const ChainSettings& cs, R_xlen_t owned,
                         ChainRecord* record, sparse::Sampler& sampler,
                         bool sparse_always) {
  if (path == Path::avx2) {
    run_sparse_chain<Avx2Kernel>(c, st, cs, owned, record, sampler,
                                 sparse_always);
  } else {
    run_sparse_chain<PortableKernel>(c, st, cs, owned, record, sampler,
                                     sparse_always);
  }
}

}  // namespace quillmere
