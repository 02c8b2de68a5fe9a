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
#ifndef QUILLMERE_LOGLIK_H
#define QUILLMERE_LOGLIK_H

#include <Rcpp.h>

#include <vector>

#include "sweep.h"

namespace quillmere {

struct LogLik {
  double words;
  double topics;
  double time;
  double total;
};

// The time term of a state (psi K x 2); scratch holds 3 K doubles.
double time_loglik(const Corpus& corpus, int n_topics, const int* ndk,
                   const double* psi, double* scratch);

class JointLogLik {
 public:
  // `owned` is the number of tokens the documents own, the largest count
  // any table can hold. Calls R's lgamma: construct inside run_guarded.
  JointLogLik(const Corpus& corpus, int n_topics, int vocab_size,
              double alpha, double beta, R_xlen_t owned);

  // psi is K x 2.
  LogLik operator()(const int* ndk, const int* nkw, const int* nk,
                    const double* psi);

 private:
  // The lgamma differences of a count n, from a table for small n: counts
  // are integers, so the table holds exactly the doubles a direct call
  // gives.
  double word_term(int n) const;
  double topic_term(int n) const;
  double document_norm(int n) const;

  double words_term(const int* nkw, const int* nk);
  double topics_term(const int* ndk) const;
  double time_term(const int* ndk, const double* psi);

  const Corpus corpus_;
  int K_;
  int V_;
  double alpha_;
  double beta_;
  double lgamma_alpha_;
  double lgamma_beta_;
  double lgamma_k_alpha_;
  double lgamma_v_beta_;
  std::vector<double> word_table_;
  std::vector<double> topic_table_;
  std::vector<double> norm_table_;
  std::vector<double> scratch_;  // 3 K: per-topic sums, then psi terms
};

}  // namespace quillmere

#endif  // QUILLMERE_LOGLIK_H
