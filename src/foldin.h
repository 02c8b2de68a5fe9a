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

// Which sweeps of a fold-in chain are averaged: the last one, n_iter, and
// every thin-th before it down to burnin + 1.
struct KeptSweeps {
  int n_iter;
  int burnin;
  int thin;
  int count() const {
    return n_iter > burnin ? (n_iter - burnin - 1) / thin + 1 : 0;
  }
  bool keeps(int s) const { return s > burnin && (n_iter - s) % thin == 0; }
};

// run_foldin, and after every kept sweep ndk added to `sum` (K x D doubles,
// zero on entry): the posterior sum of the document counts over the kept
// states. The draws are those of run_foldin with the same n_iter.
void run_foldin_averaged(Path path, const Corpus& c, int* z, int* ndk,
                         double* sum, const double* phi, int n_topics,
                         int n_words, const double* psi, R_xlen_t psi_rows,
                         double alpha, const KeptSweeps& kept,
                         R_xlen_t owned);

// The same with a document-topic prior alpha_k per topic (K entries).
void run_foldin_averaged(Path path, const Corpus& c, int* z, int* ndk,
                         double* sum, const double* phi, int n_topics,
                         int n_words, const double* psi, R_xlen_t psi_rows,
                         const double* alpha, const KeptSweeps& kept,
                         R_xlen_t owned);

}  // namespace quillmere

#endif  // QUILLMERE_FOLDIN_H
