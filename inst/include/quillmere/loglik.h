// The joint log-likelihood of a training state: the words given the topic
// assignments, the assignments given alpha, and the weighted time term,
//   words  = sum_k [ lgamma(V beta) - lgamma(n_k + V beta)
//                    + sum_w (lgamma(n_kw + beta) - lgamma(beta)) ]
//   topics = sum_d [ lgamma(K alpha) - lgamma(n_d + K alpha)
//                    + sum_k (lgamma(n_dk + alpha) - lgamma(alpha)) ]
//   time   = sum_d w_d sum_k n_dk [ (a_k - 1) log t_d + (b_k - 1) log1p(-t_d)
//                                   - lbeta(a_k, b_k) ]
//   total  = (words + topics) + time
// Terms whose count is zero are exactly zero and are skipped: zero entries
// of nkw and ndk, topics without tokens, documents without tokens. The sums
// run in this order: words over topics k = 0..K-1, each topic's inner sum
// over words in vocabulary order; topics and time over documents in order,
// each document's inner sum over topics in order. Each bracket is formed
// left to right and then added to its running sum.
#ifndef QUILLMERE_CORE_LOGLIK_H
#define QUILLMERE_CORE_LOGLIK_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "types.h"

namespace quillmere {

struct LogLik {
  double words;
  double topics;
  double time;
  double total;
};

// The time term of a state (psi K x 2); scratch holds 3 K doubles.
template <typename Math>
double time_loglik(const Math& math, const Corpus& corpus, int n_topics,
                   const int* ndk, const double* psi, double* scratch) {
  const int K = n_topics;
  double* a_m1 = scratch;
  double* b_m1 = a_m1 + K;
  double* lb = b_m1 + K;
  for (int k = 0; k < K; ++k) {
    a_m1[k] = psi[k] - 1.0;
    b_m1[k] = psi[K + k] - 1.0;
    lb[k] = math.lbeta(psi[k], psi[K + k]);
  }
  double time = 0.0;
  for (Index d = 0; d < corpus.n_docs; ++d) {
    if (corpus.offsets[d + 1] <= corpus.offsets[d]) continue;
    const int* column = ndk + d * K;
    const double t = corpus.times[d];
    const double log_t = std::log(t);
    const double log_1m_t = std::log1p(-t);
    double inner = 0.0;
    for (int k = 0; k < K; ++k) {
      if (column[k] == 0) continue;
      const double density = (a_m1[k] * log_t + b_m1[k] * log_1m_t) - lb[k];
      inner = inner + static_cast<double>(column[k]) * density;
    }
    time = time + corpus.weights[d] * inner;
  }
  return time;
}

// The topics term: over the documents with tokens, in order,
// norm(n_d) + sum_k term(k, n_dk) over the nonzero n_dk in topic order.
template <typename Term, typename Norm>
double topics_sum(const Corpus& corpus, int n_topics, const int* ndk,
                  const Term& term, const Norm& norm) {
  double topics = 0.0;
  for (Index d = 0; d < corpus.n_docs; ++d) {
    const int begin = corpus.offsets[d];
    const int end = corpus.offsets[d + 1];
    if (end <= begin) continue;
    const int* column = ndk + d * n_topics;
    double inner = 0.0;
    for (int k = 0; k < n_topics; ++k) {
      if (column[k] != 0) inner = inner + term(k, column[k]);
    }
    topics = topics + (norm(end - begin) + inner);
  }
  return topics;
}

// lgamma and lbeta come from the caller's Math (policies.h).
template <typename Math>
class JointLogLik {
 public:
  // `owned` is the number of tokens the documents own, the largest count
  // any table can hold. Allocates only: prepare() computes.
  JointLogLik(const Math& math, const Corpus& corpus, int n_topics,
              int vocab_size, double alpha, double beta, Index owned)
      : math_(math), corpus_(corpus), K_(n_topics), V_(vocab_size),
        alpha_(alpha), beta_(beta),
        word_table_(table_size(owned)),
        topic_table_(word_table_.size()), norm_table_(word_table_.size()),
        scratch_(3 * static_cast<std::size_t>(n_topics), 0.0) {}

  // The constants and tables, from Math's lgamma: under R, inside the
  // call's guard (a warning may be an error).
  void prepare() {
    lgamma_alpha_ = math_.lgamma(alpha_);
    lgamma_beta_ = math_.lgamma(beta_);
    lgamma_k_alpha_ = math_.lgamma(static_cast<double>(K_) * alpha_);
    lgamma_v_beta_ = math_.lgamma(static_cast<double>(V_) * beta_);
    // The same expressions as the direct forms below, so a looked-up value
    // is the same double as a computed one.
    const Index size = static_cast<Index>(word_table_.size());
    for (Index n = 0; n < size; ++n) {
      const double x = static_cast<double>(n);
      word_table_[n] = math_.lgamma(x + beta_) - lgamma_beta_;
      topic_table_[n] = math_.lgamma(x + alpha_) - lgamma_alpha_;
      norm_table_[n] = lgamma_k_alpha_ -
                       math_.lgamma(x + static_cast<double>(K_) * alpha_);
    }
  }

  // psi is K x 2.
  LogLik operator()(const int* ndk, const int* nkw, const int* nk,
                    const double* psi) {
    LogLik out;
    out.words = words_term(nkw, nk);
    out.topics = topics_term(ndk);
    out.time = time_term(ndk, psi);
    out.total = (out.words + out.topics) + out.time;
    return out;
  }

 private:
  // Counts up to this size are looked up; larger ones (rare: only the most
  // frequent words' counts) call lgamma. Counts are integers, so the table
  // holds exactly the doubles a direct call gives.
  static std::size_t table_size(Index owned) {
    const Index largest = 8192;
    return static_cast<std::size_t>(owned + 1 < largest ? owned + 1 : largest);
  }

  double word_term(int n) const {
    if (n < static_cast<Index>(word_table_.size())) return word_table_[n];
    return math_.lgamma(static_cast<double>(n) + beta_) - lgamma_beta_;
  }
  double topic_term(int n) const {
    if (n < static_cast<Index>(topic_table_.size())) return topic_table_[n];
    return math_.lgamma(static_cast<double>(n) + alpha_) - lgamma_alpha_;
  }
  double document_norm(int n) const {
    if (n < static_cast<Index>(norm_table_.size())) return norm_table_[n];
    return lgamma_k_alpha_ -
           math_.lgamma(static_cast<double>(n) +
                        static_cast<double>(K_) * alpha_);
  }

  double words_term(const int* nkw, const int* nk) {
    // Each topic's sum runs over the words in order; the sums are kept side
    // by side so that nkw is read in storage order.
    double* per_topic = scratch_.data();
    std::fill(per_topic, per_topic + K_, 0.0);
    for (Index w = 0; w < V_; ++w) {
      const int* column = nkw + w * K_;
      for (int k = 0; k < K_; ++k) {
        if (column[k] != 0) per_topic[k] = per_topic[k] + word_term(column[k]);
      }
    }
    const double v_beta = static_cast<double>(V_) * beta_;
    double words = 0.0;
    for (int k = 0; k < K_; ++k) {
      if (nk[k] == 0) continue;
      const double norm =
          lgamma_v_beta_ - math_.lgamma(static_cast<double>(nk[k]) + v_beta);
      words = words + (norm + per_topic[k]);
    }
    return words;
  }

  double topics_term(const int* ndk) const {
    return topics_sum(
        corpus_, K_, ndk, [this](int, int n) { return topic_term(n); },
        [this](int n) { return document_norm(n); });
  }

  double time_term(const int* ndk, const double* psi) {
    return time_loglik(math_, corpus_, K_, ndk, psi, scratch_.data());
  }

  const Math& math_;
  const Corpus corpus_;
  int K_;
  int V_;
  double alpha_;
  double beta_;
  double lgamma_alpha_ = 0.0;
  double lgamma_beta_ = 0.0;
  double lgamma_k_alpha_ = 0.0;
  double lgamma_v_beta_ = 0.0;
  std::vector<double> word_table_;
  std::vector<double> topic_table_;
  std::vector<double> norm_table_;
  std::vector<double> scratch_;  // 3 K: per-topic sums, then psi terms
};

}  // namespace quillmere

#endif  // QUILLMERE_CORE_LOGLIK_H
