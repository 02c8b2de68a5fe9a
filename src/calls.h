// What R hands the routines, read and checked here only. The two base
// routines take positional arguments; the training and fold-in entries take
// four named lists each (corpus, state or topics, priors, settings), read
// into one struct per entry. Every check is made before anything is
// allocated or drawn.
#ifndef QUILLMERE_CALLS_H
#define QUILLMERE_CALLS_H

#include <Rcpp.h>

#include "quillmere/types.h"

namespace quillmere {

// A positional argument converted as Rcpp converts it (R's coercion between
// vector types; a scalar must have length 1), with what Rcpp refuses refused
// here first, under Rcpp's own message. Rcpp refuses by throwing only when
// built with NDEBUG; without it (the debug builds of pkgload and devtools)
// it aborts R instead. The routines therefore take SEXP arguments and
// convert them with these.
Rcpp::IntegerVector integer_argument(SEXP x);
Rcpp::NumericVector double_argument(SEXP x);
Rcpp::NumericMatrix double_matrix_argument(SEXP x);
int int_argument(SEXP x);
double double_scalar_argument(SEXP x);
bool bool_argument(SEXP x);

// The token layout of the documents: term index per token, each document's
// token range, its time stamp on (0, 1) (NA: undated) and its per-token time
// weight.
struct CorpusInput {
  Rcpp::IntegerVector words;
  Rcpp::IntegerVector offsets;
  Rcpp::NumericVector times;
  Rcpp::NumericVector weights;

  Corpus view() const {
    return Corpus{words.begin(), offsets.begin(), times.begin(),
                  weights.begin(), times.size(),  words.size()};
  }
};

// The checks of a training call's corpus and sizes; returns the number of
// tokens the documents own.
R_xlen_t check_training_corpus(const CorpusInput& c, int n_topics,
                               int vocab_size);

// The checks of a fold-in call's corpus against the topics phi (K x V) and
// psi (at least K x 2); returns the number of tokens the documents own.
R_xlen_t check_foldin_corpus(const CorpusInput& c,
                             const Rcpp::NumericMatrix& phi,
                             const Rcpp::NumericMatrix& psi);

// A training entry's call. An empty z and psi mean the random start; an
// empty nkw_mean that no running mean is kept. beta_index, learn and
// word_topics default to no boost, nothing learned and no seeding.
struct TrainingInput {
  CorpusInput corpus;
  R_xlen_t owned = 0;
  int n_topics = 0;
  int vocab_size = 0;
  int n_iter = 0;
  bool verbose = false;
  int trace_every = 0;
  int sweep_offset = 0;
  int sweep_total = 0;
  bool sparse = false;
  int threads = 1;
  bool random_start = true;
  bool keep_mean = false;
  Rcpp::IntegerVector z;
  Rcpp::NumericMatrix psi;
  Rcpp::NumericMatrix nkw_mean;
  Rcpp::NumericVector alpha;
  double beta = 0.0;
  Rcpp::NumericMatrix boost;
  Rcpp::IntegerVector beta_index;
  Rcpp::IntegerVector learn;
  Rcpp::IntegerVector word_topics;
  // settings$time_model "share": corpus$folds (each document's fold of
  // the cross-validation, 0 .. 4) and, to go on from a state,
  // state$share_coef (12 x K) and state$share_lambda (K).
  bool share = false;
  Rcpp::IntegerVector folds;
  Rcpp::NumericMatrix share_coef;
  Rcpp::NumericVector share_lambda;
  // K x D, each document's own alpha_dk (covariates); 0 x 0 for none.
  Rcpp::NumericMatrix doc_alpha;
};

// corpus: words, offsets, times, time_weights, folds (share only). state:
// z, psi (both or neither), nkw_mean, share_coef and share_lambda (with z
// under the share time model, never without). priors: alpha, beta, boost, beta_index, learn,
// word_topics, doc_alpha. settings: n_topics, vocab_size, n_iter, verbose,
// trace_every, sweep_offset, sweep_total, sampler ("dense" or "sparse"),
// threads (default 1: the sequential chain; more on the dense sampler
// only), time_model ("beta", the default, or "share").
TrainingInput read_training(SEXP corpus, SEXP state, SEXP priors,
                            SEXP settings);

// What the sparse sampler needs beyond the dense one's checks, so that
// every time factor lies in [0, 1] and every weight is finite and >= 0:
// the time stamps of documents that own tokens inside (0, 1), their weights
// in [0, 1], positive finite Beta shapes, no boosts and priors the model
// vouches for. read_training() makes it for settings$sampler "sparse".
void check_sparse_training(const TrainingInput& in);

// A fold-in entry's call.
struct FoldinInput {
  CorpusInput corpus;
  R_xlen_t owned = 0;
  Rcpp::NumericMatrix phi;
  Rcpp::NumericMatrix psi;
  // The share model's factor table (K x 256), empty for the Beta.
  Rcpp::NumericMatrix share_table;
  bool share = false;
  Rcpp::NumericVector alpha;
  Rcpp::NumericMatrix doc_alpha;  // as in TrainingInput
  int n_iter = 0;
  int burnin = 0;
  int thin = 1;
};

// corpus as for training (no folds). topics: phi, psi, share_table. priors:
// alpha (one per topic), doc_alpha (K x D, optional).
// settings: n_iter, burnin (default n_iter - 1: the final state alone),
// thin (default 1).
FoldinInput read_foldin(SEXP corpus, SEXP topics, SEXP priors,
                        SEXP settings);

}  // namespace quillmere

#endif  // QUILLMERE_CALLS_H
