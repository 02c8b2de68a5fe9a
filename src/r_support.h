// The R side of a native call: results allocated so that R's failure to
// allocate unwinds this call instead of jumping over it, and the sweeps run
// so that any R error or warning-turned-error raised inside them unwinds it
// too. Either way the call's scratch is freed and R's generator is handed
// back with every draw made so far. The core's policies build on these
// (r_policies.h).
#ifndef QUILLMERE_R_SUPPORT_H
#define QUILLMERE_R_SUPPORT_H

#include <Rcpp.h>

#include <exception>
#include <initializer_list>
#include <utility>

namespace quillmere {

Rcpp::IntegerVector zero_counts(R_xlen_t n);
Rcpp::IntegerMatrix zero_count_matrix(int n_row, int n_col);
Rcpp::NumericMatrix filled_matrix(int n_row, int n_col, double value);
Rcpp::NumericVector filled_vector(R_xlen_t n, double value);

// A list of R objects under the given names, and names (or a matrix's
// column names) on an object, allocated so that a failure unwinds this call.
Rcpp::List named_list(std::initializer_list<SEXP> items,
                      std::initializer_list<const char*> names);
void set_names(SEXP x, std::initializer_list<const char*> names);
void set_column_names(SEXP x, std::initializer_list<const char*> first,
                      const Rcpp::CharacterVector& rest);

// R reports an error by a long jump, and so does a warning when a handler
// exits (tryCatch, options(warn = 2)). While the sweeps run, R may raise
// either: the Beta function warns about extreme shapes, and the console
// that takes the progress lines may fail. Run under unwindProtect, such a
// jump becomes an exception that unwinds this call. Exceptions thrown by
// `body` must not cross R's frames: they are carried out and rethrown here.
template <typename Body>
void run_guarded(Body&& body) {
  std::exception_ptr failure;
  Rcpp::unwindProtect([&]() -> SEXP {
    try {
      std::forward<Body>(body)();
    } catch (...) {
      failure = std::current_exception();
    }
    return R_NilValue;
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillmere

#endif  // QUILLMERE_R_SUPPORT_H
