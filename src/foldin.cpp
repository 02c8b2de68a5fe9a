#include "foldin.h"

#include "r_support.h"

namespace quillmere {

namespace {

template <typename Kernel>
void run_sweeps(const Corpus& c, int* z, int* ndk, const double* phi,
                int n_topics, int n_words, const double* psi,
                R_xlen_t psi_rows, double alpha, int n_iter, R_xlen_t owned) {
  Scratch scratch(n_topics);
  TimeFactorCache factors(n_topics);
  FoldinModel model{ndk, phi, scratch.time_factors(), alpha, n_topics};
  model.bounded = model.vouch(owned, n_words);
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
                const double* phi, int n_topics, int n_words,
                const double* psi, R_xlen_t psi_rows, double alpha,
                int n_iter, R_xlen_t owned) {
  if (path == Path::avx2) {
    run_sweeps<Avx2Kernel>(c, z, ndk, phi, n_topics, n_words, psi, psi_rows,
                           alpha, n_iter, owned);
  } else {
    run_sweeps<PortableKernel>(c, z, ndk, phi, n_topics, n_words, psi,
                               psi_rows, alpha, n_iter, owned);
  }
}

}  // namespace quillmere
