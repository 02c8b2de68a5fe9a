// The core's policies (quillmere/policies.h) on R's terms: R's uniform
// generator, R's special functions, the console, the interrupt check, the
// guarded run and R's vectors. One set serves every routine.
#ifndef QUILLMERE_R_POLICIES_H
#define QUILLMERE_R_POLICIES_H

#include <Rcpp.h>

#include <utility>

#include "quillmere/policies.h"
#include "r_support.h"

namespace quillmere {

// The entry wrappers hold R's generator state for the whole call.
struct RRng {
  double uniform() const { return unif_rand(); }
};

struct RMath {
  double lbeta(double a, double b) const { return R::lbeta(a, b); }
  double lgamma(double x) const { return R::lgammafn(x); }
};

struct RConsole {
  void report(int sweep, int total) const {
    Rcpp::Rcout << "iteration " << sweep << " / " << total << "\n";
  }
};

struct RInterrupts {
  void check() const { Rcpp::checkUserInterrupt(); }
};

struct RGuard {
  template <typename Body>
  void run(Body&& body) const {
    run_guarded(std::forward<Body>(body));
  }
};

using RPolicies = Policies<RRng, RMath, RConsole, RInterrupts, RGuard>;

// R vectors and matrices, allocated so that R's failure to allocate unwinds
// the call.
struct RStorage {
  using Ints = Rcpp::IntegerVector;
  using Reals = Rcpp::NumericVector;
  Ints ints(R_xlen_t n) const { return zero_counts(n); }
  Ints int_matrix(int rows, int cols) const {
    return zero_count_matrix(rows, cols);
  }
  Reals real_matrix(int rows, int cols, double value) const {
    return filled_matrix(rows, cols, value);
  }
  static int* data(Ints& x) { return x.begin(); }
  static double* data(Reals& x) { return x.begin(); }
};

}  // namespace quillmere

#endif  // QUILLMERE_R_POLICIES_H
