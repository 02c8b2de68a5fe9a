// Hooks the tests read the samplers' bookkeeping through; no fit calls
// them. Their arguments are read and checked as the training entry's are
// (calls.h).
#include <Rcpp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calls.h"
#include "checks.h"
#include "quillmere/priors.h"
#include "quillmere/sweep_path.h"
#include "quillmere/sweep_sparse.h"
#include "quillmere/time_factors.h"
#include "quillmere/training.h"
#include "quillmere/training_sparse.h"
#include "r_policies.h"
#include "r_support.h"

namespace qm = quillmere;

// From the state (z, psi) of the training entry's lists (the priors without
// boosts, nothing learned; settings$n_iter is not read), runs the sparse
// sweep up to token `token` (0-based, owned by some document), takes that
// token out and returns each topic's weight as the sampler's three buckets
// hold it ("sparse"), the dense formula's weight from the same counts
// ("dense") and the buckets' totals ("buckets": smoothing, document, word).
// Draws one uniform per token before `token`.
// [[Rcpp::export]]
Rcpp::List qm_sparse_conditional_cpp(SEXP corpus, SEXP state, SEXP priors,
                                     SEXP settings, SEXP token) {
  const int at = qm::int_argument(token);
  const qm::TrainingInput in =
      qm::read_training(corpus, state, priors, settings);
  if (in.random_start) {
    qm::refuse("`state` needs `z` and `psi`: the conditional is read from a "
               "given state");
  }
  qm::check_sparse_training(in);
  const int n_topics = in.n_topics;
  const int vocab_size = in.vocab_size;
  const double beta = in.beta;
  const qm::Corpus c = in.corpus.view();
  const qm::GeneralPriors priors_k(in.alpha.begin(), n_topics, beta, nullptr,
                                   0, in.beta_index.begin(), vocab_size);
  R_xlen_t doc = -1;
  for (R_xlen_t d = 0; d < c.n_docs && doc < 0; ++d) {
    if (at >= c.offsets[d] && at < c.offsets[d + 1]) doc = d;
  }
  if (doc < 0) {
    qm::refuse("`token` " + qm::int_text(at) +
               " is not owned by any document");
  }
  Rcpp::NumericVector sparse_w = qm::filled_vector(n_topics, 0.0);
  Rcpp::NumericVector dense_w = qm::filled_vector(n_topics, 0.0);
  Rcpp::NumericVector buckets = qm::filled_vector(3, 0.0);
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, n_topics, vocab_size);
  std::copy(in.z.begin(), in.z.end(), t.z.begin());
  std::copy(in.psi.begin(), in.psi.end(), t.psi.begin());
  const qm::TrainingState st = t.state();
  const qm::TrainingSettings cs{n_topics, vocab_size, 0,     false, 0,
                                0,        0,          false, qm::choose_path()};
  qm::sparse::Sampler sampler;
  sampler.allocate(c.words, c.offsets, c.n_docs, vocab_size, n_topics);
  qm::TimeFactorCache factors(n_topics);
  std::vector<double> tf(static_cast<std::size_t>(n_topics), 0.0);
  qm::RPolicies env{};
  qm::start_training(env, c, st, cs, nullptr);
  const qm::sparse::Counts n{st.ndk, st.nkw, st.nk};
  const qm::sparse::Priors p = qm::training::sparse_priors(priors_k);
  sampler.build(n, p, vocab_size);
  auto uniform = [&env] { return env.rng.uniform(); };
  env.guard.run([&] {
    factors.reset(st.psi, n_topics);
    for (R_xlen_t d = 0; d <= doc; ++d) {
      const int begin = c.offsets[d];
      const int end = c.offsets[d + 1];
      if (end <= begin) continue;
      const int stop = d == doc ? at : end;
      qm::on_path(cs.path, [&](auto kernel) {
        using Kernel = decltype(kernel);
        factors.fill(env.math, c.times[d], c.weights[d], false, tf.data(),
                     typename qm::ExpFor<Kernel>::type{});
        qm::sparse::resample_document_on<Kernel>(
            sampler, n, p, d, tf.data(), c.words, begin, end, stop, st.z,
            uniform);
      });
    }
    const int w = c.words[at];
    const qm::sparse::Buckets b =
        sampler.conditional(n, p, w, st.z[at], sparse_w.begin());
    buckets[0] = b.smoothing;
    buckets[1] = b.document;
    buckets[2] = b.word;
    const qm::GeneralForm::Model md =
        qm::GeneralForm::model(priors_k, st.ndk, st.nkw, st.nk, tf.data())
            .at_document(doc);
    for (int k = 0; k < n_topics; ++k) {
      dense_w[k] = md.weight(md.column(w), k);
    }
  });
  return qm::named_list({sparse_w, dense_w, buckets},
                        {"sparse", "dense", "buckets"});
}
