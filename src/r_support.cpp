#include "r_support.h"

#include <algorithm>

namespace quillmere {

namespace {

SEXP allocate(SEXPTYPE type, R_xlen_t n) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(type, n); });
}

SEXP allocate_matrix(SEXPTYPE type, int n_row, int n_col) {
  return Rcpp::unwindProtect(
      [&] { return Rf_allocMatrix(type, n_row, n_col); });
}

}  // namespace

Rcpp::IntegerVector zero_counts(R_xlen_t n) {
  Rcpp::IntegerVector x(allocate(INTSXP, n));
  std::fill(x.begin(), x.end(), 0);
  return x;
}

Rcpp::IntegerMatrix zero_count_matrix(int n_row, int n_col) {
  Rcpp::IntegerMatrix x(allocate_matrix(INTSXP, n_row, n_col));
  std::fill(x.begin(), x.end(), 0);
  return x;
}

Rcpp::NumericMatrix filled_matrix(int n_row, int n_col, double value) {
  Rcpp::NumericMatrix x(allocate_matrix(REALSXP, n_row, n_col));
  std::fill(x.begin(), x.end(), value);
  return x;
}

Rcpp::NumericVector filled_vector(R_xlen_t n, double value) {
  Rcpp::NumericVector x(allocate(REALSXP, n));
  std::fill(x.begin(), x.end(), value);
  return x;
}

}  // namespace quillmere
