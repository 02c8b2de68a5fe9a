/*
 * Runs fold-in sampling sweeps over a corpus with psi held fixed, optionally adding up the topic
 * counts of selected sweeps. The entry points build a scratch and a model that points into it,
 * then pick the AVX2 or portable kernel once, before the loop. Each sweep is handed z and the
 * model that holds ndk, and a callback then sees the state it left. Plain runs pass an empty
 * callback, averaged runs one that adds ndk to sum.
 */
#include "foldin.h"

#include "r_support.h"

namespace quillmere {

namespace {

// `after_sweep(s)` runs after sweep s (1..n_iter), before the interrupt
// check; the model's time factors are the scratch's.
template <typename Kernel, typename Model, typename AfterSweep>
void run_sweeps(const Corpus& c, int* z, Model model, Scratch& scratch,
                const double* psi, R_xlen_t psi_rows, int n_iter,
                AfterSweep&& after_sweep) {
  TimeFactorCache factors(model.K);
  run_guarded([&] {
    // psi is fixed for the whole call.
    factors.reset(psi, psi_rows);
    // With n_iter of 0 or less, neither the sweep nor the callback runs. On an interrupt,
    // checkUserInterrupt throws, so the sweep just finished has already reached the callback.
    for (int iter = 0; iter < n_iter; ++iter) {
      sweep<Kernel>(model, c, z, factors, scratch);
      after_sweep(iter + 1);
      Rcpp::checkUserInterrupt();
    }
  });
}

template <typename Model, typename AfterSweep>
void run_model_on_path(Path path, const Corpus& c, int* z, Model model,
                       Scratch& scratch, const double* psi, R_xlen_t psi_rows,
                       int n_iter, AfterSweep&& after_sweep) {
  if (path == Path::avx2) {
    run_sweeps<Avx2Kernel>(c, z, model, scratch, psi, psi_rows, n_iter,
                           after_sweep);
  } else {
    run_sweeps<PortableKernel>(c, z, model, scratch, psi, psi_rows, n_iter,
                               after_sweep);
  }
}

template <typename AfterSweep>
void run_on_path(Path path, const Corpus& c, int* z, int* ndk,
                 const double* phi, int n_topics, int n_words,
                 const double* psi, R_xlen_t psi_rows, double alpha,
                 int n_iter, R_xlen_t owned, AfterSweep&& after_sweep) {
  Scratch scratch(n_topics);
  FoldinModel model{ndk, phi, scratch.time_factors(), alpha, n_topics};
  // This must be set before the call below, because the model is passed on by value and later
  // changes here would not reach the sweeps.
  model.bounded = model.vouch(owned, n_words);
  run_model_on_path(path, c, z, model, scratch, psi, psi_rows, n_iter,
                    after_sweep);
}

// Adds ndk to sum after every kept sweep.
struct AddKept {
  const KeptSweeps& kept;
  const int* ndk;
  // Only ever added to here, so the caller supplies the starting values and does any division by
  // the number of kept sweeps.
  double* sum;
  R_xlen_t cells;
  void operator()(int s) const {
    if (!kept.keeps(s)) return;
    for (R_xlen_t i = 0; i < cells; ++i) sum[i] += ndk[i];
  }
};

}  // namespace

void run_foldin(Path path, const Corpus& c, int* z, int* ndk,
                const double* phi, int n_topics, int n_words,
                const double* psi, R_xlen_t psi_rows, double alpha,
                int n_iter, R_xlen_t owned) {
  run_on_path(path, c, z, ndk, phi, n_topics, n_words, psi, psi_rows, alpha,
              n_iter, owned, [](int) {});
}

void run_foldin_averaged(Path path, const Corpus& c, int* z, int* ndk,
                         double* sum, const double* phi, int n_topics,
                         int n_words, const double* psi, R_xlen_t psi_rows,
                         double alpha, const KeptSweeps& kept,
                         R_xlen_t owned) {
  // The cast comes before the product so that it is formed in R_xlen_t: 1000 topics by 3,000,000
  // documents gives 3e9 cells, more than a 32-bit int holds.
  const R_xlen_t cells = static_cast<R_xlen_t>(n_topics) * c.n_docs;
  run_on_path(path, c, z, ndk, phi, n_topics, n_words, psi, psi_rows, alpha,
              kept.n_iter, owned, AddKept{kept, ndk, sum, cells});
}

// Takes alpha as a pointer rather than one value, so it builds GeneralFoldinModel itself and joins
// the shared path at run_model_on_path.
void run_foldin_averaged(Path path, const Corpus& c, int* z, int* ndk,
                         double* sum, const double* phi, int n_topics,
                         int n_words, const double* psi, R_xlen_t psi_rows,
                         const double* alpha, const KeptSweeps& kept,
                         R_xlen_t owned) {
  const R_xlen_t cells = static_cast<R_xlen_t>(n_topics) * c.n_docs;
  Scratch scratch(n_topics);
  GeneralFoldinModel model{ndk, phi, scratch.time_factors(), alpha, n_topics};
  model.bounded = model.vouch(owned, n_words);
  run_model_on_path(path, c, z, model, scratch, psi, psi_rows, kept.n_iter,
                    AddKept{kept, ndk, sum, cells});
}

}  // namespace quillmere
