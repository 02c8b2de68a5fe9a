// The two base routines, training and fold-in from the random start under
// one alpha and one beta, with their arguments by position; and the sweep
// path a call would take. This file sorts first among the sources, so that
// these are the first rows of the routine table RcppExports.cpp registers.
//
// Where the rest of src/ lives, stage by stage:
//   training.cpp      the training entry: a chain from the random start or a
//                     state, any priors, either sampler, with its trace
//   foldin.cpp        the fold-in entry: new documents against fixed topics
//   layout.cpp        the token layout of a sparse count matrix
//   proportions.*     a model's topic proportions from its counts
//   testing.cpp       hooks the tests read the sampler's bookkeeping through
//   calls.*           every call's arguments, read and checked in one place
//   checks.*          the checks of single arguments
//   sparse_checks.*   the checks of a sparse count matrix's slots
//   r_policies.h      the core's policies on R's terms
//   r_support.*       allocation and the guarded run, on R's terms
// The core (inst/include/quillmere/, plain C++ without R) is mapped in
// ARCHITECTURE.md.
#include <Rcpp.h>

#include <string>

#include "calls.h"
#include "quillmere/foldin.h"
#include "quillmere/sweep_path.h"
#include "quillmere/training.h"
#include "r_policies.h"
#include "r_support.h"

namespace qm = quillmere;

// The samplers take their vectors by value, as handles that share R's data
// (copying one copies no data).
// NOLINTBEGIN(performance-unnecessary-value-param)

Rcpp::List qm_gibbs_cpp(Rcpp::IntegerVector words,
                        Rcpp::IntegerVector doc_offsets,
                        Rcpp::NumericVector doc_times,
                        Rcpp::NumericVector doc_time_weights, int n_topics,
                        int vocab_size, double alpha, double beta, int n_iter,
                        bool verbose) {
  const qm::CorpusInput in{words, doc_offsets, doc_times, doc_time_weights};
  qm::check_training_corpus(in, n_topics, vocab_size);
  const qm::Corpus c = in.view();
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, n_topics, vocab_size);
  const qm::TrainingSettings cs{n_topics, vocab_size, n_iter, verbose,
                                0,        n_iter,     0,      true,
                                qm::choose_path()};
  qm::GeneralPriors priors(n_topics, vocab_size, alpha, beta);
  qm::RPolicies env{};
  qm::train(env, c, t.state(), cs, nullptr, priors, qm::no_learning(),
            nullptr);
  return Rcpp::List::create(
      Rcpp::Named("ndk") = t.ndk, Rcpp::Named("nkw") = t.nkw,
      Rcpp::Named("nk") = t.nk, Rcpp::Named("psi") = t.psi);
}

Rcpp::IntegerMatrix qm_foldin_cpp(Rcpp::IntegerVector words,
                                  Rcpp::IntegerVector doc_offsets,
                                  Rcpp::NumericVector doc_times,
                                  Rcpp::NumericVector doc_time_weights,
                                  Rcpp::NumericMatrix phi,
                                  Rcpp::NumericMatrix psi, double alpha,
                                  int n_iter) {
  const qm::CorpusInput in{words, doc_offsets, doc_times, doc_time_weights};
  qm::check_foldin_corpus(in, phi, psi);
  const qm::Corpus c = in.view();
  const qm::FixedModel fixed{phi.begin(), phi.nrow(), phi.ncol(),
                             psi.begin(), psi.nrow()};
  qm::FoldinTables<qm::RStorage> t =
      qm::foldin_tables(qm::RStorage{}, c, fixed.n_topics, false);
  const qm::FoldinSettings fs{alpha, n_iter, 0, 1, qm::choose_path()};
  qm::RPolicies env{};
  qm::fold_in(env, c, fixed, t.state(false), fs);
  return Rcpp::IntegerMatrix(t.ndk);
}

// NOLINTEND(performance-unnecessary-value-param)

// The routines R calls: each argument converted in order, as the generated
// wrapper would, but by calls.h, which refuses with an R error what Rcpp's
// debug build would abort on; then the sampler above.
// [[Rcpp::export]]
Rcpp::List qm_gibbs_cpp(SEXP words, SEXP doc_offsets, SEXP doc_times,
                        SEXP doc_time_weights, SEXP n_topics, SEXP vocab_size,
                        SEXP alpha, SEXP beta, SEXP n_iter, SEXP verbose) {
  Rcpp::IntegerVector w = qm::integer_argument(words);
  Rcpp::IntegerVector o = qm::integer_argument(doc_offsets);
  Rcpp::NumericVector t = qm::double_argument(doc_times);
  Rcpp::NumericVector tw = qm::double_argument(doc_time_weights);
  const int k = qm::int_argument(n_topics);
  const int v = qm::int_argument(vocab_size);
  const double a = qm::double_scalar_argument(alpha);
  const double b = qm::double_scalar_argument(beta);
  const int n = qm::int_argument(n_iter);
  const bool talk = qm::bool_argument(verbose);
  return qm_gibbs_cpp(w, o, t, tw, k, v, a, b, n, talk);
}

// [[Rcpp::export]]
Rcpp::IntegerMatrix qm_foldin_cpp(SEXP words, SEXP doc_offsets,
                                  SEXP doc_times, SEXP doc_time_weights,
                                  SEXP phi, SEXP psi, SEXP alpha,
                                  SEXP n_iter) {
  Rcpp::IntegerVector w = qm::integer_argument(words);
  Rcpp::IntegerVector o = qm::integer_argument(doc_offsets);
  Rcpp::NumericVector t = qm::double_argument(doc_times);
  Rcpp::NumericVector tw = qm::double_argument(doc_time_weights);
  Rcpp::NumericMatrix topics = qm::double_matrix_argument(phi);
  Rcpp::NumericMatrix shapes = qm::double_matrix_argument(psi);
  const double a = qm::double_scalar_argument(alpha);
  const int n = qm::int_argument(n_iter);
  return qm_foldin_cpp(w, o, t, tw, topics, shapes, a, n);
}

// The sweep path a call made now would take: "avx2" or "portable".
// [[Rcpp::export]]
std::string qm_native_path_cpp() {
  return qm::path_name(qm::choose_path().lanes);
}
