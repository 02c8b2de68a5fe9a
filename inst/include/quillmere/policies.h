// What a caller lends the core for one call. The core draws, prints, checks
// for interrupts, evaluates special functions and allocates its results
// only through these, so that it runs the same under R (src/r_policies.h)
// and without it (tools/core-test/). Each is a small type with inline
// members, so that the token loop calls them without indirection:
//
//   Rng         double uniform()        one value strictly inside (0, 1)
//   Math        double lbeta(a, b), double lgamma(x), double digamma(x)
//               (digamma for learned priors only)
//   Progress    void report(sweep, total)  a progress line for this sweep
//   Interrupts  void check()            throws to stop the run
//   Guard       void run(body)          runs body(); the caller's chance to
//                                       turn its own failures inside the
//                                       body into exceptions thrown here
//   Storage     Ints ints(n), Ints int_matrix(rows, cols) (zeros),
//               Reals real_matrix(rows, cols, value), and data(x) for a
//               pointer to the first element of either
//
// The core allocates its per-call scratch with the standard allocator,
// always outside Guard::run, so that nothing it owns lives in a frame that
// a caller's failure may leave by a long jump.
#ifndef QUILLMERE_CORE_POLICIES_H
#define QUILLMERE_CORE_POLICIES_H

#include <vector>

#include "types.h"

namespace quillmere {

// One call's policies, as the core's routines take them.
template <typename Rng, typename Math, typename Progress, typename Interrupts,
          typename Guard>
struct Policies {
  Rng rng;
  Math math;
  Progress progress;
  Interrupts interrupts;
  Guard guard;
};

// Policies for a caller without a console or a way to interrupt.
struct Silent {
  void report(int, int) const {}
};
struct Uninterrupted {
  void check() const {}
};
struct Unguarded {
  template <typename Body>
  void run(Body&& body) const {
    body();
  }
};

// Results in standard vectors.
struct VectorStorage {
  using Ints = std::vector<int>;
  using Reals = std::vector<double>;
  Ints ints(Index n) const { return Ints(static_cast<std::size_t>(n), 0); }
  Ints int_matrix(int rows, int cols) const {
    return ints(static_cast<Index>(rows) * cols);
  }
  Reals real_matrix(int rows, int cols, double value) const {
    return Reals(static_cast<std::size_t>(rows) * cols, value);
  }
  static int* data(Ints& x) { return x.data(); }
  static double* data(Reals& x) { return x.data(); }
};

}  // namespace quillmere

#endif  // QUILLMERE_CORE_POLICIES_H
