// The training chain, shared by qm_gibbs_cpp and qm_train_cpp: sweeps over
// the corpus, each followed by the Beta refit, the interrupt check, the
// progress line and, when asked, a trace row of the joint log-likelihood.
#ifndef QUILLMERE_TRAINING_H
#define QUILLMERE_TRAINING_H

#include <Rcpp.h>

#include "loglik.h"
#include "priors.h"
#include "sweep.h"

namespace quillmere {

// The chain's state: every object is returned to R as it stands.
struct TrainingState {
  Rcpp::IntegerVector z;
  Rcpp::IntegerVector nk;
  Rcpp::IntegerMatrix ndk;
  Rcpp::IntegerMatrix nkw;
  Rcpp::NumericMatrix psi;
};

struct ChainSettings {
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
};

// What the training routine records beside the state; null for
// qm_gibbs_cpp.
struct ChainRecord {
  bool random_start;
  Rcpp::NumericMatrix trace;  // rows from trace_rows(), columns as loglik
  LogLik final;
};

// The state's zero tables (z, counts, psi all 1), as qm_gibbs_cpp starts.
TrainingState empty_training_state(R_xlen_t n_tokens, int n_topics,
                                   R_xlen_t n_docs, int vocab_size);

// Counts rebuilt from z.
void count_training_topics(const Corpus& c, TrainingState& st);

// Number of trace rows a call records.
int trace_rows(const ChainSettings& cs, bool random_start);

// Runs the chain's sweeps on `path`; with `record`, also the trace and the
// final log-likelihood. `owned` is the number of tokens the documents own.
void run_training(Path path, const Corpus& c, TrainingState& st,
                  const ChainSettings& cs, R_xlen_t owned,
                  ChainRecord* record);

// The same chain under general priors, learned as `schedule` says; the
// trace then has 6 + K columns (the four terms, beta, the alpha_k) and
// `priors` holds the priors after the last sweep.
void run_training(Path path, const Corpus& c, TrainingState& st,
                  const ChainSettings& cs, R_xlen_t owned,
                  ChainRecord* record, GeneralPriors& priors,
                  const LearnSchedule& schedule);

}  // namespace quillmere

#endif  // QUILLMERE_TRAINING_H
