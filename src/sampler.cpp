// Collapsed Gibbs sampling for topics with Beta time profiles: training and
// fold-in. Inputs are checked here, before any allocation or draw, because R
// code can reach these routines directly; once the checks pass, every index
// used in the sweeps is known to lie inside its table.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "sampling.h"

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

[[noreturn]] void refuse(const std::string& message) {
  throw std::invalid_argument(message);
}

std::string int_text(int x) {
  return x == NA_INTEGER ? std::string("NA") : std::to_string(x);
}

std::string count_text(R_xlen_t n) {
  return std::to_string(static_cast<long long>(n));
}

// ---- input checks --------------------------------------------------------

R_xlen_t document_count(const NumericVector& doc_times) {
  const R_xlen_t n_docs = doc_times.size();
  // Offsets and matrix columns are 32-bit in R.
  if (n_docs > INT_MAX - 1) {
    refuse("`doc_times` has " + count_text(n_docs) +
           " documents; at most 2147483646 are supported");
  }
  return n_docs;
}

void check_lengths(const IntegerVector& doc_offsets,
                   const NumericVector& doc_time_weights, R_xlen_t n_docs) {
  if (doc_offsets.size() < n_docs + 1) {
    refuse("`doc_offsets` has " + count_text(doc_offsets.size()) +
           " entries, but `doc_times` has " + count_text(n_docs) +
           " documents, so it needs at least " + count_text(n_docs + 1));
  }
  if (doc_time_weights.size() < n_docs) {
    refuse("`doc_time_weights` has " + count_text(doc_time_weights.size()) +
           " entries, but `doc_times` has " + count_text(n_docs) +
           " documents");
  }
}

struct TokenRange {
  int start;
  int end;
  R_xlen_t doc;
};

[[noreturn]] void refuse_overlap(const TokenRange& a, const TokenRange& b) {
  refuse("`doc_offsets` gives documents " + count_text(a.doc + 1) + " and " +
         count_text(b.doc + 1) + " overlapping token ranges [" +
         int_text(a.start) + ", " + int_text(a.end) + ") and [" +
         int_text(b.start) + ", " + int_text(b.end) + ")");
}

// Checks that every non-empty document range lies in [0, N) and that no two
// overlap; returns the number of tokens the documents own. A document whose
// end is not past its start is empty and its offsets are never used.
R_xlen_t check_document_ranges(const IntegerVector& doc_offsets,
                               R_xlen_t n_docs, R_xlen_t n_tokens) {
  const int* off = doc_offsets.begin();
  R_xlen_t owned = 0;
  bool ascending = true;
  TokenRange previous = {0, 0, -1};
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    const int start = off[d];
    const int end = off[d + 1];
    if (end <= start) continue;
    if (start < 0 || static_cast<R_xlen_t>(end) > n_tokens) {
      refuse("`doc_offsets` gives document " + count_text(d + 1) +
             " the token range [" + int_text(start) + ", " + int_text(end) +
             "), outside the " + count_text(n_tokens) + " tokens of `words`");
    }
    owned += end - start;
    if (previous.doc >= 0 && start < previous.end) ascending = false;
    previous = {start, end, d};
  }
  if (ascending) return owned;

  // Out of order: sort the ranges to find an overlap, if there is one.
  std::vector<TokenRange> ranges;
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    if (off[d + 1] > off[d]) ranges.push_back({off[d], off[d + 1], d});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const TokenRange& a, const TokenRange& b) {
              return a.start < b.start;
            });
  for (std::size_t j = 1; j < ranges.size(); ++j) {
    if (ranges[j].start < ranges[j - 1].end) {
      refuse_overlap(ranges[j - 1], ranges[j]);
    }
  }
  return owned;
}

// Every token a document owns must index a column of the word table.
void check_word_indices(const IntegerVector& words,
                        const IntegerVector& doc_offsets, R_xlen_t n_docs,
                        int n_words, const std::string& bound) {
  const int* w = words.begin();
  const int* off = doc_offsets.begin();
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    for (int i = off[d]; i < off[d + 1]; ++i) {
      if (w[i] >= 0 && w[i] < n_words) continue;
      const std::string held =
          w[i] == NA_INTEGER ? std::string("NA") : "index " + int_text(w[i]);
      const std::string valid =
          n_words > 0 ? "outside 0.." + int_text(n_words - 1)
                      : "but no index is valid";
      refuse("`words` holds " + held + " at position " +
             count_text(static_cast<R_xlen_t>(i) + 1) + ", " + valid + " (" +
             bound + " = " + int_text(n_words) + ")");
    }
  }
}

void check_topics_for_tokens(int n_topics, R_xlen_t owned,
                             const std::string& what) {
  if (n_topics < 1 && owned > 0) {
    refuse(what + " gives " + int_text(n_topics) + " topics, but the documents "
           "own " + count_text(owned) + " tokens; at least 1 topic is needed");
  }
}

// ---- allocation ----------------------------------------------------------

// R signals allocation failure by a long jump; catching it here lets the
// call unwind normally, so R's random-number state is still handed back.
SEXP allocate(SEXPTYPE type, R_xlen_t n) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(type, n); });
}

SEXP allocate_matrix(SEXPTYPE type, int n_row, int n_col) {
  return Rcpp::unwindProtect(
      [&] { return Rf_allocMatrix(type, n_row, n_col); });
}

IntegerVector zero_counts(R_xlen_t n) {
  IntegerVector x(allocate(INTSXP, n));
  std::fill(x.begin(), x.end(), 0);
  return x;
}

IntegerMatrix zero_count_matrix(int n_row, int n_col) {
  IntegerMatrix x(allocate_matrix(INTSXP, n_row, n_col));
  std::fill(x.begin(), x.end(), 0);
  return x;
}

NumericMatrix flat_beta_parameters(int n_topics) {
  NumericMatrix x(allocate_matrix(REALSXP, n_topics, 2));
  std::fill(x.begin(), x.end(), 1.0);
  return x;
}

// R reports an error by a long jump, and so does a warning when a handler
// exits (tryCatch, options(warn = 2)). While the sweeps run, R may raise
// either: the Beta function warns about extreme shapes, and the console that
// takes the progress lines may fail. Run under unwindProtect, such a jump
// becomes an exception that unwinds this call, so the scratch arrays are
// freed and R's generator is handed back with every draw made so far.
// Exceptions thrown by `sweeps` must not cross R's frames: they are carried
// out and rethrown here.
template <typename Sweeps>
void run_guarded(Sweeps&& sweeps) {
  std::exception_ptr failure;
  Rcpp::unwindProtect([&]() -> SEXP {
    try {
      sweeps();
    } catch (...) {
      failure = std::current_exception();
    }
    return R_NilValue;
  });
  if (failure) std::rethrow_exception(failure);
}

// ---- sampling steps ------------------------------------------------------

// Random first topic for every token a document owns, in document order.
void assign_initial_topics(const int* off, R_xlen_t n_docs, int n_topics,
                           int* z, int* ndk) {
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    int* nd = ndk + d * n_topics;
    for (int i = off[d]; i < off[d + 1]; ++i) {
      const int k = quillmere::draw_initial_topic(n_topics);
      z[i] = k;
      ++nd[k];
    }
  }
}

// Running sums of one training token's topic weights, counts taken with the
// token removed. The order and grouping of every operation is fixed.
inline void training_weights(const int* nd, const int* nw, const int* nk,
                             const double* tf, double alpha, double beta,
                             double v_beta, int n_topics, double* cumulative) {
  double sum = 0.0;
  for (int k = 0; k < n_topics; ++k) {
    const double x = static_cast<double>(nd[k]) + alpha;
    const double y = static_cast<double>(nw[k]) + beta;
    const double p = x * y;
    const double q = static_cast<double>(nk[k]) + v_beta;
    const double r = p / q;
    const double g = r * tf[k];
    sum = sum + g;
    cumulative[k] = sum;
  }
}

// Fold-in's weights: the word term is the fixed phi column itself.
inline void foldin_weights(const int* nd, const double* phi_w,
                           const double* tf, double alpha, int n_topics,
                           double* cumulative) {
  double sum = 0.0;
  for (int k = 0; k < n_topics; ++k) {
    double weight = (static_cast<double>(nd[k]) + alpha) * phi_w[k];
    weight = weight * tf[k];
    sum = sum + weight;
    cumulative[k] = sum;
  }
}

// Method-of-moments refit of every topic's Beta parameters from the time
// stamps of its tokens. Topics with too few tokens or no usable spread keep
// their previous parameters; NaN passes every test and flows on.
void estimate_psi(const IntegerMatrix& ndk, const NumericVector& doc_times,
                  NumericMatrix& psi) {
  const int n_topics = ndk.nrow();
  const R_xlen_t n_docs = ndk.ncol();
  const R_xlen_t psi_rows = psi.nrow();
  const int* counts = ndk.begin();
  const double* times = doc_times.begin();
  double* ab = psi.begin();
  for (int k = 0; k < n_topics; ++k) {
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    for (R_xlen_t d = 0; d < n_docs; ++d) {
      const double n = static_cast<double>(counts[k + d * n_topics]);
      const double t = times[d];
      s0 = s0 + n;
      const double p = n * t;
      s1 = s1 + p;
      s2 = s2 + p * t;
    }
    if (s0 < 2.0) continue;
    const double m = s1 / s0;
    const double v = s2 / s0 - m * m;
    if (v <= 1e-10) continue;
    const double r = 1.0 - m;
    const double q = (m * r) / v - 1.0;
    if (q <= 0.0) continue;
    const double lo = r < m ? r : m;
    const double s = q < 1.0 / lo ? 1.0 / lo : q;
    ab[k] = m * s;
    ab[psi_rows + k] = r * s;
  }
}

void report_progress(bool verbose, int iter, int n_iter) {
  if (verbose && (iter % 50 == 0 || iter == n_iter)) {
    Rcpp::Rcout << "iteration " << iter << " / " << n_iter << "\n";
  }
}

}  // namespace

// [[Rcpp::export]]
List qm_gibbs_cpp(IntegerVector words, IntegerVector doc_offsets,
                  NumericVector doc_times, NumericVector doc_time_weights,
                  int n_topics, int vocab_size, double alpha, double beta,
                  int n_iter, bool verbose) {
  const R_xlen_t n_tokens = words.size();
  const R_xlen_t n_docs = document_count(doc_times);
  if (n_topics < 0) {
    refuse("`n_topics` must not be negative, not " + int_text(n_topics));
  }
  if (vocab_size < 0) {
    refuse("`vocab_size` must not be negative, not " + int_text(vocab_size));
  }
  check_lengths(doc_offsets, doc_time_weights, n_docs);
  const R_xlen_t owned = check_document_ranges(doc_offsets, n_docs, n_tokens);
  check_topics_for_tokens(n_topics, owned, "`n_topics`");
  check_word_indices(words, doc_offsets, n_docs, vocab_size, "vocab_size");

  const int K = n_topics;
  IntegerVector z = zero_counts(n_tokens);
  IntegerVector nk = zero_counts(K);
  IntegerMatrix ndk = zero_count_matrix(K, static_cast<int>(n_docs));
  IntegerMatrix nkw = zero_count_matrix(K, vocab_size);
  NumericMatrix psi = flat_beta_parameters(K);

  const int* w = words.begin();
  const int* off = doc_offsets.begin();
  const double* times = doc_times.begin();
  const double* weights = doc_time_weights.begin();
  int* zp = z.begin();
  int* ndkp = ndk.begin();
  int* nkwp = nkw.begin();
  int* nkp = nk.begin();

  assign_initial_topics(off, n_docs, K, zp, ndkp);
  // Word and topic totals follow from the initial topics; tallying them in a
  // second pass lets fold-in share the drawing loop.
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    for (int i = off[d]; i < off[d + 1]; ++i) {
      ++nkwp[zp[i] + static_cast<R_xlen_t>(w[i]) * K];
      ++nkp[zp[i]];
    }
  }

  std::vector<double> time_factors(K, 0.0);
  std::vector<double> cumulative(K, 0.0);
  double* tf = time_factors.data();
  double* cum = cumulative.data();
  const double v_beta = static_cast<double>(vocab_size) * beta;

  run_guarded([&] {
    for (int iter = 0; iter < n_iter;) {
      for (R_xlen_t d = 0; d < n_docs; ++d) {
        quillmere::topic_time_factors(times[d], weights[d], psi.begin(), K,
                                      time_factors);
        int* nd = ndkp + d * K;
        for (int i = off[d]; i < off[d + 1]; ++i) {
          int* nw = nkwp + static_cast<R_xlen_t>(w[i]) * K;
          const int k_old = zp[i];
          --nd[k_old];
          --nw[k_old];
          --nkp[k_old];
          training_weights(nd, nw, nkp, tf, alpha, beta, v_beta, K, cum);
          const int k_new = quillmere::draw_topic(cum, K);
          zp[i] = k_new;
          ++nd[k_new];
          ++nw[k_new];
          ++nkp[k_new];
        }
      }
      estimate_psi(ndk, doc_times, psi);
      Rcpp::checkUserInterrupt();
      ++iter;
      report_progress(verbose, iter, n_iter);
    }
  });

  return List::create(Rcpp::Named("ndk") = ndk, Rcpp::Named("nkw") = nkw,
                      Rcpp::Named("nk") = nk, Rcpp::Named("psi") = psi);
}

// [[Rcpp::export]]
IntegerMatrix qm_foldin_cpp(IntegerVector words, IntegerVector doc_offsets,
                            NumericVector doc_times,
                            NumericVector doc_time_weights, NumericMatrix phi,
                            NumericMatrix psi, double alpha, int n_iter) {
  const R_xlen_t n_tokens = words.size();
  const R_xlen_t n_docs = document_count(doc_times);
  const int K = phi.nrow();
  const int n_words = phi.ncol();
  check_lengths(doc_offsets, doc_time_weights, n_docs);
  if (psi.ncol() != 2) {
    refuse("`psi` has " + int_text(psi.ncol()) +
           " columns; it must have 2 (the Beta shapes a and b)");
  }
  if (psi.nrow() < K) {
    refuse("`psi` has " + int_text(psi.nrow()) + " rows, but `phi` has " +
           int_text(K) + " topics (rows)");
  }
  const R_xlen_t owned = check_document_ranges(doc_offsets, n_docs, n_tokens);
  check_topics_for_tokens(K, owned, "`phi`");
  check_word_indices(words, doc_offsets, n_docs, n_words, "ncol(phi)");

  IntegerVector z = zero_counts(n_tokens);
  IntegerMatrix ndk = zero_count_matrix(K, static_cast<int>(n_docs));

  const int* w = words.begin();
  const int* off = doc_offsets.begin();
  const double* times = doc_times.begin();
  const double* weights = doc_time_weights.begin();
  const double* phip = phi.begin();
  const R_xlen_t psi_rows = psi.nrow();
  int* zp = z.begin();
  int* ndkp = ndk.begin();

  assign_initial_topics(off, n_docs, K, zp, ndkp);

  std::vector<double> time_factors(K, 1.0);
  std::vector<double> cumulative(K, 0.0);
  double* tf = time_factors.data();
  double* cum = cumulative.data();

  run_guarded([&] {
    for (int iter = 0; iter < n_iter; ++iter) {
      for (R_xlen_t d = 0; d < n_docs; ++d) {
        if (R_isnancpp(times[d])) {
          std::fill(time_factors.begin(), time_factors.end(), 1.0);
        } else {
          quillmere::topic_time_factors(times[d], weights[d], psi.begin(),
                                        psi_rows, time_factors);
        }
        int* nd = ndkp + d * K;
        for (int i = off[d]; i < off[d + 1]; ++i) {
          const double* phi_w = phip + static_cast<R_xlen_t>(w[i]) * K;
          const int k_old = zp[i];
          --nd[k_old];
          foldin_weights(nd, phi_w, tf, alpha, K, cum);
          const int k_new = quillmere::draw_topic(cum, K);
          zp[i] = k_new;
          ++nd[k_new];
        }
      }
      Rcpp::checkUserInterrupt();
    }
  });
  return ndk;
}
