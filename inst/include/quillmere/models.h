// The two models a sweep can run over. A token's weight for topic k is
//   training: ((n_dk + alpha) * (n_kw + beta) / (n_k + V beta)) * tf_k
//   fold-in:  ((n_dk + alpha) * phi_kw) * tf_k
// with the token's own count removed and tf_k the document's time factor.
// combine() is the one form of each formula: a template over the number
// type, so that the scalar weight() and the kernels that form two or four
// weights per instruction (Real a vector of doubles) run the same
// operations in the same order, each one IEEE double operation per lane.
//
// What the token loop (sweep_kernel.h) asks of a model, so that another
// model is one more struct here:
//   Column, column(word)      the token's word column of the model's tables
//   kUntimedIsFlat            whether an NA or NaN time stamp means flat
//                             time factors (time_factors.h)
//   K, tf, bounded            topics, the document's time factors, and
//                             whether vouch() holds for this call
//   at_document(d)            the model with document d's column current
//   remove(col, k), add(col, k)  the token's counts out of or into topic k
//   weight(col, k)            one weight, in double
//   weights4<Lanes>(col, k, out, check)  topics k..k+3, on a path's lanes
//   weights4_pair<Lanes>(b, c, k, out_b, out_c, check_b, check_c)
//                             the same for two tokens of one document
#ifndef QUILLMERE_CORE_MODELS_H
#define QUILLMERE_CORE_MODELS_H

#include "types.h"

namespace quillmere {

// A block of four weights, formed on a path's lanes: checked (whether any
// is negative or NaN) and stored.
template <typename Lanes, typename Check, typename Real>
QUILLMERE_INLINE void keep_weights(const Real& w, double* out, Check& check) {
  check.add(w);
  Lanes::store(out, w);
}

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
  // Set by the caller when every weight is finite and >= 0 for any counts
  // the corpus allows and any time factors in [0, 1] (see vouch()).
  bool bounded = false;
  int* nd = nullptr;  // the current document's column of ndk

  // Whether alpha, beta and V beta leave every weight finite and >= 0 with
  // counts up to `owned` and factors in [0, 1]: x and y are then at most
  // owned + alpha and owned + beta, q at least V beta, and the margin below
  // the largest double covers their rounding.
  bool vouch(Index owned) const {
    const double n = static_cast<double>(owned);
    const double largest = ((n + alpha) * (n + beta)) / v_beta;
    return alpha >= 0.0 && beta > 0.0 && v_beta > 0.0 && largest < 1e300;
  }

  TrainingModel at_document(Index d) const {
    TrainingModel m = *this;
    m.nd = ndk + d * K;
    return m;
  }
  Column column(int word) const { return nkw + static_cast<Index>(word) * K; }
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
  // The counts arrive converted to Real; nothing else is read.
  template <typename Real>
  QUILLMERE_INLINE void combine(const Real& n_dk, const Real& n_kw,
                                const Real& n_k, const Real& tf_k,
                                Real& weight) const {
    Real x;
    Real q;
    doc_term(n_dk, x);
    topic_term(n_k, q);
    finish(x, n_kw, q, tf_k, weight);
  }
  // x = n_dk + alpha and q = n_k + V beta, which two tokens of one document
  // share, and the rest of the formula once they are formed. Operands come
  // and go by reference, so no 256-bit vector crosses a function boundary
  // compiled without AVX2.
  template <typename Real>
  QUILLMERE_INLINE void doc_term(const Real& n_dk, Real& x) const {
    x = n_dk + alpha;
  }
  template <typename Real>
  QUILLMERE_INLINE void topic_term(const Real& n_k, Real& q) const {
    q = n_k + v_beta;
  }
  template <typename Real>
  QUILLMERE_INLINE void finish(const Real& x, const Real& n_kw, const Real& q,
                               const Real& tf_k, Real& weight) const {
    const Real y = n_kw + beta;
    const Real p = x * y;
    const Real r = p / q;
    weight = r * tf_k;
  }
  QUILLMERE_INLINE double weight(Column nw, int k) const {
    double w;
    combine(static_cast<double>(nd[k]), static_cast<double>(nw[k]),
            static_cast<double>(nk[k]), tf[k], w);
    return w;
  }
  // The weights of topics k..k+3 of the token in column col into out: the
  // one formula over the path's four lanes.
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4(Column col, int k, double* out,
                                 Check& check) const {
    typename Lanes::Real n_dk, n_kw, n_k, tf_k, w;
    Lanes::counts(nd + k, n_dk);
    Lanes::counts(col + k, n_kw);
    Lanes::counts(nk + k, n_k);
    Lanes::load(tf + k, tf_k);
    combine(n_dk, n_kw, n_k, tf_k, w);
    keep_weights<Lanes>(w, out, check);
  }
  // The same for two tokens of one document, in columns b and c: the terms
  // of the document and topic counts are formed once for both.
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4_pair(Column b, Column c, int k, double* out_b,
                                      double* out_c, Check& check_b,
                                      Check& check_c) const {
    typename Lanes::Real n_dk, n_k, x, q, tf_k, n_bw, n_cw, wb, wc;
    Lanes::counts(nd + k, n_dk);
    Lanes::counts(nk + k, n_k);
    doc_term(n_dk, x);
    topic_term(n_k, q);
    Lanes::load(tf + k, tf_k);
    Lanes::counts(b + k, n_bw);
    Lanes::counts(c + k, n_cw);
    finish(x, n_bw, q, tf_k, wb);
    finish(x, n_cw, q, tf_k, wc);
    keep_weights<Lanes>(wb, out_b, check_b);
    keep_weights<Lanes>(wc, out_c, check_c);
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
  bool bounded = false;  // as in TrainingModel
  int* nd = nullptr;

  // Whether every weight is finite and >= 0 with counts up to `owned` and
  // factors in [0, 1]: alpha >= 0 and every phi entry (all `n_words`
  // columns) in [0, largest] with (owned + alpha) * largest well below the
  // largest double.
  bool vouch(Index owned, Index n_words) const {
    if (!(alpha >= 0.0)) return false;
    double largest = 0.0;
    const Index n = n_words * K;
    for (Index i = 0; i < n; ++i) {
      if (!(phi[i] >= 0.0 && phi[i] < 1e300)) return false;
      if (phi[i] > largest) largest = phi[i];
    }
    return (static_cast<double>(owned) + alpha) * largest < 1e300;
  }

  FoldinModel at_document(Index d) const {
    FoldinModel m = *this;
    m.nd = ndk + d * K;
    return m;
  }
  Column column(int word) const { return phi + static_cast<Index>(word) * K; }
  void remove(Column, int k) const { --nd[k]; }
  void add(Column, int k) const { ++nd[k]; }
  template <typename Real>
  QUILLMERE_INLINE void combine(const Real& n_dk, const Real& phi_kw,
                                const Real& tf_k, Real& weight) const {
    Real n_alpha;
    doc_term(n_dk, n_alpha);
    finish(n_alpha, phi_kw, tf_k, weight);
  }
  // As in TrainingModel: n_dk + alpha, and the rest once it is formed.
  template <typename Real>
  QUILLMERE_INLINE void doc_term(const Real& n_dk, Real& n_alpha) const {
    n_alpha = n_dk + alpha;
  }
  template <typename Real>
  QUILLMERE_INLINE void finish(const Real& n_alpha, const Real& phi_kw,
                               const Real& tf_k, Real& weight) const {
    const Real x = n_alpha * phi_kw;
    weight = x * tf_k;
  }
  QUILLMERE_INLINE double weight(Column phi_w, int k) const {
    double w;
    combine(static_cast<double>(nd[k]), phi_w[k], tf[k], w);
    return w;
  }
  // As in TrainingModel.
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4(Column col, int k, double* out,
                                 Check& check) const {
    typename Lanes::Real n_dk, phi_kw, tf_k, w;
    Lanes::counts(nd + k, n_dk);
    Lanes::load(col + k, phi_kw);
    Lanes::load(tf + k, tf_k);
    combine(n_dk, phi_kw, tf_k, w);
    keep_weights<Lanes>(w, out, check);
  }
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4_pair(Column b, Column c, int k, double* out_b,
                                      double* out_c, Check& check_b,
                                      Check& check_c) const {
    typename Lanes::Real n_dk, x, tf_k, phi_bw, phi_cw, wb, wc;
    Lanes::counts(nd + k, n_dk);
    doc_term(n_dk, x);
    Lanes::load(tf + k, tf_k);
    Lanes::load(b + k, phi_bw);
    Lanes::load(c + k, phi_cw);
    finish(x, phi_bw, tf_k, wb);
    finish(x, phi_cw, tf_k, wc);
    keep_weights<Lanes>(wb, out_b, check_b);
    keep_weights<Lanes>(wc, out_c, check_c);
  }
};

}  // namespace quillmere

#endif  // QUILLMERE_CORE_MODELS_H
