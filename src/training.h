// The training chain, shared by qm_gibbs_cpp and qm_train_cpp: sweeps over
// the corpus, each followed by the Beta refit, the interrupt check, the
// progress line and, when asked, a trace row of the joint log-likelihood.
#ifndef QUILLMERE_TRAINING_H
#define QUILLMERE_TRAINING_H

#include <Rcpp.h>

#include <string>

#include "loglik.h"
#include "sweep.h"
#include "sweep_sparse.h"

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

// The same chain on the sparse sampler, whose structures the caller has
// allocated and built from the starting counts; the sweeps it leaves to the
// dense kernel run on `path`. `sparse_always`: never (for tests).
void run_training_sparse(Path path, const Corpus& c, TrainingState& st,
                         const ChainSettings& cs, R_xlen_t owned,
                         ChainRecord* record, sparse::Sampler& sampler,
                         bool sparse_always);

// One sparse sweep: each document that owns tokens gets its time factors
// (into tf, K values), then its tokens are resampled in order. Factors
// outside [0, 1] (a NaN) cannot arise from checked input; they stop the
// chain with an error rather than bias its draws.
template <typename Uniform>
void sparse_sweep(const Corpus& c, const sparse::Counts& n,
                  const sparse::Priors& p, TimeFactorCache& factors,
                  double* tf, int K, int* z, sparse::Sampler& sampler,
                  Uniform& uniform) {
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    const int begin = c.offsets[d];
    const int end = c.offsets[d + 1];
    if (end <= begin) continue;
    factors.fill(c.times[d], c.weights[d], false, tf);
    if (any_nan(tf, K)) {
      Rcpp::stop("the time factors of document " + std::to_string(d + 1) +
                 " are not numbers; the sparse sampler needs finite time "
                 "stamps, weights and Beta shapes");
    }
    sampler.resample_document(n, p, d, tf, c.words, begin, end, end, z,
                              uniform);
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_TRAINING_H
