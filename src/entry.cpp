// The routines R calls. Each checks everything it was given before it
// allocates or draws, allocates its tables in R, chooses the sweep path
// once and hands the rest to the native core with R's policies.
// RcppExports.cpp (generated) wraps them.
//
// Where the rest lives. The core, plain C++ on arrays and structs that
// builds and runs without R (inst/include/quillmere/; tools/core-test/ runs
// it alone):
//   types.h           the index type and the corpus
//   policies.h        what a caller lends the core: draws, special
//                     functions, progress, interrupts, guard, storage
//   models.h          the training and fold-in weights, one formula each
//   draws.h           the two topic draws
//   time_factors.h    each topic's time factor for a document, cached
//   scratch.h         a sweep's per-call scratch
//   sweep.h           one sweep over the documents, for any model and path
//   sweep_kernel.h    the token loop, written once for both paths
//   sweep_portable.h  its four lanes in standard C++
//   sweep_avx2.h      its four lanes with AVX2
//   sweep_path.h      the choice of path, once per call
//   beta_fit.h        the Beta refit after each training sweep
//   loglik.h          the joint log-likelihood of a training state
//   priors.h          general priors: per topic, keyword boosts, learned
//   training.h        the training chain: train() and its settings
//   sweep_sparse.h    the sparse sampler: its buckets and word lists
//   training_sparse.h the training chain on the sparse sampler
//   foldin.h          fold-in: fold_in() and its settings
//   token_layout.h    the token layout, from a sparse count matrix's slots
// The R side (src/):
//   entry.cpp         these routines
//   checks.*          the checks of everything R hands the routines
//   sparse_checks.*   the checks of a sparse count matrix's slots
//   r_policies.h      the core's policies on R's terms
//   r_support.*       allocation and the guarded run, on R's terms
//   proportions.*     a model's topic proportions from its counts
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "checks.h"
#include "proportions.h"
#include "quillmere/foldin.h"
#include "quillmere/sweep_path.h"
#include "quillmere/token_layout.h"
#include "quillmere/training.h"
#include "quillmere/training_sparse.h"
#include "r_policies.h"
#include "r_support.h"
#include "sparse_checks.h"

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace qm = quillmere;

namespace {

qm::Corpus corpus_of(const IntegerVector& words,
                     const IntegerVector& doc_offsets,
                     const NumericVector& doc_times,
                     const NumericVector& doc_time_weights) {
  return qm::Corpus{words.begin(),     doc_offsets.begin(),
                    doc_times.begin(), doc_time_weights.begin(),
                    doc_times.size(),  words.size()};
}

qm::FixedModel fixed_model(const NumericMatrix& phi,
                           const NumericMatrix& psi) {
  return qm::FixedModel{phi.begin(), phi.nrow(), phi.ncol(), psi.begin(),
                        psi.nrow()};
}

// The checks of a training call's corpus and sizes; returns the number of
// tokens the documents own (the sparse sampler's checks need it).
R_xlen_t check_training_call(const IntegerVector& words,
                             const IntegerVector& doc_offsets,
                             const NumericVector& doc_times,
                             const NumericVector& doc_time_weights,
                             int n_topics, int vocab_size) {
  const R_xlen_t n_docs = qm::document_count(doc_times);
  qm::check_not_negative(n_topics, "`n_topics`");
  qm::check_not_negative(vocab_size, "`vocab_size`");
  qm::check_lengths(doc_offsets, doc_time_weights, n_docs);
  const R_xlen_t owned =
      qm::check_document_ranges(doc_offsets, n_docs, words.size());
  qm::check_topics_for_tokens(n_topics, owned, "`n_topics`");
  qm::check_word_indices(words, doc_offsets, n_docs, vocab_size,
                         "vocab_size");
  return owned;
}

// The checks of a fold-in call's corpus, phi and psi; returns the number of
// tokens the documents own.
R_xlen_t check_foldin_call(const IntegerVector& words,
                           const IntegerVector& doc_offsets,
                           const NumericVector& doc_times,
                           const NumericVector& doc_time_weights,
                           const NumericMatrix& phi, const NumericMatrix& psi) {
  const R_xlen_t n_docs = qm::document_count(doc_times);
  const int K = phi.nrow();
  qm::check_lengths(doc_offsets, doc_time_weights, n_docs);
  if (psi.ncol() != 2) {
    qm::refuse("`psi` has " + qm::int_text(psi.ncol()) +
               " columns; it must have 2 (the Beta shapes a and b)");
  }
  if (psi.nrow() < K) {
    qm::refuse("`psi` has " + qm::int_text(psi.nrow()) +
               " rows, but `phi` has " + qm::int_text(K) + " topics (rows)");
  }
  const R_xlen_t owned =
      qm::check_document_ranges(doc_offsets, n_docs, words.size());
  qm::check_topics_for_tokens(K, owned, "`phi`");
  qm::check_word_indices(words, doc_offsets, n_docs, phi.ncol(),
                         "ncol(phi)");
  return owned;
}

// Names on a small R object, allocated so that a failure unwinds this call.
void set_names(SEXP x, SEXPTYPE kind,
               std::initializer_list<const char*> names) {
  Rcpp::unwindProtect([&]() -> SEXP {
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, names.size()));
    R_xlen_t i = 0;
    for (const char* name : names) SET_STRING_ELT(nm, i++, Rf_mkChar(name));
    if (kind == VECSXP) {
      SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dimnames, 1, nm);
      Rf_setAttrib(x, R_DimNamesSymbol, dimnames);
      UNPROTECT(1);
    } else {
      Rf_setAttrib(x, R_NamesSymbol, nm);
    }
    UNPROTECT(1);
    return R_NilValue;
  });
}

// A list of R objects under the given names, allocated so that a failure
// unwinds this call.
List named_list(std::initializer_list<SEXP> items,
                std::initializer_list<const char*> names) {
  return List(Rcpp::unwindProtect([&]() -> SEXP {
    SEXP x = PROTECT(Rf_allocVector(VECSXP, items.size()));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, names.size()));
    R_xlen_t i = 0;
    for (SEXP item : items) SET_VECTOR_ELT(x, i++, item);
    i = 0;
    for (const char* name : names) SET_STRING_ELT(nm, i++, Rf_mkChar(name));
    Rf_setAttrib(x, R_NamesSymbol, nm);
    UNPROTECT(2);
    return x;
  }));
}

// The averaged fold-in of qm_foldin_mean_cpp, with alpha_k per topic
// (K entries) in place of alpha unless null; `alpha_k` is checked by the
// caller.
List averaged_foldin(const IntegerVector& words,
                     const IntegerVector& doc_offsets,
                     const NumericVector& doc_times,
                     const NumericVector& doc_time_weights,
                     const NumericMatrix& phi, const NumericMatrix& psi,
                     double alpha, const double* alpha_k, int n_iter,
                     int burnin, int thin) {
  const R_xlen_t owned = check_foldin_call(words, doc_offsets, doc_times,
                                           doc_time_weights, phi, psi);
  qm::check_kept_sweeps(n_iter, burnin, thin, owned);
  const qm::Corpus c =
      corpus_of(words, doc_offsets, doc_times, doc_time_weights);
  const qm::FixedModel fixed = fixed_model(phi, psi);
  qm::FoldinSettings fs{alpha, n_iter, burnin, thin, qm::choose_path()};
  fs.alpha_k = alpha_k;
  // Everything is allocated before the first draw, so that a table R cannot
  // allocate leaves the generator where it was.
  qm::FoldinTables<qm::RStorage> t =
      qm::foldin_tables(qm::RStorage{}, c, fixed.n_topics, true);
  IntegerVector n_samples = qm::zero_counts(1);
  n_samples[0] = fs.kept().count();
  List result = named_list({t.ndk, t.mean, n_samples},
                           {"ndk", "ndk_mean", "n_samples"});
  qm::RPolicies env{};
  qm::fold_in(env, c, fixed, t.state(true), fs);
  return result;
}

// What the sparse sampler needs beyond the dense one's checks, so that
// every time factor lies in [0, 1] and every weight is finite and >= 0:
// the time stamps of documents that own tokens inside (0, 1), their weights
// in [0, 1], positive finite Beta shapes and priors the model vouches for
// (`vouched`, the dense model's answer for `owned` tokens).
void check_sparse_call(const qm::Corpus& c, const NumericMatrix& psi,
                       bool vouched, R_xlen_t owned) {
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    if (c.offsets[d + 1] <= c.offsets[d]) continue;
    const double t = c.times[d];
    const double w = c.weights[d];
    if (!(t > 0.0 && t < 1.0)) {
      qm::refuse("`doc_times` of document " + std::to_string(d + 1) +
                 " is " + std::to_string(t) +
                 "; the sparse sampler needs time stamps inside (0, 1)");
    }
    if (!(w >= 0.0 && w <= 1.0)) {
      qm::refuse("`doc_time_weights` of document " + std::to_string(d + 1) +
                 " is " + std::to_string(w) +
                 "; the sparse sampler needs weights in [0, 1]");
    }
  }
  for (double x : psi) {
    if (!(x > 0.0 && x < R_PosInf)) {
      qm::refuse("`psi` holds " + std::to_string(x) +
                 "; the sparse sampler needs positive finite Beta shapes");
    }
  }
  if (!vouched) {
    qm::refuse("`alpha` and `beta` leave the weights of " +
               std::to_string(static_cast<long long>(owned)) +
               " tokens outside the doubles; the sparse sampler needs them "
               "finite");
  }
}

// check_sparse_call() with one alpha and beta.
void check_sparse_call(const qm::Corpus& c, const NumericMatrix& psi,
                       int n_topics, int vocab_size, double alpha,
                       double beta, R_xlen_t owned) {
  const qm::GeneralPriors priors(n_topics, vocab_size, alpha, beta);
  check_sparse_call(c, psi, priors.vouch(owned), owned);
}

// check_sparse_call() under general priors, which must have no boosts.
void check_sparse_call(const qm::Corpus& c, const NumericMatrix& psi,
                       const qm::GeneralPriors& priors,
                       const IntegerVector& beta_index, R_xlen_t owned) {
  for (R_xlen_t w = 0; w < beta_index.size(); ++w) {
    if (beta_index[w] != 0) {
      qm::refuse("`beta_index` gives word " + std::to_string(w + 1) +
                 " a boost; the sparse sampler takes one beta for every "
                 "word (no keywords, no prior matrix)");
    }
  }
  check_sparse_call(c, psi, priors.vouch(owned), owned);
}

// QUILLMERE_SPARSE_SWEEPS=always: every sweep on the sparse kernel, even
// where a dense one would pay (internal, for tests and timing).
bool sparse_sweeps_always() {
  const char* env_var = std::getenv("QUILLMERE_SPARSE_SWEEPS");
  return env_var != nullptr && std::string(env_var) == "always";
}

// A starting psi to check, or one that passes for a random start.
NumericMatrix start_psi(const Rcpp::Nullable<NumericMatrix>& psi) {
  return psi.isNull() ? qm::filled_matrix(1, 1, 1.0)
                      : NumericMatrix(psi.get());
}

}  // namespace

// The routines take their vectors by value, as handles that share R's data
// (copying one copies no data).
// NOLINTBEGIN(performance-unnecessary-value-param)

// [[Rcpp::export]]
List qm_gibbs_cpp(IntegerVector words, IntegerVector doc_offsets,
                  NumericVector doc_times, NumericVector doc_time_weights,
                  int n_topics, int vocab_size, double alpha, double beta,
                  int n_iter, bool verbose) {
  check_training_call(words, doc_offsets, doc_times, doc_time_weights,
                      n_topics, vocab_size);
  const qm::Corpus c =
      corpus_of(words, doc_offsets, doc_times, doc_time_weights);
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, n_topics, vocab_size);
  const qm::TrainingSettings cs{n_topics, vocab_size, n_iter, verbose,
                                0,        n_iter,     0,      true,
                                qm::choose_path()};
  qm::GeneralPriors priors(n_topics, vocab_size, alpha, beta);
  qm::RPolicies env{};
  qm::train(env, c, t.state(), cs, nullptr, priors, qm::no_learning(),
            nullptr);
  return List::create(Rcpp::Named("ndk") = t.ndk, Rcpp::Named("nkw") = t.nkw,
                      Rcpp::Named("nk") = t.nk, Rcpp::Named("psi") = t.psi);
}

// [[Rcpp::export]]
IntegerMatrix qm_foldin_cpp(IntegerVector words, IntegerVector doc_offsets,
                            NumericVector doc_times,
                            NumericVector doc_time_weights, NumericMatrix phi,
                            NumericMatrix psi, double alpha, int n_iter) {
  check_foldin_call(words, doc_offsets, doc_times, doc_time_weights, phi,
                    psi);
  const qm::Corpus c =
      corpus_of(words, doc_offsets, doc_times, doc_time_weights);
  const qm::FixedModel fixed = fixed_model(phi, psi);
  qm::FoldinTables<qm::RStorage> t =
      qm::foldin_tables(qm::RStorage{}, c, fixed.n_topics, false);
  const qm::FoldinSettings fs{alpha, n_iter, 0, 1, qm::choose_path()};
  qm::RPolicies env{};
  qm::fold_in(env, c, fixed, t.state(false), fs);
  return IntegerMatrix(t.ndk);
}

// NOLINTEND(performance-unnecessary-value-param)

namespace {

// A training chain from a given state (z and psi) or from the random start
// (both NULL, then the same draws and tables as qm_gibbs_cpp), with a trace
// of the joint log-likelihood every `trace_every` sweeps; `check_more(owned)`
// checks the caller's own arguments after the common ones (`owned`: the
// tokens the documents own), and `run(env,
// c, state, cs, record)` runs the sweeps. The trace has the five named
// columns and then `trace_names`. With `nkw_mean` (K x V) a copy of it is
// carried on as the running mean of the topic-word counts and returned as
// "nkw_mean"; without it the result is as it always was.
template <typename CheckMore, typename Run>
List train_chain(const IntegerVector& words, const IntegerVector& doc_offsets,
                 const NumericVector& doc_times,
                 const NumericVector& doc_time_weights, int n_topics,
                 int vocab_size, int n_iter,
                 bool verbose, const Rcpp::Nullable<IntegerVector>& z,
                 const Rcpp::Nullable<NumericMatrix>& psi, int trace_every,
                 int sweep_offset, int sweep_total,
                 const Rcpp::CharacterVector& trace_names,
                 const Rcpp::Nullable<NumericMatrix>& nkw_mean,
                 CheckMore&& check_more, Run&& run) {
  const R_xlen_t owned = check_training_call(
      words, doc_offsets, doc_times, doc_time_weights, n_topics, vocab_size);
  qm::check_not_negative(trace_every, "`trace_every`");
  qm::check_not_negative(sweep_offset, "`sweep_offset`");
  qm::check_not_negative(sweep_total, "`sweep_total`");
  if (n_iter > 0 && sweep_offset > INT_MAX - n_iter) {
    qm::refuse("`sweep_offset` + `n_iter` must be at most " +
               qm::int_text(INT_MAX) + ", not " +
               std::to_string(static_cast<long long>(sweep_offset) + n_iter));
  }
  if (z.isNull() != psi.isNull()) {
    qm::refuse(std::string(z.isNull() ? "`psi`" : "`z`") +
               " is given without " + (z.isNull() ? "`z`" : "`psi`") +
               "; a starting state needs both, a random start neither");
  }
  check_more(owned);
  const bool random_start = z.isNull();
  const qm::Corpus c =
      corpus_of(words, doc_offsets, doc_times, doc_time_weights);
  IntegerVector z_start;
  NumericMatrix psi_start;
  if (!random_start) {
    z_start = IntegerVector(z.get());
    psi_start = NumericMatrix(psi.get());
    qm::check_topic_state(z_start, doc_offsets, c.n_docs, c.n_tokens,
                          n_topics);
    qm::check_beta_state(psi_start, n_topics);
  }
  const bool keep_mean = nkw_mean.isNotNull();
  NumericMatrix mean_start;
  if (keep_mean) {
    mean_start = NumericMatrix(nkw_mean.get());
    qm::check_count_mean(mean_start, n_topics, vocab_size);
  }

  const qm::SweepPath path = qm::choose_path();
  const qm::TrainingSettings cs{n_topics,    vocab_size,  n_iter,
                                verbose,     sweep_offset, sweep_total,
                                trace_every, random_start, path};
  // Everything is allocated before the first draw, so that a table R cannot
  // allocate leaves the generator where it was.
  const int n_rows = qm::trace_rows(cs);
  const int n_columns = 5 + static_cast<int>(trace_names.size());
  NumericMatrix trace = qm::filled_matrix(n_rows, n_columns, 0.0);
  Rcpp::unwindProtect([&]() -> SEXP {
    const char* first[] = {"sweep", "words", "topics", "time", "total"};
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n_columns));
    for (int i = 0; i < n_columns; ++i) {
      SET_STRING_ELT(nm, i,
                     i < 5 ? Rf_mkChar(first[i])
                           : STRING_ELT(trace_names, i - 5));
    }
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, nm);
    Rf_setAttrib(trace, R_DimNamesSymbol, dimnames);
    UNPROTECT(2);
    return R_NilValue;
  });
  NumericVector loglik = qm::filled_vector(4, 0.0);
  set_names(loglik, REALSXP, {"words", "topics", "time", "total"});
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, n_topics, vocab_size);
  if (!random_start) {
    // Copies: the caller's objects are never written.
    std::copy(z_start.begin(), z_start.end(), t.z.begin());
    std::copy(psi_start.begin(), psi_start.end(), t.psi.begin());
  }
  // The mean is updated in a copy too, allocated here with the tables.
  NumericMatrix mean_out;
  qm::TrainingState st = t.state();
  if (keep_mean) {
    mean_out = qm::filled_matrix(n_topics, vocab_size, 0.0);
    std::copy(mean_start.begin(), mean_start.end(), mean_out.begin());
    st.nkw_mean = mean_out.begin();
  }

  qm::TrainingRecord record{trace.begin(), n_rows, qm::LogLik{}};
  qm::RPolicies env{};
  run(env, c, st, cs, &record);

  loglik[0] = record.final.words;
  loglik[1] = record.final.topics;
  loglik[2] = record.final.time;
  loglik[3] = record.final.total;
  List out = List::create(
      Rcpp::Named("ndk") = t.ndk, Rcpp::Named("nkw") = t.nkw,
      Rcpp::Named("nk") = t.nk, Rcpp::Named("psi") = t.psi,
      Rcpp::Named("z") = t.z, Rcpp::Named("trace") = trace,
      Rcpp::Named("loglik") = loglik,
      Rcpp::Named("path") = std::string(qm::path_name(path.lanes)));
  if (keep_mean) out["nkw_mean"] = mean_out;
  return out;
}

}  // namespace

// NOLINTBEGIN(performance-unnecessary-value-param)

// Training from a given state or the random start, with a trace (see
// train_chain()). Sweeps are numbered sweep_offset + 1 .. sweep_offset +
// n_iter, so a chain run in pieces records the trace rows and progress
// lines of the unbroken chain, and, given `nkw_mean`, its running mean of
// the counts.
// [[Rcpp::export]]
List qm_train_cpp(IntegerVector words, IntegerVector doc_offsets,
                  NumericVector doc_times, NumericVector doc_time_weights,
                  int n_topics, int vocab_size, double alpha, double beta,
                  int n_iter, bool verbose, Rcpp::Nullable<IntegerVector> z,
                  Rcpp::Nullable<NumericMatrix> psi, int trace_every,
                  int sweep_offset, int sweep_total,
                  Rcpp::Nullable<NumericMatrix> nkw_mean = R_NilValue) {
  return train_chain(
      words, doc_offsets, doc_times, doc_time_weights, n_topics, vocab_size,
      n_iter, verbose, z, psi, trace_every, sweep_offset, sweep_total,
      Rcpp::CharacterVector(0), nkw_mean, [](R_xlen_t) {},
      [&](qm::RPolicies& env, const qm::Corpus& c,
          const qm::TrainingState& st, const qm::TrainingSettings& cs,
          qm::TrainingRecord* record) {
        qm::GeneralPriors priors(n_topics, vocab_size, alpha, beta);
        qm::train(env, c, st, cs, record, priors, qm::no_learning(),
                  nullptr);
      });
}

// qm_train_cpp on the sparse sampler: the same chain (same start, the same
// exact draw of each token from the same conditional, one uniform draw per
// token) at a cost per token that follows the topics its document and word
// hold. It needs time stamps inside (0, 1), weights in [0, 1], positive
// finite Beta shapes and priors that keep every weight finite, all refused
// otherwise before any draw.
// [[Rcpp::export]]
List qm_train_sparse_cpp(IntegerVector words, IntegerVector doc_offsets,
                         NumericVector doc_times,
                         NumericVector doc_time_weights, int n_topics,
                         int vocab_size, double alpha, double beta,
                         int n_iter, bool verbose,
                         Rcpp::Nullable<IntegerVector> z,
                         Rcpp::Nullable<NumericMatrix> psi, int trace_every,
                         int sweep_offset, int sweep_total,
                         Rcpp::Nullable<NumericMatrix> nkw_mean = R_NilValue) {
  const bool always = sparse_sweeps_always();
  return train_chain(
      words, doc_offsets, doc_times, doc_time_weights, n_topics, vocab_size,
      n_iter, verbose, z, psi, trace_every, sweep_offset, sweep_total,
      Rcpp::CharacterVector(0), nkw_mean,
      [&](R_xlen_t owned) {
        check_sparse_call(
            corpus_of(words, doc_offsets, doc_times, doc_time_weights),
            start_psi(psi), n_topics, vocab_size, alpha, beta, owned);
      },
      [&](qm::RPolicies& env, const qm::Corpus& c,
          const qm::TrainingState& st, const qm::TrainingSettings& cs,
          qm::TrainingRecord* record) {
        qm::GeneralPriors priors(n_topics, vocab_size, alpha, beta);
        qm::train_sparse(env, c, st, cs, record, priors, qm::no_learning(),
                         nullptr, always);
      });
}

// For tests of the sparse sampler's bookkeeping: from state (z, psi), runs
// the sparse sweep up to token `token` (0-based, owned by some document),
// takes that token out and returns each topic's weight as the sampler's
// three buckets hold it ("sparse"), the dense formula's weight from the same
// counts ("dense") and the buckets' totals ("buckets": smoothing, document,
// word). `alpha`: one value, or alpha_k per topic. Draws one uniform per
// token before `token`.
// [[Rcpp::export]]
List qm_sparse_conditional_cpp(IntegerVector words, IntegerVector doc_offsets,
                               NumericVector doc_times,
                               NumericVector doc_time_weights, int n_topics,
                               int vocab_size, NumericVector alpha,
                               double beta, IntegerVector z,
                               NumericMatrix psi, int token) {
  const R_xlen_t owned = check_training_call(
      words, doc_offsets, doc_times, doc_time_weights, n_topics, vocab_size);
  const qm::Corpus c =
      corpus_of(words, doc_offsets, doc_times, doc_time_weights);
  qm::check_topic_state(z, doc_offsets, c.n_docs, c.n_tokens, n_topics);
  qm::check_beta_state(psi, n_topics);
  NumericVector alpha_k =
      alpha.size() == 1 ? qm::filled_vector(n_topics, alpha[0]) : alpha;
  qm::check_alpha_vector(alpha_k, n_topics);
  const IntegerVector no_boost = qm::zero_counts(vocab_size);
  const qm::GeneralPriors priors(alpha_k.begin(), n_topics, beta, nullptr, 0,
                                 no_boost.begin(), vocab_size);
  check_sparse_call(c, psi, priors, no_boost, owned);
  R_xlen_t doc = -1;
  for (R_xlen_t d = 0; d < c.n_docs && doc < 0; ++d) {
    if (token >= c.offsets[d] && token < c.offsets[d + 1]) doc = d;
  }
  if (doc < 0) {
    qm::refuse("`token` " + qm::int_text(token) +
               " is not owned by any document");
  }
  NumericVector sparse_w = qm::filled_vector(n_topics, 0.0);
  NumericVector dense_w = qm::filled_vector(n_topics, 0.0);
  NumericVector buckets = qm::filled_vector(3, 0.0);
  qm::TrainingTables<qm::RStorage> t =
      qm::training_tables(qm::RStorage{}, c, n_topics, vocab_size);
  std::copy(z.begin(), z.end(), t.z.begin());
  std::copy(psi.begin(), psi.end(), t.psi.begin());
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
  const qm::sparse::Priors p = qm::training::sparse_priors(priors);
  sampler.build(n, p, vocab_size);
  auto uniform = [&env] { return env.rng.uniform(); };
  env.guard.run([&] {
    factors.reset(st.psi, n_topics);
    for (R_xlen_t d = 0; d <= doc; ++d) {
      const int begin = c.offsets[d];
      const int end = c.offsets[d + 1];
      if (end <= begin) continue;
      const int stop = d == doc ? token : end;
      qm::on_path(cs.path, [&](auto kernel) {
        using Kernel = decltype(kernel);
        factors.fill(env.math, c.times[d], c.weights[d], false, tf.data(),
                     typename qm::ExpFor<Kernel>::type{});
        qm::sparse::resample_document_on<Kernel>(
            sampler, n, p, d, tf.data(), c.words, begin, end, stop, st.z,
            uniform);
      });
    }
    const int w = c.words[token];
    const qm::sparse::Buckets b =
        sampler.conditional(n, p, w, st.z[token], sparse_w.begin());
    buckets[0] = b.smoothing;
    buckets[1] = b.document;
    buckets[2] = b.word;
    const qm::GeneralForm::Model md =
        qm::GeneralForm::model(priors, st.ndk, st.nkw, st.nk, tf.data())
            .at_document(doc);
    for (int k = 0; k < n_topics; ++k) {
      dense_w[k] = md.weight(md.column(w), k);
    }
  });
  return List::create(Rcpp::Named("sparse") = sparse_w,
                      Rcpp::Named("dense") = dense_w,
                      Rcpp::Named("buckets") = buckets);
}

// The sampler's token layout of a documents x terms dgCMatrix, from its i,
// p and x slots, term t being column term_columns[t]: list(words, offsets,
// lengths). Draws nothing.
// [[Rcpp::export(rng = false)]]
List qm_layout_tokens_cpp(IntegerVector doc_index, IntegerVector term_starts,
                          NumericVector counts, int n_docs,
                          IntegerVector term_columns) {
  const R_xlen_t n_tokens = qm::check_sparse_counts(
      doc_index, term_starts, counts, n_docs, term_columns);
  const qm::SparseCounts m{doc_index.begin(),
                           term_starts.begin(),
                           counts.begin(),
                           n_docs,
                           term_columns.begin(),
                           static_cast<int>(term_columns.size()),
                           n_tokens};
  qm::TokenLayout<qm::RStorage> out = qm::layout_tokens(qm::RStorage{}, m);
  return List::create(Rcpp::Named("words") = out.words,
                      Rcpp::Named("offsets") = out.offsets,
                      Rcpp::Named("lengths") = out.lengths);
}

// Documents x topics proportions (n_dk + alpha) / (n_d + K alpha) of a
// topics x documents table of counts or of mean counts. Draws nothing.
// [[Rcpp::export(rng = false)]]
NumericMatrix qm_topic_proportions_cpp(SEXP ndk,
                                       IntegerVector doc_lengths,
                                       double alpha) {
  return qm::topic_proportions(ndk, doc_lengths, alpha);
}

// NOLINTEND(performance-unnecessary-value-param)

// The sweep path a call made now would take: "avx2" or "portable".
// [[Rcpp::export]]
std::string qm_native_path_cpp() {
  return qm::path_name(qm::choose_path().lanes);
}

// Fold-in as qm_foldin_cpp (the same draws for the same n_iter), returning
// besides the final counts their mean over the kept sweeps: n_iter,
// n_iter - thin, ... down to burnin + 1.
// NOLINTBEGIN(performance-unnecessary-value-param)
// [[Rcpp::export]]
List qm_foldin_mean_cpp(IntegerVector words, IntegerVector doc_offsets,
                        NumericVector doc_times,
                        NumericVector doc_time_weights, NumericMatrix phi,
                        NumericMatrix psi, double alpha, int n_iter,
                        int burnin, int thin) {
  return averaged_foldin(words, doc_offsets, doc_times, doc_time_weights,
                         phi, psi, alpha, nullptr, n_iter, burnin, thin);
}
// NOLINTEND(performance-unnecessary-value-param)

// Training as qm_train_cpp under general priors: alpha_k per topic and
// beta_kw = beta + boost[k, c - 1] for a word whose beta_index is c >= 1,
// beta for one whose index is 0. learn = (alpha, beta, burnin, every):
// which priors are re-estimated after every global sweep s > burnin that
// is a multiple of `every`. word_topics (one per word: 0, or a topic
// 1..n_topics): a random start puts that word's tokens in that topic after
// their draws. The trace goes on with beta and alpha1..alphaK; the result
// with the priors after the last sweep. `sparse`: on the sparse sampler (as
// qm_train_sparse_cpp; priors without boosts only), else the dense one.
// NOLINTBEGIN(performance-unnecessary-value-param)
// [[Rcpp::export]]
List qm_train_priors_cpp(IntegerVector words, IntegerVector doc_offsets,
                         NumericVector doc_times,
                         NumericVector doc_time_weights, int n_topics,
                         int vocab_size, NumericVector alpha, double beta,
                         NumericMatrix boost, IntegerVector beta_index,
                         IntegerVector learn, IntegerVector word_topics,
                         int n_iter, bool verbose,
                         Rcpp::Nullable<IntegerVector> z,
                         Rcpp::Nullable<NumericMatrix> psi, int trace_every,
                         int sweep_offset, int sweep_total,
                         Rcpp::Nullable<NumericMatrix> nkw_mean = R_NilValue,
                         bool sparse = false) {
  const auto check_priors = [&] {
    qm::check_not_negative(n_topics, "`n_topics`");
    qm::check_not_negative(vocab_size, "`vocab_size`");
    qm::check_alpha_vector(alpha, n_topics);
    qm::check_topic_word_prior(beta, boost, beta_index, n_topics,
                               vocab_size);
    qm::check_learn_schedule(learn, beta);
    qm::check_word_topics(word_topics, n_topics, vocab_size);
  };
  // Before the corpus's checks, as the trace's names below need n_topics.
  check_priors();
  Rcpp::CharacterVector names(1 + n_topics);
  names[0] = "beta";
  for (int k = 0; k < n_topics; ++k) {
    names[k + 1] = "alpha" + std::to_string(k + 1);
  }
  const qm::LearnSchedule schedule{learn[0] == 1, learn[1] == 1, learn[2],
                                   learn[3]};
  qm::GeneralPriors priors(alpha.begin(), n_topics, beta, boost.begin(),
                           boost.ncol(), beta_index.begin(), vocab_size);
  NumericVector alpha_out = qm::filled_vector(n_topics, 0.0);
  NumericVector beta_out = qm::filled_vector(1, 0.0);
  const bool always = sparse && sparse_sweeps_always();
  List out = train_chain(
      words, doc_offsets, doc_times, doc_time_weights, n_topics, vocab_size,
      n_iter, verbose, z, psi, trace_every, sweep_offset, sweep_total, names,
      nkw_mean,
      [&](R_xlen_t owned) {
        if (!sparse) return;
        check_sparse_call(
            corpus_of(words, doc_offsets, doc_times, doc_time_weights),
            start_psi(psi), priors, beta_index, owned);
      },
      [&](qm::RPolicies& env, const qm::Corpus& c,
          const qm::TrainingState& st, const qm::TrainingSettings& cs,
          qm::TrainingRecord* record) {
        record->prior_columns = true;
        if (sparse) {
          qm::train_sparse(env, c, st, cs, record, priors, schedule,
                           word_topics.begin(), always);
        } else {
          qm::train(env, c, st, cs, record, priors, schedule,
                    word_topics.begin());
        }
      });
  std::copy(priors.alpha(), priors.alpha() + n_topics, alpha_out.begin());
  beta_out[0] = priors.beta();
  out["alpha"] = alpha_out;
  out["beta"] = beta_out;
  return out;
}

// Averaged fold-in as qm_foldin_mean_cpp with a document-topic prior
// alpha_k per topic (K entries).
// [[Rcpp::export]]
List qm_foldin_priors_cpp(IntegerVector words, IntegerVector doc_offsets,
                          NumericVector doc_times,
                          NumericVector doc_time_weights, NumericMatrix phi,
                          NumericMatrix psi, NumericVector alpha, int n_iter,
                          int burnin, int thin) {
  qm::check_alpha_vector(alpha, phi.nrow());
  return averaged_foldin(words, doc_offsets, doc_times, doc_time_weights,
                         phi, psi, 0.0, alpha.begin(), n_iter, burnin, thin);
}
// NOLINTEND(performance-unnecessary-value-param)
