#include "checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quillmere {

namespace {

// The cast picks one std::to_string overload, whichever integer type R_xlen_t is on the platform.
std::string count_text(R_xlen_t n) {
  return std::to_string(static_cast<long long>(n));
}

// A non-empty half-open range [start, end) and its 0-based document; doc = -1 marks that no range
// has been seen yet.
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

}  // namespace

// Declared [[noreturn]] in the header, so callers rely on nothing after it running: later lines
// may assume that the tested rule holds.
void refuse(const std::string& message) {
  throw std::invalid_argument(message);
}

// R's integer NA is stored as INT_MIN and would otherwise print as -2147483648.
std::string int_text(int x) {
  return x == NA_INTEGER ? std::string("NA") : std::to_string(x);
}

// The limit is one below INT_MAX so that the number of offsets, one more than the documents, still
// fits an int.
R_xlen_t document_count(const Rcpp::NumericVector& doc_times) {
  const R_xlen_t n_docs = doc_times.size();
  if (n_docs > INT_MAX - 1) {
    refuse("`doc_times` has " + count_text(n_docs) +
           " documents; at most 2147483646 are supported");
  }
  return n_docs;
}

void check_not_negative(int value, const std::string& what) {
  // R's integer NA is the most negative int, so it is refused here too.
  if (value < 0) {
    refuse(what + " must not be negative, not " + int_text(value));
  }
}

// Longer vectors pass and their surplus entries are ignored. With no documents, one offset is
// still required.
void check_lengths(const Rcpp::IntegerVector& doc_offsets,
                   const Rcpp::NumericVector& doc_time_weights,
                   R_xlen_t n_docs) {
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

// A document whose end is not past its start is empty and its offsets are
// never used.
R_xlen_t check_document_ranges(const Rcpp::IntegerVector& doc_offsets,
                               R_xlen_t n_docs, R_xlen_t n_tokens) {
  const int* off = doc_offsets.begin();
  R_xlen_t owned = 0;
  bool ascending = true;
  TokenRange previous = {0, 0, -1};
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    const int start = off[d];
    const int end = off[d + 1];
    if (end <= start) continue;
    // An NA start is negative and is refused here. An NA end never gets this far: as the smallest
    // int it is not past any start, so the document counts as empty.
    if (start < 0 || static_cast<R_xlen_t>(end) > n_tokens) {
      refuse("`doc_offsets` gives document " + count_text(d + 1) +
             " the token range [" + int_text(start) + ", " + int_text(end) +
             "), outside the " + count_text(n_tokens) + " tokens of `words`");
    }
    // Cannot overflow, as 0 <= start < end holds by now.
    owned += end - start;
    // Comparing with the last non-empty range is enough: if each start is at or past the previous
    // end, all ranges are disjoint. [0, 3) then [3, 5) stays ascending; [3, 5) then [0, 3) clears
    // the flag although nothing overlaps, which the sort below settles.
    if (previous.doc >= 0 && start < previous.end) ascending = false;
    previous = {start, end, d};
  }
  // Ranges in order need neither the sort nor its memory.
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
  // With non-empty ranges sorted by start, any overlap shows up between some pair of neighbours,
  // equal starts included. For example [4, 6) and [0, 5) sort to [0, 5), [4, 6), and 4 < 5 is
  // refused.
  for (std::size_t j = 1; j < ranges.size(); ++j) {
    if (ranges[j].start < ranges[j - 1].end) {
      refuse_overlap(ranges[j - 1], ranges[j]);
    }
  }
  // Documents may thus lie in any order and leave gaps between them; unowned tokens are not
  // counted.
  return owned;
}

// Reads `words` through the offsets, so the ranges must have been checked first. Tokens outside
// every document are not looked at and may hold anything.
void check_word_indices(const Rcpp::IntegerVector& words,
                        const Rcpp::IntegerVector& doc_offsets,
                        R_xlen_t n_docs, int n_words,
                        const std::string& bound) {
  const int* w = words.begin();
  const int* off = doc_offsets.begin();
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    for (int i = off[d]; i < off[d + 1]; ++i) {
      // NA is negative, so it fails the first test.
      if (w[i] >= 0 && w[i] < n_words) continue;
      const std::string held =
          w[i] == NA_INTEGER ? std::string("NA") : "index " + int_text(w[i]);
      // With no words the range would read 0..-1, hence the separate wording.
      const std::string valid =
          n_words > 0 ? "outside 0.." + int_text(n_words - 1)
                      : "but no index is valid";
      refuse("`words` holds " + held + " at position " +
             count_text(static_cast<R_xlen_t>(i) + 1) + ", " + valid + " (" +
             bound + " = " + int_text(n_words) + ")");
    }
  }
}

// Zero topics are accepted as long as no document owns a token, since no topic then has to be
// drawn.
void check_topics_for_tokens(int n_topics, R_xlen_t owned,
                             const std::string& what) {
  if (n_topics < 1 && owned > 0) {
    refuse(what + " gives " + int_text(n_topics) + " topics, but the documents "
           "own " + count_text(owned) + " tokens; at least 1 topic is needed");
  }
}

// The length must match exactly, as `z` has one entry per token, owned or not; the values are
// tested for owned tokens alone.
void check_topic_state(const Rcpp::IntegerVector& z,
                       const Rcpp::IntegerVector& doc_offsets,
                       R_xlen_t n_docs, R_xlen_t n_tokens, int n_topics) {
  if (z.size() != n_tokens) {
    refuse("`z` has " + count_text(z.size()) + " entries, but `words` has " +
           count_text(n_tokens) + " tokens");
  }
  const int* topic = z.begin();
  const int* off = doc_offsets.begin();
  for (R_xlen_t d = 0; d < n_docs; ++d) {
    for (int i = off[d]; i < off[d + 1]; ++i) {
      if (topic[i] >= 0 && topic[i] < n_topics) continue;
      const std::string held = topic[i] == NA_INTEGER
                                   ? std::string("NA")
                                   : "topic " + int_text(topic[i]);
      refuse("`z` holds " + held + " at position " +
             count_text(static_cast<R_xlen_t>(i) + 1) + " (document " +
             count_text(d + 1) + "), outside 0.." + int_text(n_topics - 1) +
             " (n_topics = " + int_text(n_topics) + ")");
    }
  }
}

// Tests the shape alone; the values, NaN included, are not examined here.
void check_beta_state(const Rcpp::NumericMatrix& psi, int n_topics) {
  if (psi.nrow() != n_topics || psi.ncol() != 2) {
    refuse("`psi` is " + int_text(psi.nrow()) + " x " + int_text(psi.ncol()) +
           "; it must be n_topics x 2 = " + int_text(n_topics) +
           " x 2 (the Beta shapes a and b of every topic)");
  }
}

void check_count_mean(const Rcpp::NumericMatrix& mean, int n_topics,
                      int vocab_size) {
  if (mean.nrow() != n_topics || mean.ncol() != vocab_size) {
    refuse("`nkw_mean` is " + int_text(mean.nrow()) + " x " +
           int_text(mean.ncol()) + "; it must be n_topics x vocab_size = " +
           int_text(n_topics) + " x " + int_text(vocab_size));
  }
  for (double x : mean) {
    // Written as a negated conjunction because comparisons with NaN are false, so NaN is refused
    // along with negative and infinite entries.
    if (!(x >= 0.0 && x < R_PosInf)) {
      refuse("`nkw_mean` holds " + std::to_string(x) +
             "; a mean of counts must be finite and at least 0");
    }
  }
}

// The order matters: non-negative counts, thin >= 1 and burnin < n_iter together keep the count of
// kept sweeps below free of overflow and of division by zero.
void check_kept_sweeps(int n_iter, int burnin, int thin, R_xlen_t owned) {
  check_not_negative(n_iter, "`n_iter`");
  check_not_negative(burnin, "`burnin`");
  if (thin < 1) {
    refuse("`thin` must be at least 1, not " + int_text(thin));
  }
  if (burnin >= n_iter) {
    refuse("`burnin` (" + int_text(burnin) +
           ") must be less than `n_iter` (" + int_text(n_iter) +
           "), so that some sweep is kept");
  }
  // Every count and every partial sum is then an integer below 2^53.
  const int kept = (n_iter - burnin - 1) / thin + 1;
  // With n_iter = 100, burnin = 50 and thin = 10, kept is 49 / 10 + 1 = 5 (sweeps 60, 70, 80, 90,
  // 100). The product is formed in double, where an int product could overflow.
  if (static_cast<double>(owned) * kept >= 9007199254740992.0) {
    refuse("`n_iter`, `burnin` and `thin` keep too many sweeps of " +
           count_text(owned) + " tokens for exact sums");
  }
}

}  // namespace quillmere

namespace quillmere {

namespace {

// Zero passes; NaN, NA and infinities fail std::isfinite.
bool usable_prior(double x) { return std::isfinite(x) && x >= 0.0; }

// Refuses per-word codes of another length than the vocabulary or outside
// [0, largest]; `meaning` tells what the codes stand for.
void check_word_codes(const Rcpp::IntegerVector& codes,
                      const std::string& name, int vocab_size, int largest,
                      const std::string& meaning) {
  if (codes.size() != vocab_size) {
    refuse(name + " has " + count_text(codes.size()) + " entries; it needs " +
           int_text(vocab_size) + ", one per word");
  }
  for (R_xlen_t w = 0; w < codes.size(); ++w) {
    const int c = codes[w];
    // NA fails as a negative code. When largest is 0, the one valid code is 0.
    if (c < 0 || c > largest) {
      refuse(name + " entry " + count_text(w + 1) + " is " + int_text(c) +
             "; it must lie in [0, " + int_text(largest) + "] " + meaning);
    }
  }
}

}  // namespace

void check_alpha_vector(const Rcpp::NumericVector& alpha, int n_topics) {
  if (alpha.size() != n_topics) {
    refuse("`alpha` has " + count_text(alpha.size()) + " entries; it needs " +
           int_text(n_topics) + ", one per topic");
  }
  for (R_xlen_t k = 0; k < alpha.size(); ++k) {
    if (!usable_prior(alpha[k])) {
      refuse("`alpha` must hold finite numbers >= 0; entry " +
             count_text(k + 1) + " is " + std::to_string(alpha[k]));
    }
  }
}

void check_doc_alpha(const Rcpp::NumericMatrix& doc_alpha, int n_topics,
                     R_xlen_t n_docs) {
  if (doc_alpha.nrow() != n_topics || doc_alpha.ncol() != n_docs) {
    refuse("`doc_alpha` is " + count_text(doc_alpha.nrow()) + " x " +
           count_text(doc_alpha.ncol()) + "; it needs " + int_text(n_topics) +
           " x " + count_text(n_docs) + ", topics x documents");
  }
  for (R_xlen_t i = 0; i < doc_alpha.size(); ++i) {
    if (!usable_prior(doc_alpha[i])) {
      refuse("`doc_alpha` must hold finite numbers >= 0; entry " +
             count_text(i + 1) + " is " + std::to_string(doc_alpha[i]));
    }
  }
}

// Tests run from shapes to values to combinations: the final loop uses the codes as column
// subscripts, so they must already be known to lie within `boost`.
void check_topic_word_prior(double beta, const Rcpp::NumericMatrix& boost,
                            const Rcpp::IntegerVector& beta_index,
                            int n_topics, int vocab_size) {
  if (!usable_prior(beta)) {
    refuse("`beta` must be a finite number >= 0, not " + std::to_string(beta));
  }
  if (boost.nrow() != n_topics) {
    refuse("`boost` has " + int_text(boost.nrow()) + " rows; it needs " +
           int_text(n_topics) + ", one per topic");
  }
  const int C = boost.ncol();
  check_word_codes(beta_index, "`beta_index`", vocab_size, C,
                   "(0: no boost, c: column c of `boost`)");
  for (R_xlen_t i = 0; i < boost.size(); ++i) {
    if (!usable_prior(boost[i])) {
      refuse("`boost` must hold finite numbers >= 0; entry " +
             count_text(i + 1) + " is " + std::to_string(boost[i]));
    }
  }
  // Every prior beta + boost must be positive.
  if (beta > 0.0) return;
  // With beta = 0 a word's prior is its boost alone, so each word needs a column that is positive
  // in every topic. Columns no word refers to may still hold zeros.
  for (R_xlen_t w = 0; w < beta_index.size(); ++w) {
    const int c = beta_index[w];
    if (c == 0) {
      refuse("`beta` is 0 and word " + count_text(w + 1) +
             " has no boost: its prior would be 0");
    }
    for (int k = 0; k < n_topics; ++k) {
      // The matrix is stored by column and codes start at 1: with 3 topics, c = 2 and k = 1 give
      // entry (2 - 1) * 3 + 1 = 4. Widening before the multiplication keeps large tables from
      // overflowing an int.
      if (!(boost[static_cast<R_xlen_t>(c - 1) * n_topics + k] > 0.0)) {
        refuse("`beta` is 0 and word " + count_text(w + 1) +
               " has a boost of 0 in topic " + int_text(k + 1) +
               ": its prior would be 0");
      }
    }
  }
}

// The length is tested first because the entries are then read by position.
void check_learn_schedule(const Rcpp::IntegerVector& learn, double beta) {
  if (learn.size() != 4) {
    refuse("`learn` must hold 4 integers (alpha, beta, burnin, every), not " +
           count_text(learn.size()));
  }
  for (int i = 0; i < 2; ++i) {
    if (learn[i] != 0 && learn[i] != 1) {
      refuse("`learn`'s first two entries must be 0 or 1, not " +
             int_text(learn[i]));
    }
  }
  check_not_negative(learn[2], "`learn` burnin");
  if (learn[3] < 1) {
    refuse("`learn` every must be at least 1, not " + int_text(learn[3]));
  }
  // A beta of 0 is acceptable while it stays fixed; the negated test also refuses NaN.
  if (learn[1] == 1 && !(beta > 0.0)) {
    refuse("`beta` must be positive to be learned, not " +
           std::to_string(beta));
  }
}

// Topics count from 1 here because 0 means none, so n_topics itself is a valid code, unlike in
// `z`, where the largest topic is n_topics - 1.
void check_word_topics(const Rcpp::IntegerVector& word_topics, int n_topics,
                       int vocab_size) {
  check_word_codes(word_topics, "`word_topics`", vocab_size, n_topics,
                   "(0: none)");
}

}  // namespace quillmere
