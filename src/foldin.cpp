// The fold-in entry: new documents sampled against a model's fixed topics,
// returning the final counts and their mean over the kept sweeps. Its
// arguments are four named lists, read and checked by read_foldin()
// (calls.h) before anything is allocated or drawn.
#include <Rcpp.h>

#include <vector>

#include "calls.h"
#include "checks.h"
#include "quillmere/foldin.h"
#include "quillmere/foldin_parallel.h"
#include "quillmere/sweep_path.h"
#include "r_policies.h"
#include "r_support.h"

namespace qm = quillmere;

namespace {

// The fixed model and the settings of a fold-in call, the same for every
// entry.
qm::FixedModel fixed_model(const qm::FoldinInput& in) {
  return qm::FixedModel{in.phi.begin(), in.phi.nrow(), in.phi.ncol(),
                        in.psi.begin(), in.psi.nrow(),
                        in.share ? in.share_table.begin() : nullptr};
}

qm::FoldinSettings foldin_settings(const qm::FoldinInput& in) {
  qm::FoldinSettings fs{0.0, in.n_iter, in.burnin, in.thin,
                        qm::choose_path()};
  fs.alpha_k = in.alpha.begin();
  if (in.doc_alpha.size() > 0) fs.doc_alpha = in.doc_alpha.begin();
  return fs;
}

}  // namespace

// corpus: list(words, offsets, times, time_weights), times NA where
// undated. topics: list(phi, psi), the model's K x V word distributions and
// its Beta shapes (at least K rows), and under the share time model
// share_table (K x 256), the factors' table the timed documents read
// instead of psi. priors: list(alpha), one per topic, and optionally
// doc_alpha (K x D), each document's own.
// settings: n_iter, burnin (default n_iter - 1: the final state alone) and
// thin (default 1); the kept sweeps are n_iter, n_iter - thin, ... down to
// burnin + 1. The draws are those of qm_foldin_cpp for the same n_iter.
// The result: ndk (the final counts), ndk_mean and n_samples (the number of
// kept sweeps).
// [[Rcpp::export]]
Rcpp::List qm_foldin_chain_cpp(SEXP corpus, SEXP topics, SEXP priors,
                               SEXP settings) {
  const qm::FoldinInput in = qm::read_foldin(corpus, topics, priors, settings);
  const qm::Corpus c = in.corpus.view();
  const qm::FixedModel fixed = fixed_model(in);
  const qm::FoldinSettings fs = foldin_settings(in);
  // Everything is allocated before the first draw, so that a table R cannot
  // allocate leaves the generator where it was.
  qm::FoldinTables<qm::RStorage> t =
      qm::foldin_tables(qm::RStorage{}, c, fixed.n_topics, true);
  Rcpp::IntegerVector n_samples = qm::zero_counts(1);
  n_samples[0] = fs.kept().count();
  Rcpp::List result = qm::named_list({t.ndk, t.mean, n_samples},
                                     {"ndk", "ndk_mean", "n_samples"});
  qm::RPolicies env{};
  qm::fold_in(env, c, fixed, t.state(true), fs);
  return result;
}

// qm_foldin_chain_cpp() for `chains` chains at once on up to `threads`
// threads (foldin_parallel.h): a list of `chains` results, each as
// qm_foldin_chain_cpp() returns it. Any number of threads gives the same
// draws; they are not qm_foldin_chain_cpp()'s.
// [[Rcpp::export]]
Rcpp::List qm_foldin_threads_cpp(SEXP corpus, SEXP topics, SEXP priors,
                                 SEXP settings, SEXP threads, SEXP chains) {
  const qm::FoldinInput in = qm::read_foldin(corpus, topics, priors, settings);
  const int n_threads = qm::int_argument(threads);
  const int n_chains = qm::int_argument(chains);
  if (n_threads == NA_INTEGER || n_threads < 1 || n_threads > 1024) {
    qm::refuse("`threads` must be from 1 to 1024");
  }
  if (n_chains == NA_INTEGER || n_chains < 1 || n_chains > 1024) {
    qm::refuse("`chains` must be from 1 to 1024");
  }
  const qm::Corpus c = in.corpus.view();
  const qm::FixedModel fixed = fixed_model(in);
  const qm::FoldinSettings fs = foldin_settings(in);
  Rcpp::List result(n_chains);
  std::vector<qm::FoldinState> states;
  for (int i = 0; i < n_chains; ++i) {
    qm::FoldinTables<qm::RStorage> t =
        qm::foldin_tables(qm::RStorage{}, c, fixed.n_topics, true);
    Rcpp::IntegerVector n_samples = qm::zero_counts(1);
    n_samples[0] = fs.kept().count();
    states.push_back(t.state(true));
    result[i] = qm::named_list({t.ndk, t.mean, n_samples},
                               {"ndk", "ndk_mean", "n_samples"});
  }
  qm::RPolicies env{};
  qm::fold_in_parallel(env, c, fixed, states, fs, n_threads);
  return result;
}
