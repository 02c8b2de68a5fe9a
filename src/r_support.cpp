#include "r_support.h"

#include <algorithm>

namespace quillmere {

namespace {

// The new object leaves the guard through `held`, not as the guarded
// call's result: R keeps that result referenced for good, and R copies an
// object with a second reference the first time it is changed (naming a
// count table would copy it).
Rcpp::RObject allocate(SEXPTYPE type, R_xlen_t n) {
  Rcpp::RObject held;
  Rcpp::unwindProtect([&]() -> SEXP {
    held = Rf_allocVector(type, n);
    return R_NilValue;
  });
  return held;
}

Rcpp::RObject allocate_matrix(SEXPTYPE type, int n_row, int n_col) {
  Rcpp::RObject held;
  Rcpp::unwindProtect([&]() -> SEXP {
    held = Rf_allocMatrix(type, n_row, n_col);
    return R_NilValue;
  });
  return held;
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
