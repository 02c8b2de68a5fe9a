// The training entry: one chain of sweeps from the random start or from a
// given state, under any priors the core takes (alpha per topic, beta with
// boosts, learned or not), on the dense or the sparse sampler, with a trace
// of the joint log-likelihood. Its arguments are four named lists, read and
// checked by read_training() (calls.h) before anything is allocated or
// drawn.
#include <Rcpp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "calls.h"
#include "quillmere/priors.h"
#include "quillmere/share_fit.h"
#include "quillmere/sweep_path.h"
#include "quillmere/training.h"
#include "quillmere/training_parallel.h"
#include "quillmere/training_sparse.h"
#include "r_policies.h"
#include "r_support.h"

namespace qm = quillmere;

namespace {

// QUILLMERE_SPARSE_SWEEPS=always: every sweep on the sparse kernel, even
// where a dense one would pay (internal, for tests and timing).
bool sparse_sweeps_always() {
  const char* env_var = std::getenv("QUILLMERE_SPARSE_SWEEPS");
  return env_var != nullptr && std::string(env_var) == "always";
}

}  // namespace

// corpus: list(words, offsets, times, time_weights), as the token layout
// gives them. state: list(z, psi) to go on from (0-based topics, K x 2
// Beta shapes), or neither for the random start (then the draws and tables
// of qm_gibbs_cpp); nkw_mean (K x V) to carry a running mean of the
// topic-word counts on, returned as "nkw_mean". priors: alpha (one per
// topic), beta, and optionally boost (K x C) with beta_index (one per word:
// 0, or the boost column c, beta_kw = beta + boost[k, c]), learn = (alpha,
// beta, burnin, every) (which priors are re-estimated after every sweep s >
// burnin that is a multiple of `every`) and word_topics (one per word: 0, or
// the topic 1..K a random start puts its tokens in after their draws) and
// doc_alpha (K x D: each document's own alpha_dk, read in place of alpha;
// alpha is then what the trace records).
// settings: n_topics, vocab_size, n_iter, verbose, trace_every, and
// sweep_offset, sweep_total (sweeps are numbered sweep_offset + 1 ..
// sweep_offset + n_iter, so that a chain run in pieces records the trace
// rows, progress lines and running mean of the unbroken chain) and sampler
// ("dense" or "sparse"; the sparse one takes no boosts, time stamps inside
// (0, 1), weights in [0, 1] and positive finite Beta shapes) and threads
// (1, the default, or more: the dense sweeps on that many threads,
// training_parallel.h) and time_model ("beta", the default, or "share":
// each topic's share of the text over time, share_fit.h; then corpus$folds
// gives each document's fold of the choice of its penalties, and a state
// to go on from also share_coef and share_lambda).
// The result: ndk, nkw, nk, psi, z, trace (sweep, words, topics, time,
// total, beta, alpha1..alphaK), loglik, path, [nkw_mean,] alpha, beta (the
// priors after the last sweep); under "share" also share_coef (12 x K),
// share_lambda, share_log_z (K), share_table (K x 256, the factors' log
// table E) and share_weights (256, the corpus' weighted tokens per cell).
// [[Rcpp::export]]
Rcpp::List qm_train_chain_cpp(SEXP corpus, SEXP state, SEXP priors,
                              SEXP settings) {
  qm::TrainingInput in = qm::read_training(corpus, state, priors, settings);
  const int K = in.n_topics;
  const int V = in.vocab_size;
  const qm::Corpus c = in.corpus.view();
  const qm::SweepPath path = qm::choose_path();
  const qm::TrainingSettings cs{K,
                                V,
                                in.n_iter,
                                in.verbose,
                                in.sweep_offset,
                                in.sweep_total,
                                in.trace_every,
                                in.random_start,
                                path};
  const qm::LearnSchedule schedule{in.learn[0] == 1, in.learn[1] == 1,
                                   in.learn[2], in.learn[3]};
  qm::GeneralPriors gp(in.alpha.begin(), K, in.beta, in.boost.begin(),
                       in.boost.ncol(), in.beta_index.begin(), V);
  if (in.doc_alpha.size() > 0) gp.set_doc_alpha(in.doc_alpha.begin(), c.n_docs);

  // Everything is allocated before the first draw, so that a table R cannot
  // allocate leaves the generator where it was.
  Rcpp::CharacterVector prior_names(1 + K);
  prior_names[0] = "beta";
  for (int k = 0; k < K; ++k) prior_names[k + 1] = "alpha" + std::to_string(k + 1);
  const int n_rows = qm::trace_rows(cs);
  Rcpp::NumericMatrix trace = qm::filled_matrix(n_rows, 6 + K, 0.0);
  qm::set_column_names(trace, {"sweep", "words", "topics", "time", "total"},
                       prior_names);
  Rcpp::NumericVector loglik = qm::filled_vector(4, 0.0);
  qm::set_names(loglik, {"words", "topics", "time", "total"});
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, K, V);
  if (!in.random_start) {
    // Copies: the caller's objects are never written.
    std::copy(in.z.begin(), in.z.end(), t.z.begin());
    std::copy(in.psi.begin(), in.psi.end(), t.psi.begin());
  }
  // The mean is updated in a copy too, allocated here with the tables.
  Rcpp::NumericMatrix mean_out;
  qm::TrainingState st = t.state();
  if (in.keep_mean) {
    mean_out = qm::filled_matrix(K, V, 0.0);
    std::copy(in.nkw_mean.begin(), in.nkw_mean.end(), mean_out.begin());
    st.nkw_mean = mean_out.begin();
  }
  Rcpp::NumericVector alpha_out = qm::filled_vector(K, 0.0);
  Rcpp::NumericVector beta_out = qm::filled_vector(1, 0.0);
  // Held by a handle, so that R keeps it while the list is allocated.
  const Rcpp::CharacterVector path_out =
      Rcpp::wrap(std::string(qm::path_name(path.lanes)));
  Rcpp::List out = qm::named_list(
      {t.ndk, t.nkw, t.nk, t.psi, t.z, trace, loglik, path_out, alpha_out,
       beta_out},
      {"ndk", "nkw", "nk", "psi", "z", "trace", "loglik", "path", "alpha",
       "beta"});
  if (in.keep_mean) out["nkw_mean"] = mean_out;
  // The share model's state, in copies as the tables are; its setup and
  // scratch are allocated here too.
  std::unique_ptr<qm::share::ShareFit> share;
  if (in.share) {
    Rcpp::NumericMatrix coef = qm::filled_matrix(qm::share::kBasis, K, 0.0);
    Rcpp::NumericVector lambda =
        qm::filled_vector(K, qm::share::kStartLambda);
    if (!in.random_start) {
      std::copy(in.share_coef.begin(), in.share_coef.end(), coef.begin());
      std::copy(in.share_lambda.begin(), in.share_lambda.end(),
                lambda.begin());
    }
    Rcpp::NumericVector log_z = qm::filled_vector(K, 0.0);
    Rcpp::NumericMatrix table = qm::filled_matrix(K, qm::share::kCells, 0.0);
    Rcpp::NumericVector weights = qm::filled_vector(qm::share::kCells, 0.0);
    share.reset(new qm::share::ShareFit(c, in.folds.begin(), K, coef.begin(),
                                        lambda.begin(), log_z.begin(),
                                        table.begin()));
    std::copy(share->setup().m.begin(), share->setup().m.end(),
              weights.begin());
    out["share_coef"] = coef;
    out["share_lambda"] = lambda;
    out["share_log_z"] = log_z;
    out["share_table"] = table;
    out["share_weights"] = weights;
    st.share = share.get();
  }

  qm::TrainingRecord record{trace.begin(), n_rows, qm::LogLik{}};
  record.prior_columns = true;
  qm::RPolicies env{};
  if (in.sparse) {
    qm::train_sparse(env, c, st, cs, &record, gp, schedule,
                     in.word_topics.begin(), sparse_sweeps_always());
  } else if (in.threads == 1) {
    qm::train(env, c, st, cs, &record, gp, schedule, in.word_topics.begin());
  } else {
    qm::train_parallel(env, c, st, cs, &record, gp, schedule,
                       in.word_topics.begin(), in.threads);
  }
  loglik[0] = record.final.words;
  loglik[1] = record.final.topics;
  loglik[2] = record.final.time;
  loglik[3] = record.final.total;
  std::copy(gp.alpha(), gp.alpha() + K, alpha_out.begin());
  beta_out[0] = gp.beta();
  return out;
}
