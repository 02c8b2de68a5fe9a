// Collapsed Gibbs sampling for topics with Beta time profiles: training and
// fold-in. Inputs are checked here, before any allocation or draw, because R
// code can reach these routines directly; once the checks pass, every index
// used in the sweeps is known to lie inside its table.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// One document's tokens through a training sweep: the plain form of every
// step, kept as the reference for the vectorised path and used wherever that
// path is not available.
void train_document_portable(const int* w, int begin, int end, int* z,
                             int* nd, int* nkw, int* nk, const double* tf,
                             double alpha, double beta, double v_beta, int K,
                             double* cum) {
  for (int i = begin; i < end; ++i) {
    int* nw = nkw + static_cast<R_xlen_t>(w[i]) * K;
    const int k_old = z[i];
    --nd[k_old];
    --nw[k_old];
    --nk[k_old];
    training_weights(nd, nw, nk, tf, alpha, beta, v_beta, K, cum);
    const int k_new = quillmere::draw_topic(cum, K);
    z[i] = k_new;
    ++nd[k_new];
    ++nw[k_new];
    ++nk[k_new];
  }
}

void foldin_document_portable(const int* w, int begin, int end, int* z,
                              int* nd, const double* phi, const double* tf,
                              double alpha, int K, double* cum) {
  for (int i = begin; i < end; ++i) {
    const double* phi_w = phi + static_cast<R_xlen_t>(w[i]) * K;
    const int k_old = z[i];
    --nd[k_old];
    foldin_weights(nd, phi_w, tf, alpha, K, cum);
    const int k_new = quillmere::draw_topic(cum, K);
    z[i] = k_new;
    ++nd[k_new];
  }
}

#if QUILLMERE_AVX2
// The vectorised path. The running sum of a token's weights is a chain of
// K dependent additions that no reordering may shorten, so everything else
// is moved off it: while one token's weights are summed, the next token's K
// weights are formed four at a time from the counts as they stand. Between
// the two tokens the counts change only at the topic just drawn and at the
// next token's old topic, and those two weights are formed again once the
// counts have moved. Each weight is the same function of the same counts as
// in the plain path, so every weight, sum and draw is the same double.
#define QM_AVX2 __attribute__((target("avx2"), always_inline)) inline

QM_AVX2 __m256d counts_plus(const int* counts, __m256d c) {
  const __m128i n =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  return _mm256_add_pd(_mm256_cvtepi32_pd(n), c);
}

// Training weight ((nd + alpha) * (nw + beta) / (nk + V beta)) * tf.
struct TrainingModel {
  using Column = int*;
  int* nd;
  int* nkw;
  int* nk;
  const double* tf;
  double alpha;
  double beta;
  double v_beta;
  int K;

  Column column(int word) const {
    return nkw + static_cast<R_xlen_t>(word) * K;
  }
  void remove(Column nw, int k) const {
    --nd[k];
    --nw[k];
    --nk[k];
  }
  void add(Column nw, int k) const {
    ++nd[k];
    ++nw[k];
    ++nk[k];
  }
  double weight(Column nw, int k) const {
    const double x = static_cast<double>(nd[k]) + alpha;
    const double y = static_cast<double>(nw[k]) + beta;
    const double p = x * y;
    const double q = static_cast<double>(nk[k]) + v_beta;
    const double r = p / q;
    return r * tf[k];
  }
  QM_AVX2 __m256d weights4(Column nw, int k) const {
    const __m256d x = counts_plus(nd + k, _mm256_set1_pd(alpha));
    const __m256d y = counts_plus(nw + k, _mm256_set1_pd(beta));
    const __m256d p = _mm256_mul_pd(x, y);
    const __m256d r =
        _mm256_div_pd(p, counts_plus(nk + k, _mm256_set1_pd(v_beta)));
    return _mm256_mul_pd(r, _mm256_loadu_pd(tf + k));
  }
};

// Fold-in weight ((nd + alpha) * phi) * tf.
struct FoldinModel {
  using Column = const double*;
  int* nd;
  const double* phi;
  const double* tf;
  double alpha;
  int K;

  Column column(int word) const {
    return phi + static_cast<R_xlen_t>(word) * K;
  }
  void remove(Column, int k) const { --nd[k]; }
  void add(Column, int k) const { ++nd[k]; }
  double weight(Column phi_w, int k) const {
    const double weight = (static_cast<double>(nd[k]) + alpha) * phi_w[k];
    return weight * tf[k];
  }
  QM_AVX2 __m256d weights4(Column phi_w, int k) const {
    const __m256d x = _mm256_mul_pd(counts_plus(nd + k, _mm256_set1_pd(alpha)),
                                    _mm256_loadu_pd(phi_w + k));
    return _mm256_mul_pd(x, _mm256_loadu_pd(tf + k));
  }
};

// A random column of a large table: fetching it two tokens ahead hides most
// of the wait for it.
template <typename T>
QM_AVX2 void prefetch(const T* column, int n) {
  const char* p = reinterpret_cast<const char*>(column);
  const R_xlen_t bytes = static_cast<R_xlen_t>(n) * sizeof(T);
  for (R_xlen_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
}

// All ones in the lanes that are negative or NaN.
QM_AVX2 __m256d negative_or_nan(__m256d g) {
  return _mm256_cmp_pd(g, _mm256_setzero_pd(), _CMP_NGE_UQ);
}

// Adds g[0..3] to the running sum one at a time, in topic order, and stores
// the four sums as one block.
QM_AVX2 double add_block(double sum, const double* g, double* cum) {
  const double s0 = sum + g[0];
  const double s1 = s0 + g[1];
  const double s2 = s1 + g[2];
  const double s3 = s2 + g[3];
  _mm256_storeu_pd(cum, _mm256_set_pd(s3, s2, s1, s0));
  return s3;
}

// All K weights of a token into `out`; returns whether none is negative or
// NaN.
template <typename Model>
QM_AVX2 bool fill_weights(const Model& m, typename Model::Column col,
                          double* out) {
  __m256d bad = _mm256_setzero_pd();
  int k = 0;
  for (; k + 4 <= m.K; k += 4) {
    const __m256d g = m.weights4(col, k);
    bad = _mm256_or_pd(bad, negative_or_nan(g));
    _mm256_storeu_pd(out + k, g);
  }
  bool ok = _mm256_movemask_pd(bad) == 0;
  for (; k < m.K; ++k) {
    out[k] = m.weight(col, k);
    ok = ok && out[k] >= 0.0;
  }
  return ok;
}

// Running sums of `g` in topic order into `cum`, returning the last. With
// `g_next`, the next token's weights are formed too, interleaved so that
// they cost the sum nothing; `next_ok` then tells whether none of them is
// negative or NaN.
template <typename Model>
QM_AVX2 double sum_weights(const Model& m, const double* __restrict g,
                           double* __restrict cum,
                           typename Model::Column next,
                           double* __restrict g_next, bool* next_ok) {
  const int K = m.K;
  double sum = 0.0;
  int k = 0;
  if (g_next != nullptr) {
    __m256d bad = _mm256_setzero_pd();
    for (; k + 4 <= K; k += 4) {
      const __m256d w = m.weights4(next, k);
      bad = _mm256_or_pd(bad, negative_or_nan(w));
      _mm256_storeu_pd(g_next + k, w);
      sum = add_block(sum, g + k, cum + k);
    }
    bool ok = _mm256_movemask_pd(bad) == 0;
    for (int j = k; j < K; ++j) {
      g_next[j] = m.weight(next, j);
      ok = ok && g_next[j] >= 0.0;
    }
    *next_ok = ok;
  } else {
    for (; k + 4 <= K; k += 4) sum = add_block(sum, g + k, cum + k);
  }
  if (k < K) {
    // The last, partial block is stored whole as well (see draw_topic_avx2);
    // its padding lanes repeat the last sum.
    double s[4];
    for (int j = 0; j < 4; ++j) {
      if (k + j < K) sum = sum + g[k + j];
      s[j] = sum;
    }
    _mm256_storeu_pd(cum + k, _mm256_loadu_pd(s));
  }
  return sum;
}

// One document's tokens through a sweep. `cum`, `g` and `g_next` are
// scratch of K doubles rounded up to a multiple of four.
template <typename Model>
QM_AVX2 void resample_document(const Model m, const int* w, int begin,
                               int end, int* z, double* cum, double* g,
                               double* g_next) {
  if (begin >= end) return;
  typename Model::Column col = m.column(w[begin]);
  m.remove(col, z[begin]);
  bool ok = fill_weights(m, col, g);
  for (int i = begin;; ++i) {
    const bool more = i + 1 < end;
    const typename Model::Column next = more ? m.column(w[i + 1]) : col;
    if (i + 2 < end) prefetch(m.column(w[i + 2]), m.K);
    bool next_ok = false;
    const double total =
        sum_weights(m, g, cum, next, more ? g_next : nullptr, &next_ok);
    const int k_new = quillmere::draw_topic_avx2(cum, m.K, total, ok);
    z[i] = k_new;
    m.add(col, k_new);
    if (!more) return;
    const int k_next = z[i + 1];
    m.remove(next, k_next);
    const double a = m.weight(next, k_new);
    const double b = m.weight(next, k_next);
    g_next[k_new] = a;
    g_next[k_next] = b;
    ok = next_ok && a >= 0.0 && b >= 0.0;
    std::swap(g, g_next);
    col = next;
  }
}

__attribute__((target("avx2"))) void train_document_avx2(
    const TrainingModel& m, const int* w, int begin, int end, int* z,
    double* cum, double* g, double* g_next) {
  resample_document(m, w, begin, end, z, cum, g, g_next);
}

__attribute__((target("avx2"))) void foldin_document_avx2(
    const FoldinModel& m, const int* w, int begin, int end, int* z,
    double* cum, double* g, double* g_next) {
  resample_document(m, w, begin, end, z, cum, g, g_next);
}
#undef QM_AVX2
#endif

// The vectorised path runs where the processor has AVX2, unless the
// environment variable QUILLMERE_PORTABLE is set to anything but "" or "0";
// both paths give the same results bit for bit, so the switch exists only to
// test and time the portable one.
bool use_avx2() {
#if QUILLMERE_AVX2
  const char* portable = std::getenv("QUILLMERE_PORTABLE");
  if (portable != nullptr && portable[0] != '\0' &&
      std::strcmp(portable, "0") != 0) {
    return false;
  }
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Per-call scratch of the vectorised path: two tokens' weights and their
// running sums, each padded to a multiple of four so that whole blocks can
// be loaded and stored. Empty on the portable path.
struct VectorScratch {
  VectorScratch(int n_topics, bool fast)
      : padded(fast ? (static_cast<std::size_t>(n_topics) + 3) / 4 * 4 : 0),
        data(3 * padded, 0.0) {}
  double* weights() { return data.data(); }
  double* next_weights() { return data.data() + padded; }
  double* sums() { return data.data() + 2 * padded; }

  std::size_t padded;
  std::vector<double> data;
};

// Method-of-moments refit of every topic's Beta parameters from the time
// stamps of its tokens. Topics with too few tokens or no usable spread keep
// their previous parameters; NaN passes every test and flows on. Each
// topic's three sums run over the documents in order; they are kept for all
// topics at once in `sums` (3 K doubles) so that ndk is read in storage
// order rather than one row at a time.
void estimate_psi(const IntegerMatrix& ndk, const NumericVector& doc_times,
                  NumericMatrix& psi, std::vector<double>& sums) {
  const int n_topics = ndk.nrow();
  const R_xlen_t n_docs = ndk.ncol();
  const R_xlen_t psi_rows = psi.nrow();
  const int* counts = ndk.begin();
  const double* times = doc_times.begin();
  double* ab = psi.begin();
  std::fill(sums.begin(), sums.end(), 0.0);
  double* s0 = sums.data();
  double* s1 = s0 + n_topics;
  double* s2 = s1 + n_topics;
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    const int* column = counts + d * n_topics;
    const double t = times[d];
    for (int k = 0; k < n_topics; ++k) {
      const double n = static_cast<double>(column[k]);
      s0[k] = s0[k] + n;
      const double p = n * t;
      s1[k] = s1[k] + p;
      s2[k] = s2[k] + p * t;
    }
  }
  for (int k = 0; k < n_topics; ++k) {
    if (s0[k] < 2.0) continue;
    const double m = s1[k] / s0[k];
    const double v = s2[k] / s0[k] - m * m;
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

  std::vector<double> psi_sums(3 * static_cast<std::size_t>(K), 0.0);
  const bool fast = use_avx2();
  quillmere::TimeFactorCache factors(fast ? K : 0);
  VectorScratch scratch(K, fast);

  run_guarded([&] {
    for (int iter = 0; iter < n_iter;) {
      if (fast) factors.reset(psi.begin(), K);
      for (R_xlen_t d = 0; d < n_docs; ++d) {
        int* nd = ndkp + d * K;
        if (!fast) {
          quillmere::topic_time_factors(times[d], weights[d], psi.begin(), K,
                                        time_factors);
          train_document_portable(w, off[d], off[d + 1], zp, nd, nkwp, nkp,
                                  tf, alpha, beta, v_beta, K, cum);
          continue;
        }
#if QUILLMERE_AVX2
        // A document without tokens has no use for its factors.
        if (off[d + 1] <= off[d]) continue;
        factors.fill(times[d], weights[d], false, tf);
        const TrainingModel model = {nd,    nkwp, nkp,    tf,
                                     alpha, beta, v_beta, K};
        train_document_avx2(model, w, off[d], off[d + 1], zp, scratch.sums(),
                            scratch.weights(), scratch.next_weights());
#endif
      }
      estimate_psi(ndk, doc_times, psi, psi_sums);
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

  const bool fast = use_avx2();
  quillmere::TimeFactorCache factors(fast ? K : 0);
  VectorScratch scratch(K, fast);

  run_guarded([&] {
    // psi is fixed for the whole call.
    if (fast) factors.reset(psi.begin(), psi_rows);
    for (int iter = 0; iter < n_iter; ++iter) {
      for (R_xlen_t d = 0; d < n_docs; ++d) {
        int* nd = ndkp + d * K;
        if (!fast) {
          if (R_isnancpp(times[d])) {
            std::fill(time_factors.begin(), time_factors.end(), 1.0);
          } else {
            quillmere::topic_time_factors(times[d], weights[d], psi.begin(),
                                          psi_rows, time_factors);
          }
          foldin_document_portable(w, off[d], off[d + 1], zp, nd, phip, tf,
                                   alpha, K, cum);
          continue;
        }
#if QUILLMERE_AVX2
        if (off[d + 1] <= off[d]) continue;
        factors.fill(times[d], weights[d], true, tf);
        const FoldinModel model = {nd, phip, tf, alpha, K};
        foldin_document_avx2(model, w, off[d], off[d + 1], zp, scratch.sums(),
                             scratch.weights(), scratch.next_weights());
#endif
      }
      Rcpp::checkUserInterrupt();
    }
  });
  return ndk;
}
