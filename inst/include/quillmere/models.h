// The two models a sweep can run over. A token's weight for topic k is
//   training: ((n_dk + alpha_k) * (n_kw + beta_kw) / (n_k + B_k)) * tf_k
//   fold-in:  ((n_dk + alpha_k) * phi_kw) * tf_k
// with the token's own count removed, tf_k the document's time factor and
// B_k the sum of topic k's beta_kw (V beta under a symmetric prior). Each
// formula is written once, in doc_term() and finish() (and topic_term()):
// templates over the number type, so that the scalar weight() and the
// kernels that form two or four weights per instruction (Real a vector of
// doubles) run the same operations in the same order, each one IEEE double
// operation per lane.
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

// How the weights read the priors. A prior shared by every topic (and
// word) is one number, kept in a register through the sweep; otherwise each
// topic's value is loaded beside its counts. A training call's form is
// chosen once (with_prior_form(), priors.h); equal priors give the same
// doubles in either form, as the operations are the same. Lane<Lanes> is
// the type a block of four topics' values takes.

// The document-topic prior: one alpha for every topic.
struct SharedAlpha {
  template <typename Lanes>
  using Lane = double;
  double value;

  QUILLMERE_INLINE double at(int) const { return value; }
  template <typename Lanes>
  QUILLMERE_INLINE void load4(int, double& a) const {
    a = value;
  }
  SharedAlpha at_document(Index, int) const { return *this; }
};

// alpha_k per topic (K entries).
struct TopicAlpha {
  template <typename Lanes>
  using Lane = typename Lanes::Real;
  const double* values;

  QUILLMERE_INLINE double at(int k) const { return values[k]; }
  template <typename Lanes>
  QUILLMERE_INLINE void load4(int k, typename Lanes::Real& a) const {
    Lanes::load(values + k, a);
  }
  TopicAlpha at_document(Index, int) const { return *this; }
};

// alpha_dk per document and topic (a K x D table, column-major, as ndk):
// the document being swept selects its column, so covariates that set each
// document's prior cost one pointer per document.
struct DocAlpha {
  template <typename Lanes>
  using Lane = typename Lanes::Real;
  const double* table;
  const double* values = nullptr;  // the current document's column

  QUILLMERE_INLINE double at(int k) const { return values[k]; }
  template <typename Lanes>
  QUILLMERE_INLINE void load4(int k, typename Lanes::Real& a) const {
    Lanes::load(values + k, a);
  }
  DocAlpha at_document(Index d, int K) const {
    DocAlpha a = *this;
    a.values = table + d * K;
    return a;
  }
};

// The topic-word prior: one beta for every topic and word, and V beta. A
// word's column is its column of the word counts.
struct SharedBeta {
  template <typename Lanes>
  using Lane = double;
  using Column = int*;
  double value;
  double v_beta;

  Column column(int* nkw, int word, int K) const {
    return nkw + static_cast<Index>(word) * K;
  }
  static QUILLMERE_INLINE int* counts(Column nw) { return nw; }
  QUILLMERE_INLINE double at(Column, int) const { return value; }
  QUILLMERE_INLINE double sum_at(int) const { return v_beta; }
  template <typename Lanes>
  QUILLMERE_INLINE void load4(Column, int, double& b) const {
    b = value;
  }
  template <typename Lanes>
  QUILLMERE_INLINE void sum4(int, double& s) const {
    s = v_beta;
  }
};

// beta_kw per topic and word: a word's priors are one column of `columns`
// (K entries), the shared symmetric column for most words, and beta_sum_k
// is the sum of topic k's beta_kw.
struct PriorColumn {
  int* n;              // the word's column of the word counts
  const double* beta;  // and of the topic-word prior
};

struct ColumnBeta {
  template <typename Lanes>
  using Lane = typename Lanes::Real;
  using Column = PriorColumn;
  const double* columns;  // K x columns
  const int* index;       // V: the word's column of `columns`
  const double* sums;     // K

  Column column(int* nkw, int word, int K) const {
    return PriorColumn{nkw + static_cast<Index>(word) * K,
                       columns + static_cast<Index>(index[word]) * K};
  }
  static QUILLMERE_INLINE int* counts(const Column& nw) { return nw.n; }
  QUILLMERE_INLINE double at(const Column& nw, int k) const {
    return nw.beta[k];
  }
  QUILLMERE_INLINE double sum_at(int k) const { return sums[k]; }
  template <typename Lanes>
  QUILLMERE_INLINE void load4(const Column& nw, int k,
                              typename Lanes::Real& b) const {
    Lanes::load(nw.beta + k, b);
  }
  template <typename Lanes>
  QUILLMERE_INLINE void sum4(int k, typename Lanes::Real& s) const {
    Lanes::load(sums + k, s);
  }
};

// Collapsed Gibbs sampling of the training corpus: all three count tables
// move with every token. Alpha and Beta are the priors' forms above.
template <typename Alpha, typename Beta>
struct TrainingModel {
  using Column = typename Beta::Column;
  // A document without a time stamp is not special here: its NaN factors
  // flow into the weights like any other.
  static constexpr bool kUntimedIsFlat = false;

  int* ndk;
  int* nkw;
  int* nk;
  const double* tf;
  Alpha alpha;
  Beta beta;
  int K;
  // Set by the caller when every weight is finite and >= 0 for any counts
  // the corpus allows and any time factors in [0, 1]
  // (GeneralPriors::vouch()).
  bool bounded = false;
  int* nd = nullptr;  // the current document's column of ndk

  TrainingModel at_document(Index d) const {
    TrainingModel m = *this;
    m.nd = ndk + d * K;
    m.alpha = alpha.at_document(d, K);
    return m;
  }
  Column column(int word) const { return beta.column(nkw, word, K); }
  void remove(const Column& nw, int k) const {
    --nd[k];
    --Beta::counts(nw)[k];
    --nk[k];
  }
  void add(const Column& nw, int k) const {
    ++nd[k];
    ++Beta::counts(nw)[k];
    ++nk[k];
  }
  // x = n_dk + alpha_k and q = n_k + beta_sum_k, which two tokens of one
  // document share, and the rest of the formula once they are formed.
  // Operands come and go by reference, so no 256-bit vector crosses a
  // function boundary compiled without AVX2; a prior is a double or a
  // block of four (Real + double broadcasts).
  template <typename Real, typename A>
  QUILLMERE_INLINE void doc_term(const Real& n_dk, const A& alpha_k,
                                 Real& x) const {
    x = n_dk + alpha_k;
  }
  template <typename Real, typename S>
  QUILLMERE_INLINE void topic_term(const Real& n_k, const S& beta_sum_k,
                                   Real& q) const {
    q = n_k + beta_sum_k;
  }
  template <typename Real, typename B>
  QUILLMERE_INLINE void finish(const Real& x, const Real& n_kw,
                               const B& beta_kw, const Real& q,
                               const Real& tf_k, Real& weight) const {
    const Real y = n_kw + beta_kw;
    const Real p = x * y;
    const Real r = p / q;
    weight = r * tf_k;
  }
  QUILLMERE_INLINE double weight(const Column& nw, int k) const {
    double x;
    double q;
    double w;
    doc_term(static_cast<double>(nd[k]), alpha.at(k), x);
    topic_term(static_cast<double>(nk[k]), beta.sum_at(k), q);
    finish(x, static_cast<double>(Beta::counts(nw)[k]), beta.at(nw, k), q,
           tf[k], w);
    return w;
  }
  // The weights of topics k..k+3 of the token in column col into out: the
  // one formula over the path's four lanes.
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4(const Column& col, int k, double* out,
                                 Check& check) const {
    typename Lanes::Real n_dk, n_kw, n_k, tf_k, x, q, w;
    typename Alpha::template Lane<Lanes> alpha_k;
    typename Beta::template Lane<Lanes> beta_kw, sum_k;
    Lanes::counts(nd + k, n_dk);
    alpha.template load4<Lanes>(k, alpha_k);
    Lanes::counts(Beta::counts(col) + k, n_kw);
    beta.template load4<Lanes>(col, k, beta_kw);
    Lanes::counts(nk + k, n_k);
    beta.template sum4<Lanes>(k, sum_k);
    Lanes::load(tf + k, tf_k);
    doc_term(n_dk, alpha_k, x);
    topic_term(n_k, sum_k, q);
    finish(x, n_kw, beta_kw, q, tf_k, w);
    keep_weights<Lanes>(w, out, check);
  }
  // The same for two tokens of one document, in columns b and c: the terms
  // of the document and topic counts are formed once for both.
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4_pair(const Column& b, const Column& c, int k,
                                      double* out_b, double* out_c,
                                      Check& check_b, Check& check_c) const {
    typename Lanes::Real n_dk, n_k, x, q, tf_k, n_bw, n_cw, wb, wc;
    typename Alpha::template Lane<Lanes> alpha_k;
    typename Beta::template Lane<Lanes> sum_k, beta_b, beta_c;
    Lanes::counts(nd + k, n_dk);
    alpha.template load4<Lanes>(k, alpha_k);
    Lanes::counts(nk + k, n_k);
    beta.template sum4<Lanes>(k, sum_k);
    doc_term(n_dk, alpha_k, x);
    topic_term(n_k, sum_k, q);
    Lanes::load(tf + k, tf_k);
    Lanes::counts(Beta::counts(b) + k, n_bw);
    beta.template load4<Lanes>(b, k, beta_b);
    Lanes::counts(Beta::counts(c) + k, n_cw);
    beta.template load4<Lanes>(c, k, beta_c);
    finish(x, n_bw, beta_b, q, tf_k, wb);
    finish(x, n_cw, beta_c, q, tf_k, wc);
    keep_weights<Lanes>(wb, out_b, check_b);
    keep_weights<Lanes>(wc, out_c, check_c);
  }
};

// New documents against a fixed model: only their document counts move, and
// the word term is the given phi entry itself. alpha_k is read per topic
// always: one alpha read as one number saved no measurable time here
// (bench/core/prior-forms.out), so fold-in has one form.
struct FoldinModel {
  using Column = const double*;
  // A document without a time stamp is sampled on its words alone.
  static constexpr bool kUntimedIsFlat = true;

  int* ndk;
  const double* phi;
  const double* tf;
  TopicAlpha alpha;
  int K;
  bool bounded = false;  // as in TrainingModel (see vouch())
  int* nd = nullptr;
  // K x D: each new document's own alpha_dk (covariates), or null for
  // `alpha` in every document.
  const double* doc_alpha = nullptr;
  Index n_docs = 0;

  // Whether every weight is finite and >= 0 with counts up to `owned` and
  // factors in [0, 1]: every alpha_k >= 0 and every phi entry (all
  // `n_words` columns) in [0, largest] with (owned + the largest alpha_k)
  // * largest well below the largest double.
  bool vouch(Index owned, Index n_words) const {
    double alpha_max = 0.0;
    for (int k = 0; k < K; ++k) {
      const double a = alpha.at(k);
      if (!(a >= 0.0)) return false;
      if (a > alpha_max) alpha_max = a;
    }
    const Index n_doc_alpha = doc_alpha != nullptr ? n_docs * K : 0;
    for (Index i = 0; i < n_doc_alpha; ++i) {
      const double a = doc_alpha[i];
      if (!(a >= 0.0)) return false;
      if (a > alpha_max) alpha_max = a;
    }
    double largest = 0.0;
    const Index n = n_words * K;
    for (Index i = 0; i < n; ++i) {
      if (!(phi[i] >= 0.0 && phi[i] < 1e300)) return false;
      if (phi[i] > largest) largest = phi[i];
    }
    return (static_cast<double>(owned) + alpha_max) * largest < 1e300;
  }

  FoldinModel at_document(Index d) const {
    FoldinModel m = *this;
    m.nd = ndk + d * K;
    if (doc_alpha != nullptr) m.alpha.values = doc_alpha + d * K;
    return m;
  }
  Column column(int word) const { return phi + static_cast<Index>(word) * K; }
  void remove(Column, int k) const { --nd[k]; }
  void add(Column, int k) const { ++nd[k]; }
  // As in TrainingModel: n_dk + alpha_k, and the rest once it is formed.
  template <typename Real, typename A>
  QUILLMERE_INLINE void doc_term(const Real& n_dk, const A& alpha_k,
                                 Real& n_alpha) const {
    n_alpha = n_dk + alpha_k;
  }
  template <typename Real>
  QUILLMERE_INLINE void finish(const Real& n_alpha, const Real& phi_kw,
                               const Real& tf_k, Real& weight) const {
    const Real x = n_alpha * phi_kw;
    weight = x * tf_k;
  }
  QUILLMERE_INLINE double weight(Column phi_w, int k) const {
    double n_alpha;
    double w;
    doc_term(static_cast<double>(nd[k]), alpha.at(k), n_alpha);
    finish(n_alpha, phi_w[k], tf[k], w);
    return w;
  }
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4(Column col, int k, double* out,
                                 Check& check) const {
    typename Lanes::Real n_dk, alpha_k, n_alpha, phi_kw, tf_k, w;
    Lanes::counts(nd + k, n_dk);
    alpha.template load4<Lanes>(k, alpha_k);
    Lanes::load(col + k, phi_kw);
    Lanes::load(tf + k, tf_k);
    doc_term(n_dk, alpha_k, n_alpha);
    finish(n_alpha, phi_kw, tf_k, w);
    keep_weights<Lanes>(w, out, check);
  }
  template <typename Lanes, typename Check>
  QUILLMERE_INLINE void weights4_pair(Column b, Column c, int k, double* out_b,
                                      double* out_c, Check& check_b,
                                      Check& check_c) const {
    typename Lanes::Real n_dk, alpha_k, x, tf_k, phi_bw, phi_cw, wb, wc;
    Lanes::counts(nd + k, n_dk);
    alpha.template load4<Lanes>(k, alpha_k);
    doc_term(n_dk, alpha_k, x);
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
