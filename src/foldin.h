// Fold-in: new documents sampled against a fixed phi and psi.
#ifndef QUILLMERE_FOLDIN_H
#define QUILLMERE_FOLDIN_H

#include <Rcpp.h>

#include "sweep.h"

namespace quillmere {

// n_iter sweeps of the documents' tokens on `path`, counts in ndk (K x D,
// holding the initial assignment in z), each sweep followed by the
// interrupt check. phi is K x n_words; psi is read with its own row count;
// `owned` is the number of tokens the documents own.
void run_foldin(Path path, const Corpus& c, int* z, int* ndk,
                const double* phi, int n_topics, int n_words,
                const double* psi, R_xlen_t psi_rows, double alpha,
                int n_iter, R_xlen_t owned);

}  // namespace quillmere

#endif  // QUILLMERE_FOLDIN_H
