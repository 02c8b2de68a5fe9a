/*
 * Validates the slots of a compressed sparse column matrix and counts the tokens in the columns
 * asked for. check_sparse_counts() runs the steps in a fixed order: column starts, then column
 * numbers, then the stored entries. Each step makes the indexing of the next one valid, so they
 * can't be swapped, and all of them count on refuse() not returning. The vectors are only read,
 * and positions in the messages count from 1.
 */
#include "sparse_checks.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "checks.h"

namespace quillmere {

namespace {

std::string count_text(R_xlen_t n) {
  return std::to_string(static_cast<long long>(n));
}

// NA is tested before NaN because R's NA_real_ is itself a NaN, so the other order would report it
// as "NaN".
std::string number_text(double v) {
  if (R_IsNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Column j owns the entries p[j] up to, not including, p[j + 1]. Starts 0, 2, 2, 5 with five
// stored entries describe three columns, the second of them empty.
void check_term_starts(const Rcpp::IntegerVector& term_starts,
                       R_xlen_t n_stored) {
  const R_xlen_t n_starts = term_starts.size();
  if (n_starts < 1 || n_starts - 1 > INT_MAX) {
    refuse("`term_starts` has " + count_text(n_starts) +
           " entries; it needs one per term and one more, for at most " +
           int_text(INT_MAX) + " terms");
  }
  const int* p = term_starts.begin();
  if (p[0] != 0) {
    refuse("`term_starts` must start at 0, not " + int_text(p[0]));
  }
  // Equal neighbours pass. With the first start 0 and the last equal to n_stored, no start can lie
  // outside 0..n_stored.
  for (R_xlen_t j = 1; j < n_starts; ++j) {
    // NA is the most negative int, so it falls here too.
    if (p[j] < p[j - 1]) {
      refuse("`term_starts` falls from " + int_text(p[j - 1]) + " to " +
             int_text(p[j]) + " at entry " + count_text(j + 1));
    }
  }
  // Compared as R_xlen_t, since the number of stored entries may be too large for an int.
  if (static_cast<R_xlen_t>(p[n_starts - 1]) != n_stored) {
    refuse("`term_starts` ends at " + int_text(p[n_starts - 1]) +
           ", but `doc_index` holds " + count_text(n_stored) + " entries");
  }
}

void check_term_columns(const Rcpp::IntegerVector& term_columns,
                        R_xlen_t n_columns) {
  if (term_columns.size() > INT_MAX) {
    refuse("`term_columns` has " + count_text(term_columns.size()) +
           " terms; at most " + int_text(INT_MAX) + " are supported");
  }
  const int* col = term_columns.begin();
  for (R_xlen_t t = 0; t < term_columns.size(); ++t) {
    // NA_INTEGER is negative, so it fails the first test. With no columns at all, any listed term
    // is refused.
    if (col[t] >= 0 && col[t] < n_columns) continue;
    refuse("`term_columns` holds " +
           (col[t] == NA_INTEGER ? std::string("NA")
                                 : "column " + int_text(col[t])) +
           " at position " + count_text(t + 1) + ", outside 0.." +
           count_text(n_columns - 1) + " (the matrix has " +
           count_text(n_columns) + " columns)");
  }
}

// The stored counts of the columns read; returns the number of tokens.
// A column listed twice is read, and counted, twice.
R_xlen_t check_stored_counts(const Rcpp::IntegerVector& doc_index,
                             const Rcpp::NumericVector& counts,
                             const Rcpp::IntegerVector& term_starts,
                             const Rcpp::IntegerVector& term_columns,
                             int n_docs) {
  // One index e reads both vectors below, so their lengths must agree first.
  if (counts.size() != doc_index.size()) {
    refuse("`counts` has " + count_text(counts.size()) +
           " entries, but `doc_index` has " + count_text(doc_index.size()));
  }
  const int* row = doc_index.begin();
  const double* x = counts.begin();
  const int* p = term_starts.begin();
  R_xlen_t total = 0;
  // Only listed columns are visited: with starts 0, 2, 2, 5 and term columns 2, 0, entries 2..4
  // are read, then 0..1. A bad entry in an unlisted column goes unreported.
  for (const int col : term_columns) {
    for (int e = p[col]; e < p[col + 1]; ++e) {
      if (row[e] < 0 || row[e] >= n_docs) {
        refuse("`doc_index` holds " +
               (row[e] == NA_INTEGER ? std::string("NA")
                                     : "index " + int_text(row[e])) +
               " at position " + count_text(static_cast<R_xlen_t>(e) + 1) +
               ", outside 0.." + int_text(n_docs - 1) +
               " (n_docs = " + int_text(n_docs) + ")");
      }
      // Written so that NaN fails too.
      if (!(x[e] >= 0 && x[e] <= INT_MAX && x[e] == std::floor(x[e]))) {
        refuse("`counts` holds " + number_text(x[e]) + " at position " +
               count_text(static_cast<R_xlen_t>(e) + 1) +
               ", not a whole number of tokens in 0.." + int_text(INT_MAX));
      }
      // The cast loses nothing, as the test above admits only whole numbers up to INT_MAX.
      total += static_cast<R_xlen_t>(x[e]);
      if (total > INT_MAX) {
        refuse("`counts` holds more than " + int_text(INT_MAX) +
               " tokens, more than the layout takes");
      }
    }
  }
  return total;
}

}  // namespace

R_xlen_t check_sparse_counts(const Rcpp::IntegerVector& doc_index,
                             const Rcpp::IntegerVector& term_starts,
                             const Rcpp::NumericVector& counts, int n_docs,
                             const Rcpp::IntegerVector& term_columns) {
  // The upper limit keeps n_docs + 1 within int. A missing n_docs is negative and is refused here
  // as well.
  if (n_docs < 0 || n_docs > INT_MAX - 1) {
    refuse("`n_docs` must lie in 0.." + int_text(INT_MAX - 1) + ", not " +
           int_text(n_docs));
  }
  // Must come first: it rules out an empty `term_starts`, so the column count passed next is at
  // least 0.
  check_term_starts(term_starts, doc_index.size());
  check_term_columns(term_columns, term_starts.size() - 1);
  return check_stored_counts(doc_index, counts, term_starts, term_columns,
                             n_docs);
}

}  // namespace quillmere
