/*
 * Scores a sampler state by summing lgamma differences over its count tables and adding a weighted
 * time density. Construction tabulates the differences for small counts, and the three lookup
 * methods call lgamma directly for counts past their table. The call operator then forms the
 * words, topics and time parts one after the other. The words and time parts overwrite the same
 * scratch buffer, so they cannot overlap and one object cannot serve two threads at once.
 */
#include "loglik.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

// Counts up to this size are looked up; larger ones (rare: only the most
// frequent words' counts) call lgamma.
constexpr R_xlen_t kTableSize = 8192;

}  // namespace

JointLogLik::JointLogLik(const Corpus& corpus, int n_topics, int vocab_size,
                         double alpha, double beta, R_xlen_t owned)
    : corpus_(corpus), K_(n_topics), V_(vocab_size), alpha_(alpha),
      beta_(beta), lgamma_alpha_(R::lgammafn(alpha)),
      lgamma_beta_(R::lgammafn(beta)),
      lgamma_k_alpha_(
          R::lgammafn(static_cast<double>(n_topics) * alpha)),
      lgamma_v_beta_(R::lgammafn(static_cast<double>(vocab_size) * beta)),
      scratch_(3 * static_cast<std::size_t>(n_topics), 0.0) {
  // Counts run from 0 to owned, hence the extra entry: 100 tokens give 101 entries, while 10000
  // tokens stop at 8192 and larger counts are computed directly.
  const R_xlen_t size = std::min(owned + 1, kTableSize);
  word_table_.resize(size);
  topic_table_.resize(size);
  norm_table_.resize(size);
  // The same expressions as the direct forms below, so a looked-up value
  // is the same double as a computed one.
  for (R_xlen_t n = 0; n < size; ++n) {
    const double x = static_cast<double>(n);
    word_table_[n] = R::lgammafn(x + beta_) - lgamma_beta_;
    topic_table_[n] = R::lgammafn(x + alpha_) - lgamma_alpha_;
    norm_table_[n] =
        lgamma_k_alpha_ -
        R::lgammafn(x + static_cast<double>(K_) * alpha_);
  }
}

// For n = 2 and beta = 0.5 this is lgamma(2.5) - lgamma(0.5) = log(0.5 * 1.5), about -0.288.
double JointLogLik::word_term(int n) const {
  if (n < static_cast<R_xlen_t>(word_table_.size())) return word_table_[n];
  return R::lgammafn(static_cast<double>(n) + beta_) - lgamma_beta_;
}

double JointLogLik::topic_term(int n) const {
  if (n < static_cast<R_xlen_t>(topic_table_.size())) return topic_table_[n];
  return R::lgammafn(static_cast<double>(n) + alpha_) - lgamma_alpha_;
}

double JointLogLik::document_norm(int n) const {
  if (n < static_cast<R_xlen_t>(norm_table_.size())) return norm_table_[n];
  return lgamma_k_alpha_ -
         R::lgammafn(static_cast<double>(n) + static_cast<double>(K_) * alpha_);
}

double JointLogLik::words_term(const int* nkw, const int* nk) {
  // Each topic's sum runs over the words in order; the sums are kept side
  // by side so that nkw is read in storage order.
  double* per_topic = scratch_.data();
  // The buffer can still hold the time term's values from an earlier call, so it is cleared before
  // summing.
  std::fill(per_topic, per_topic + K_, 0.0);
  for (R_xlen_t w = 0; w < V_; ++w) {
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
        lgamma_v_beta_ - R::lgammafn(static_cast<double>(nk[k]) + v_beta);
    words = words + (norm + per_topic[k]);
  }
  return words;
}

double JointLogLik::topics_term(const int* ndk) const {
  double topics = 0.0;
  for (R_xlen_t d = 0; d < corpus_.n_docs; ++d) {
    const int begin = corpus_.offsets[d];
    const int end = corpus_.offsets[d + 1];
    if (end <= begin) continue;
    const int* column = ndk + d * K_;
    double inner = 0.0;
    for (int k = 0; k < K_; ++k) {
      if (column[k] != 0) inner = inner + topic_term(column[k]);
    }
    // The length taken from the offsets stands for the sum of the document's ndk column, so ndk
    // must already count each of its tokens exactly once.
    topics = topics + (document_norm(end - begin) + inner);
  }
  return topics;
}

double time_loglik(const Corpus& corpus, int n_topics, const int* ndk,
                   const double* psi, double* scratch) {
  const int K = n_topics;
  // scratch is cut into three runs of K, filled once per topic because these values do not depend
  // on the document. psi holds the first parameter in entries 0..K-1 and the second in K..2K-1.
  double* a_m1 = scratch;
  double* b_m1 = a_m1 + K;
  double* lb = b_m1 + K;
  for (int k = 0; k < K; ++k) {
    a_m1[k] = psi[k] - 1.0;
    b_m1[k] = psi[K + k] - 1.0;
    lb[k] = R::lbeta(psi[k], psi[K + k]);
  }
  double time = 0.0;
  for (R_xlen_t d = 0; d < corpus.n_docs; ++d) {
    if (corpus.offsets[d + 1] <= corpus.offsets[d]) continue;
    const int* column = ndk + d * K;
    const double t = corpus.times[d];
    const double log_t = std::log(t);
    const double log_1m_t = std::log1p(-t);
    double inner = 0.0;
    for (int k = 0; k < K; ++k) {
      // Needed for more than speed: at t = 0 or t = 1 one of the logs is infinite, and a zero
      // count times an infinite density would turn the sum into NaN.
      if (column[k] == 0) continue;
      const double density = (a_m1[k] * log_t + b_m1[k] * log_1m_t) - lb[k];
      inner = inner + static_cast<double>(column[k]) * density;
    }
    time = time + corpus.weights[d] * inner;
  }
  return time;
}

double JointLogLik::time_term(const int* ndk, const double* psi) {
  return time_loglik(corpus_, K_, ndk, psi, scratch_.data());
}

LogLik JointLogLik::operator()(const int* ndk, const int* nkw, const int* nk,
                               const double* psi) {
  LogLik out;
  out.words = words_term(nkw, nk);
  out.topics = topics_term(ndk);
  out.time = time_term(ndk, psi);
  out.total = (out.words + out.topics) + out.time;
  return out;
}

}  // namespace quillmere
