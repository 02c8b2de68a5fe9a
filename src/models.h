// The two models a sweep can run over. A token's weight for topic k is
//   training: ((n_dk + alpha) * (n_kw + beta) / (n_k + V beta)) * tf_k
//   fold-in:  ((n_dk + alpha) * phi_kw) * tf_k
// with the token's own count removed and tf_k the document's time factor.
// weight() is the one scalar form of each; every operation is one IEEE
// double operation in the order written, and the vectorised path forms
// exactly the same doubles four at a time.
#ifndef QUILLMERE_MODELS_H
#define QUILLMERE_MODELS_H

#include <Rcpp.h>

namespace quillmere {

// Collapsed Gibbs sampling of the training corpus: all three count tables
// move with every token.
struct TrainingModel {
  // The token's column of the word counts.
  using Column = int*;
  // A document without a time stamp is not special here: its NaN factors
  // flow into the weights like any other.
  static constexpr bool kUntimedIsFlat = false;

  int* ndk;
  int* nkw;
  int* nk;
  const double* tf;
  double alpha;
  double beta;
  double v_beta;
  int K;
  int* nd = nullptr;  // the current document's column of ndk

  TrainingModel at_document(R_xlen_t d) const {
    TrainingModel m = *this;
    m.nd = ndk + d * K;
    return m;
  }
  Column column(int word) const {
    return nkw + static_cast<R_xlen_t>(word) * K;
  }
  void remove(Column nw, int k) const {
    --nd[k];
    --nw[k];
    --nk[k];
  }
  void add(Column nw, int k) const {
    ++nd[k];
    ++nw[k];
    ++nk[k];
  }
  double weight(Column nw, int k) const {
    const double x = static_cast<double>(nd[k]) + alpha;
    const double y = static_cast<double>(nw[k]) + beta;
    const double p = x * y;
    const double q = static_cast<double>(nk[k]) + v_beta;
    const double r = p / q;
    return r * tf[k];
  }
};

// New documents against a fixed model: only their document counts move, and
// the word term is the given phi entry itself.
struct FoldinModel {
  using Column = const double*;
  // A document without a time stamp is sampled on its words alone.
  static constexpr bool kUntimedIsFlat = true;

  int* ndk;
  const double* phi;
  const double* tf;
  double alpha;
  int K;
  int* nd = nullptr;

  FoldinModel at_document(R_xlen_t d) const {
    FoldinModel m = *this;
    m.nd = ndk + d * K;
    return m;
  }
  Column column(int word) const {
    return phi + static_cast<R_xlen_t>(word) * K;
  }
  void remove(Column, int k) const { --nd[k]; }
  void add(Column, int k) const { ++nd[k]; }
  double weight(Column phi_w, int k) const {
    const double x = (static_cast<double>(nd[k]) + alpha) * phi_w[k];
    return x * tf[k];
  }
};

}  // namespace quillmere

#endif  // QUILLMERE_MODELS_H
