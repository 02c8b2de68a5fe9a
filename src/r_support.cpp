/*
 * Builds R vectors, matrices and lists for native code, turning R's long jump on an error into a
 * C++ exception. The numeric builders share one path: a guarded allocation, then a fill outside
 * the guard, where no R call can jump. The list and name setters do all their R work inside the
 * guard, since each string they make allocates too.
 */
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
  // R leaves a new integer or double vector uninitialised, so the fill is what makes the counts
  // start at zero.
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

Rcpp::List named_list(std::initializer_list<SEXP> items,
                      std::initializer_list<const char*> names) {
  return Rcpp::List(Rcpp::unwindProtect([&]() -> SEXP {
    SEXP x = PROTECT(Rf_allocVector(VECSXP, items.size()));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, names.size()));
    R_xlen_t i = 0;
    // Stores the objects themselves, not copies; the caller must keep them protected, because the
    // allocations above may run the garbage collector.
    for (SEXP item : items) SET_VECTOR_ELT(x, i++, item);
    i = 0;
    for (const char* name : names) SET_STRING_ELT(nm, i++, Rf_mkChar(name));
    Rf_setAttrib(x, R_NamesSymbol, nm);
    UNPROTECT(2);
    return x;
  }));
}

// Changes `x` in place, so every holder of the object sees the names. More names than elements is
// an R error, which leaves here as an exception.
void set_names(SEXP x, std::initializer_list<const char*> names) {
  Rcpp::unwindProtect([&]() -> SEXP {
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, names.size()));
    R_xlen_t i = 0;
    for (const char* name : names) SET_STRING_ELT(nm, i++, Rf_mkChar(name));
    Rf_setAttrib(x, R_NamesSymbol, nm);
    UNPROTECT(1);
    return R_NilValue;
  });
}

void set_column_names(SEXP x, std::initializer_list<const char*> first,
                      const Rcpp::CharacterVector& rest) {
  Rcpp::unwindProtect([&]() -> SEXP {
    // Must equal the column count of `x`, or R rejects the dimnames: 2 fixed names and 3 in `rest`
    // need 5 columns.
    const R_xlen_t n = static_cast<R_xlen_t>(first.size()) + rest.size();
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    R_xlen_t i = 0;
    for (const char* name : first) SET_STRING_ELT(nm, i++, Rf_mkChar(name));
    for (R_xlen_t j = 0; j < rest.size(); ++j) {
      SET_STRING_ELT(nm, i++, STRING_ELT(rest, j));
    }
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    // Slot 0 stays NULL, so any row names `x` had are dropped.
    SET_VECTOR_ELT(dimnames, 1, nm);
    Rf_setAttrib(x, R_DimNamesSymbol, dimnames);
    UNPROTECT(2);
    return R_NilValue;
  });
}

}  // namespace quillmere
