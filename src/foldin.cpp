#include "foldin.h"

#include "r_support.h"

namespace quillmere {

namespace {

template <typename Kernel>
void run_sweeps(const Corpus& c, int* z, int* ndk, const double* phi,
                int n_topics, const double* psi, R_xlen_t psi_rows,
                double alpha, int n_iter) {
  Scratch scratch(n_topics);
  TimeFactorCache factors(n_topics);
  const FoldinModel model{ndk, phi, scratch.time_factors(), alpha, n_topics};
  run_guarded([&] {
    // psi is fixed for the whole call.
    factors.reset(psi, psi_rows);
    for (int iter = 0; iter < n_iter; ++iter) {
      sweep<Kernel>(model, c, z, factors, scratch);
      Rcpp::checkUserInterrupt();
    }
  });
}

}  // namespace

void run_foldin(Path path, const Corpus& c, int* z, int* ndk,
                const double* phi, int n_topics, const double* psi,
                R_xlen_t psi_rows, double alpha, int n_iter) {
  if (path == Path::avx2) {
    run_sweeps<Avx2Kernel>(c, z, ndk, phi, n_topics, psi, psi_rows, alpha,
                           n_iter);
  } else {
    run_sweeps<PortableKernel>(c, z, ndk, phi, n_topics, psi, psi_rows,
                               alpha, n_iter);
  }
}

}  // namespace quillmere
