#include "calls.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "quillmere/models.h"
#include "quillmere/priors.h"
#include "quillmere/share_fit.h"
#include "r_support.h"

namespace quillmere {

namespace {

// Rcpp's cast coerces between these types and refuses every other.
void check_castable(SEXP x, int target) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return;
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(static_cast<SEXPTYPE>(target)));
  }
}

// Rcpp tests the length before the type, and throws for it in any build.
template <typename T>
T scalar_argument(SEXP x) {
  if (Rf_length(x) == 1) {
    check_castable(x, Rcpp::traits::r_sexptype_traits<T>::rtype);
  }
  return Rcpp::as<T>(x);
}

}  // namespace

Rcpp::IntegerVector integer_argument(SEXP x) {
  check_castable(x, INTSXP);
  return Rcpp::IntegerVector(x);
}

Rcpp::NumericVector double_argument(SEXP x) {
  check_castable(x, REALSXP);
  return Rcpp::NumericVector(x);
}

Rcpp::NumericMatrix double_matrix_argument(SEXP x) {
  check_castable(x, REALSXP);
  return Rcpp::NumericMatrix(x);
}

int int_argument(SEXP x) { return scalar_argument<int>(x); }
double double_scalar_argument(SEXP x) { return scalar_argument<double>(x); }
bool bool_argument(SEXP x) { return scalar_argument<bool>(x); }

R_xlen_t check_training_corpus(const CorpusInput& c, int n_topics,
                               int vocab_size) {
  const R_xlen_t n_docs = document_count(c.times);
  check_not_negative(n_topics, "`n_topics`");
  check_not_negative(vocab_size, "`vocab_size`");
  check_lengths(c.offsets, c.weights, n_docs);
  const R_xlen_t owned =
      check_document_ranges(c.offsets, n_docs, c.words.size());
  check_topics_for_tokens(n_topics, owned, "`n_topics`");
  check_word_indices(c.words, c.offsets, n_docs, vocab_size, "vocab_size");
  return owned;
}

R_xlen_t check_foldin_corpus(const CorpusInput& c,
                             const Rcpp::NumericMatrix& phi,
                             const Rcpp::NumericMatrix& psi) {
  const R_xlen_t n_docs = document_count(c.times);
  const int K = phi.nrow();
  check_lengths(c.offsets, c.weights, n_docs);
  if (psi.ncol() != 2) {
    refuse("`psi` has " + int_text(psi.ncol()) +
           " columns; it must have 2 (the Beta shapes a and b)");
  }
  if (psi.nrow() < K) {
    refuse("`psi` has " + int_text(psi.nrow()) + " rows, but `phi` has " +
           int_text(K) + " topics (rows)");
  }
  const R_xlen_t owned =
      check_document_ranges(c.offsets, n_docs, c.words.size());
  check_topics_for_tokens(K, owned, "`phi`");
  check_word_indices(c.words, c.offsets, n_docs, phi.ncol(), "ncol(phi)");
  return owned;
}

namespace {

std::string type_text(SEXP x) {
  if (x == R_NilValue) return "NULL";
  std::string out = Rf_type2char(TYPEOF(x));
  if (Rf_isMatrix(x)) out += " matrix";
  return out;
}

// One of an entry's named lists: each element named once, by a name the
// entry knows. An element that is NULL counts as absent.
class Fields {
 public:
  Fields(SEXP x, const char* list, std::initializer_list<const char*> known)
      : list_(list) {
    if (x == R_NilValue) return;
    if (TYPEOF(x) != VECSXP) {
      refuse("`" + list_ + "` must be a named list, not " + type_text(x));
    }
    const R_xlen_t n = Rf_xlength(x);
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP nm = names == R_NilValue ? NA_STRING : STRING_ELT(names, i);
      const std::string name = nm == NA_STRING ? "" : CHAR(nm);
      if (name.empty()) {
        refuse("`" + list_ + "` element " +
               std::to_string(static_cast<long long>(i) + 1) +
               " has no name; every element must be named");
      }
      bool ok = false;
      for (const char* k : known) ok = ok || name == k;
      if (!ok) {
        std::string all;
        for (const char* k : known) {
          all += (all.empty() ? "" : ", ") + std::string(k);
        }
        refuse("`" + list_ + "` has an unknown element `" + name +
               "`; it takes " + all);
      }
      for (const auto& item : items_) {
        if (item.first == name) {
          refuse("`" + list_ + "` has the element `" + name +
                 "` more than once");
        }
      }
      items_.emplace_back(name, VECTOR_ELT(x, i));
    }
  }

  // The element, or R_NilValue when it is absent.
  SEXP get(const char* name) const {
    for (const auto& item : items_) {
      if (item.first == name) return item.second;
    }
    return R_NilValue;
  }

  SEXP need(const char* name) const {
    SEXP x = get(name);
    if (x == R_NilValue) {
      refuse("`" + list_ + "` has no element `" + name + "`");
    }
    return x;
  }

  std::string label(const char* name) const {
    return "`" + list_ + "$" + name + "`";
  }

 private:
  std::string list_;
  std::vector<std::pair<std::string, SEXP>> items_;
};

Rcpp::IntegerVector int_vector(const Fields& f, const char* name) {
  SEXP x = f.need(name);
  if (TYPEOF(x) != INTSXP) {
    refuse(f.label(name) + " must be an integer vector, not " +
           type_text(x));
  }
  return Rcpp::IntegerVector(x);
}

Rcpp::NumericVector real_vector(const Fields& f, const char* name) {
  SEXP x = f.need(name);
  if (TYPEOF(x) != REALSXP) {
    refuse(f.label(name) + " must be a double vector, not " + type_text(x));
  }
  return Rcpp::NumericVector(x);
}

Rcpp::NumericMatrix real_matrix(const Fields& f, const char* name) {
  SEXP x = f.need(name);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) {
    refuse(f.label(name) + " must be a double matrix, not " + type_text(x));
  }
  return Rcpp::NumericMatrix(x);
}

void check_scalar(const Fields& f, const char* name, SEXP x) {
  if (Rf_xlength(x) != 1) {
    refuse(f.label(name) + " must be one value, not " +
           std::to_string(static_cast<long long>(Rf_xlength(x))));
  }
}

// A whole number as an int; NA stays NA_INTEGER, for the checks of the
// value to refuse with their own message.
int int_scalar(const Fields& f, const char* name, SEXP x) {
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) {
    refuse(f.label(name) + " must be a whole number, not " + type_text(x));
  }
  check_scalar(f, name, x);
  if (TYPEOF(x) == INTSXP) return INTEGER(x)[0];
  const double v = REAL(x)[0];
  if (std::isnan(v)) return NA_INTEGER;
  if (!(v == std::floor(v) && v > INT_MIN && v <= INT_MAX)) {
    refuse(f.label(name) + " must be a whole number within the integers, "
           "not " + std::to_string(v));
  }
  return static_cast<int>(v);
}

int int_scalar(const Fields& f, const char* name) {
  return int_scalar(f, name, f.need(name));
}

int int_scalar(const Fields& f, const char* name, int fallback) {
  SEXP x = f.get(name);
  return x == R_NilValue ? fallback : int_scalar(f, name, x);
}

double real_scalar(const Fields& f, const char* name) {
  SEXP x = f.need(name);
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) {
    refuse(f.label(name) + " must be a number, not " + type_text(x));
  }
  check_scalar(f, name, x);
  if (TYPEOF(x) == REALSXP) return REAL(x)[0];
  return INTEGER(x)[0] == NA_INTEGER ? NA_REAL : INTEGER(x)[0];
}

bool flag(const Fields& f, const char* name) {
  SEXP x = f.get(name);
  if (x == R_NilValue) return false;
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 ||
      LOGICAL(x)[0] == NA_LOGICAL) {
    refuse(f.label(name) + " must be TRUE or FALSE");
  }
  return LOGICAL(x)[0] == 1;
}

// A setting of two names, `first` (the default, also when absent) or
// `second`; true for the second.
bool second_of_two(const Fields& f, const char* name, const char* first,
                   const char* second) {
  SEXP x = f.get(name);
  if (x == R_NilValue) return false;
  const bool one_string = TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 &&
                          STRING_ELT(x, 0) != NA_STRING;
  const std::string s = one_string ? CHAR(STRING_ELT(x, 0)) : "";
  if (s != first && s != second) {
    refuse(f.label(name) + " must be \"" + first + "\" or \"" + second +
           "\"");
  }
  return s == second;
}

// settings$sampler: "dense" (the default) or "sparse".
bool sparse_sampler(const Fields& f) {
  return second_of_two(f, "sampler", "dense", "sparse");
}

// settings$time_model: "beta" (the default) or "share".
bool share_time_model(const Fields& f) {
  return second_of_two(f, "time_model", "beta", "share");
}

CorpusInput read_corpus(const Fields& f) {
  return CorpusInput{int_vector(f, "words"), int_vector(f, "offsets"),
                     real_vector(f, "times"),
                     real_vector(f, "time_weights")};
}

CorpusInput read_corpus(SEXP corpus) {
  const Fields f(corpus, "corpus",
                 {"words", "offsets", "times", "time_weights"});
  return read_corpus(f);
}

// What the share time model reads beside the Beta's: every document's
// fold, the time stamps of the documents that own tokens (numbers, for
// their cells) and, from a state, its coefficients and penalties.
void check_share_training(const TrainingInput& in) {
  const Corpus c = in.corpus.view();
  if (in.folds.size() != c.n_docs) {
    refuse("`folds` has " +
           std::to_string(static_cast<long long>(in.folds.size())) +
           " entries, but there are " +
           std::to_string(static_cast<long long>(c.n_docs)) + " documents");
  }
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    const int f = in.folds[d];
    if (f == NA_INTEGER || f < 0 || f >= share::kFolds) {
      refuse("`folds` of document " + std::to_string(d + 1) +
             " must be a fold from 0 to " + int_text(share::kFolds - 1));
    }
    if (c.offsets[d + 1] <= c.offsets[d]) continue;
    if (std::isnan(c.times[d])) {
      refuse("`doc_times` of document " + std::to_string(d + 1) +
             " is not a number; the share time model needs a time stamp "
             "for every document with tokens");
    }
    // The cells' weights and the time term sum these: one NaN or
    // negative weight would make every curve NaN.
    if (!std::isfinite(c.times[d])) {
      refuse("`doc_times` of document " + std::to_string(d + 1) + " is " +
             std::to_string(c.times[d]) + "; the share time model needs " +
             "finite time stamps");
    }
    if (!(c.weights[d] >= 0.0 && c.weights[d] < R_PosInf)) {
      refuse("`doc_time_weights` of document " + std::to_string(d + 1) +
             " is " + std::to_string(c.weights[d]) + "; under the share " +
             "time model the weights must be finite and not negative");
    }
  }
  if (in.random_start) return;
  if (in.share_coef.nrow() != share::kBasis ||
      in.share_coef.ncol() != in.n_topics) {
    refuse("`share_coef` is " + int_text(in.share_coef.nrow()) + " x " +
           int_text(in.share_coef.ncol()) + "; it must be " +
           int_text(share::kBasis) + " x n_topics = " +
           int_text(share::kBasis) + " x " + int_text(in.n_topics));
  }
  for (double x : in.share_coef) {
    if (!std::isfinite(x)) {
      refuse("`share_coef` holds " + std::to_string(x) +
             "; the coefficients must be finite");
    }
  }
  if (in.share_lambda.size() != in.n_topics) {
    refuse("`share_lambda` has " +
           std::to_string(static_cast<long long>(in.share_lambda.size())) +
           " entries; it must have one per topic, " + int_text(in.n_topics));
  }
  for (double x : in.share_lambda) {
    if (!(x > 0.0 && x < R_PosInf)) {
      refuse("`share_lambda` holds " + std::to_string(x) +
             "; the penalties must be positive and finite");
    }
  }
}

// The threads of a training call: 1, the sequential chain, or more, on the
// dense sampler only.
constexpr int kMaxThreads = 1024;

void check_threads(const TrainingInput& in) {
  if (in.threads < 1 || in.threads > kMaxThreads) {
    refuse("`threads` must be from 1 to " + int_text(kMaxThreads) + ", not " +
           int_text(in.threads));
  }
  if (in.threads > 1 && in.sparse) {
    refuse("`threads` above 1 runs the dense sampler only, not \"sparse\"");
  }
}

}  // namespace

TrainingInput read_training(SEXP corpus, SEXP state, SEXP priors,
                            SEXP settings) {
  TrainingInput in;
  // Every list's names and types first.
  const Fields cf(corpus, "corpus",
                  {"words", "offsets", "times", "time_weights", "folds"});
  in.corpus = read_corpus(cf);
  const Fields sf(state, "state",
                  {"z", "psi", "nkw_mean", "share_coef", "share_lambda"});
  const Fields pf(priors, "priors",
                  {"alpha", "beta", "boost", "beta_index", "learn",
                   "word_topics", "doc_alpha"});
  const Fields gf(settings, "settings",
                  {"n_topics", "vocab_size", "n_iter", "verbose",
                   "trace_every", "sweep_offset", "sweep_total", "sampler",
                   "threads", "time_model"});
  in.n_topics = int_scalar(gf, "n_topics");
  in.vocab_size = int_scalar(gf, "vocab_size");
  in.n_iter = int_scalar(gf, "n_iter");
  in.verbose = flag(gf, "verbose");
  in.trace_every = int_scalar(gf, "trace_every", 0);
  in.sweep_offset = int_scalar(gf, "sweep_offset", 0);
  in.sparse = sparse_sampler(gf);
  in.threads = int_scalar(gf, "threads", 1);
  in.alpha = real_vector(pf, "alpha");
  in.beta = real_scalar(pf, "beta");
  const bool has_z = sf.get("z") != R_NilValue;
  const bool has_psi = sf.get("psi") != R_NilValue;
  if (has_z) in.z = int_vector(sf, "z");
  if (has_psi) in.psi = real_matrix(sf, "psi");
  in.keep_mean = sf.get("nkw_mean") != R_NilValue;
  if (in.keep_mean) in.nkw_mean = real_matrix(sf, "nkw_mean");
  in.share = share_time_model(gf);
  const bool has_folds = cf.get("folds") != R_NilValue;
  const bool has_coef = sf.get("share_coef") != R_NilValue;
  const bool has_lambda = sf.get("share_lambda") != R_NilValue;
  if (!in.share && (has_folds || has_coef || has_lambda)) {
    refuse(std::string(has_folds ? "`folds`"
                                 : has_coef ? "`share_coef`"
                                            : "`share_lambda`") +
           " is read by the share time model only; `time_model` is "
           "\"beta\"");
  }
  if (in.share) {
    in.folds = int_vector(cf, "folds");
    if (has_coef != has_z || has_lambda != has_z) {
      refuse(std::string(has_z ? "a starting state under the share time "
                                 "model needs `share_coef` and "
                                 "`share_lambda`"
                               : "`share_coef` and `share_lambda` are "
                                 "given without `z`; a random start "
                                 "takes neither"));
    }
    if (has_coef) in.share_coef = real_matrix(sf, "share_coef");
    if (has_lambda) in.share_lambda = real_vector(sf, "share_lambda");
  }

  // The priors, before the defaults below are sized by them.
  check_not_negative(in.n_topics, "`n_topics`");
  check_not_negative(in.vocab_size, "`vocab_size`");
  in.boost = pf.get("boost") == R_NilValue
                 ? filled_matrix(in.n_topics, 0, 0.0)
                 : real_matrix(pf, "boost");
  in.beta_index = pf.get("beta_index") == R_NilValue
                      ? zero_counts(in.vocab_size)
                      : int_vector(pf, "beta_index");
  if (pf.get("learn") == R_NilValue) {
    in.learn = zero_counts(4);
    in.learn[3] = 1;
  } else {
    in.learn = int_vector(pf, "learn");
  }
  in.word_topics = pf.get("word_topics") == R_NilValue
                       ? zero_counts(in.vocab_size)
                       : int_vector(pf, "word_topics");
  check_alpha_vector(in.alpha, in.n_topics);
  in.doc_alpha = pf.get("doc_alpha") == R_NilValue
                     ? filled_matrix(0, 0, 0.0)
                     : real_matrix(pf, "doc_alpha");
  if (pf.get("doc_alpha") != R_NilValue) {
    check_doc_alpha(in.doc_alpha, in.n_topics, in.corpus.offsets.size() - 1);
    if (in.learn.size() > 0 && in.learn[0] == 1) {
      refuse("`learn` learns alpha, but `doc_alpha` gives each document "
             "its own; covariates set it between calls");
    }
  }
  check_topic_word_prior(in.beta, in.boost, in.beta_index, in.n_topics,
                         in.vocab_size);
  check_learn_schedule(in.learn, in.beta);
  check_word_topics(in.word_topics, in.n_topics, in.vocab_size);

  // The corpus and the run.
  in.owned = check_training_corpus(in.corpus, in.n_topics, in.vocab_size);
  check_not_negative(in.n_iter, "`n_iter`");
  check_not_negative(in.trace_every, "`trace_every`");
  check_not_negative(in.sweep_offset, "`sweep_offset`");
  if (in.n_iter > 0 && in.sweep_offset > INT_MAX - in.n_iter) {
    refuse("`sweep_offset` + `n_iter` must be at most " + int_text(INT_MAX) +
           ", not " +
           std::to_string(static_cast<long long>(in.sweep_offset) +
                          in.n_iter));
  }
  in.sweep_total =
      int_scalar(gf, "sweep_total", in.sweep_offset + in.n_iter);
  check_not_negative(in.sweep_total, "`sweep_total`");

  // The state.
  if (has_z != has_psi) {
    refuse(std::string(has_z ? "`z`" : "`psi`") + " is given without " +
           (has_z ? "`psi`" : "`z`") +
           "; a starting state needs both, a random start neither");
  }
  in.random_start = !has_z;
  check_threads(in);
  if (in.sparse) check_sparse_training(in);
  if (!in.random_start) {
    check_topic_state(in.z, in.corpus.offsets, in.corpus.times.size(),
                      in.corpus.words.size(), in.n_topics);
    check_beta_state(in.psi, in.n_topics);
  }
  if (in.keep_mean) {
    check_count_mean(in.nkw_mean, in.n_topics, in.vocab_size);
  }
  if (in.share) check_share_training(in);
  return in;
}

void check_sparse_training(const TrainingInput& in) {
  const Corpus c = in.corpus.view();
  for (R_xlen_t d = 0; d < c.n_docs; ++d) {
    if (c.offsets[d + 1] <= c.offsets[d]) continue;
    const double t = c.times[d];
    const double w = c.weights[d];
    if (!(t > 0.0 && t < 1.0)) {
      refuse("`doc_times` of document " + std::to_string(d + 1) + " is " +
             std::to_string(t) +
             "; the sparse sampler needs time stamps inside (0, 1)");
    }
    if (!(w >= 0.0 && w <= 1.0)) {
      refuse("`doc_time_weights` of document " + std::to_string(d + 1) +
             " is " + std::to_string(w) +
             "; the sparse sampler needs weights in [0, 1]");
    }
  }
  // A random start's psi is the core's own.
  if (!in.random_start) {
    for (double x : in.psi) {
      if (!(x > 0.0 && x < R_PosInf)) {
        refuse("`psi` holds " + std::to_string(x) +
               "; the sparse sampler needs positive finite Beta shapes");
      }
    }
  }
  if (in.doc_alpha.size() > 0) {
    refuse("`doc_alpha` gives each document its own prior; the sparse "
           "sampler takes one alpha_k for every document (use the dense "
           "sampler with covariates)");
  }
  for (R_xlen_t w = 0; w < in.beta_index.size(); ++w) {
    if (in.beta_index[w] != 0) {
      refuse("`beta_index` gives word " + std::to_string(w + 1) +
             " a boost; the sparse sampler takes one beta for every "
             "word (no keywords, no prior matrix)");
    }
  }
  const GeneralPriors priors(in.alpha.begin(), in.n_topics, in.beta,
                             in.boost.begin(), in.boost.ncol(),
                             in.beta_index.begin(), in.vocab_size);
  if (!priors.vouch(in.owned)) {
    refuse("`alpha` and `beta` leave the weights of " +
           std::to_string(static_cast<long long>(in.owned)) +
           " tokens outside the doubles; the sparse sampler needs them "
           "finite");
  }
}

FoldinInput read_foldin(SEXP corpus, SEXP topics, SEXP priors,
                        SEXP settings) {
  FoldinInput in;
  in.corpus = read_corpus(corpus);
  const Fields tf(topics, "topics", {"phi", "psi", "share_table"});
  const Fields pf(priors, "priors", {"alpha", "doc_alpha"});
  const Fields gf(settings, "settings", {"n_iter", "burnin", "thin"});
  in.phi = real_matrix(tf, "phi");
  in.psi = real_matrix(tf, "psi");
  in.share = tf.get("share_table") != R_NilValue;
  if (in.share) in.share_table = real_matrix(tf, "share_table");
  in.alpha = real_vector(pf, "alpha");
  in.n_iter = int_scalar(gf, "n_iter");
  const int final_only = in.n_iter > 0 ? in.n_iter - 1 : 0;
  in.burnin = int_scalar(gf, "burnin", final_only);
  in.thin = int_scalar(gf, "thin", 1);
  in.owned = check_foldin_corpus(in.corpus, in.phi, in.psi);
  if (in.share) {
    const int K = in.phi.nrow();
    if (in.share_table.nrow() != K ||
        in.share_table.ncol() != share::kCells) {
      refuse("`share_table` is " + int_text(in.share_table.nrow()) + " x " +
             int_text(in.share_table.ncol()) + "; it must be K x " +
             int_text(share::kCells) + " = " + int_text(K) + " x " +
             int_text(share::kCells) + " (every topic at every cell)");
    }
    for (double x : in.share_table) {
      if (!std::isfinite(x)) {
        refuse("`share_table` holds " + std::to_string(x) +
               "; the time factors' table must be finite");
      }
    }
  }
  check_alpha_vector(in.alpha, in.phi.nrow());
  if (pf.get("doc_alpha") != R_NilValue) {
    in.doc_alpha = real_matrix(pf, "doc_alpha");
    check_doc_alpha(in.doc_alpha, in.phi.nrow(),
                    in.corpus.offsets.size() - 1);
  }
  check_kept_sweeps(in.n_iter, in.burnin, in.thin, in.owned);
  return in;
}

}  // namespace quillmere
