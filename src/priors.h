// General priors of a training chain: a document-topic prior alpha_k per
// topic and a topic-word prior beta_kw = beta + boost_kw, beta the
// symmetric part and boost a few columns of per-topic additions (keyword
// seeds) or one for every word (a full matrix, beta then 0). Both can be
// learned between sweeps: Minka's fixed-point iteration for the Dirichlet
// (Wallach, Mimno and McCallum 2009), from histograms of the counts, with a
// Gamma(1.001, 1) hyperprior that keeps every value positive. Nothing here
// draws, so a chain with learned priors is as reproducible as any other.
#ifndef QUILLMERE_PRIORS_H
#define QUILLMERE_PRIORS_H

#include <Rcpp.h>

#include <vector>

#include "loglik.h"
#include "models.h"
#include "sweep.h"

namespace quillmere {

class GeneralPriors {
 public:
  // alpha has K entries; boost is K x C (read, never written); beta_index
  // gives each of the V words its boost column plus one, 0 for none.
  GeneralPriors(const double* alpha, int n_topics, double beta,
                const double* boost, int n_boost_columns,
                const int* beta_index, int vocab_size);

  const double* alpha() const { return alpha_.data(); }
  double* alpha() { return alpha_.data(); }
  double beta() const { return beta_; }
  void set_beta(double beta);

  // The prior columns the model reads: column 0 is beta for every topic,
  // column c is beta + boost[, c - 1].
  const double* columns() const { return columns_.data(); }
  const int* beta_index() const { return beta_index_; }
  const double* beta_sum() const { return beta_sum_.data(); }
  // The boost of topic k at column c >= 1.
  double boost(int k, int c) const {
    return boost_[static_cast<R_xlen_t>(c - 1) * K_ + k];
  }
  // Sum of the alpha_k: K alpha, exact, while they are all equal.
  double alpha_sum() const;
  int n_topics() const { return K_; }
  int vocab_size() const { return V_; }

  // Whether the model's weights stay finite and >= 0 (see vouch()).
  bool vouch(const GeneralTrainingModel& m, R_xlen_t owned) const;

 private:
  void refresh();

  int K_;
  int V_;
  std::vector<double> alpha_;
  double beta_;
  const double* boost_;
  int C_;
  const int* beta_index_;
  std::vector<double> columns_;    // K x (C + 1)
  std::vector<double> boost_sum_;  // K: each topic's boosts, in word order
  std::vector<double> beta_sum_;   // K: V beta + boost_sum
};

// When the priors are learned: after every global sweep s > burnin with
// s % every == 0.
struct LearnSchedule {
  bool alpha;
  bool beta;
  int burnin;
  int every;
  bool due(int sweep) const {
    return (alpha || beta) && sweep > burnin && every > 0 &&
           sweep % every == 0;
  }
};

// The fixed-point updates, with all their scratch allocated up front.
class PriorLearner {
 public:
  PriorLearner(const Corpus& corpus, int n_topics, int vocab_size,
               R_xlen_t owned);
  // Re-estimates what `schedule` learns from the counts.
  void update(const LearnSchedule& schedule, const int* ndk, const int* nkw,
              const int* nk, GeneralPriors& priors);

 private:
  void learn_alpha(const int* ndk, GeneralPriors& priors);
  void learn_beta(const int* nkw, const int* nk, GeneralPriors& priors);

  const Corpus corpus_;
  int K_;
  int V_;
  std::vector<double> lengths_;  // histogram of document lengths
  std::vector<int> long_docs_;   // lengths above the histogram
  std::vector<double> counts_;   // K histograms of n_dk (or of n_kw)
  std::vector<int> long_counts_;  // (k, n) pairs above the histograms
  std::vector<int> top_;         // each histogram's largest count
  std::vector<double> next_;     // K: the iteration's new alpha
};

// The joint log-likelihood of loglik.h under general priors: lgamma(V beta)
// becomes lgamma(B_k), B_k = sum_w beta_kw, lgamma(beta) lgamma(beta_kw),
// lgamma(K alpha) lgamma(sum_k alpha_k) and lgamma(alpha) lgamma(alpha_k);
// the sums run in the same order. Equal priors give the same doubles.
class GeneralLogLik {
 public:
  // Calls R's lgamma: construct inside run_guarded.
  GeneralLogLik(const Corpus& corpus, int n_topics, int vocab_size,
                R_xlen_t owned);
  LogLik operator()(const int* ndk, const int* nkw, const int* nk,
                    const double* psi, const GeneralPriors& priors);

 private:
  void prepare(const GeneralPriors& priors);
  double words_term(const int* nkw, const int* nk,
                    const GeneralPriors& priors);
  double topics_term(const int* ndk, const GeneralPriors& priors);

  const Corpus corpus_;
  int K_;
  int V_;
  R_xlen_t table_size_;
  R_xlen_t topic_table_size_;
  // The priors the tables were built for (NaN: none yet).
  double beta_ = R_NaN;
  std::vector<double> alpha_;
  double alpha_sum_ = R_NaN;
  double lgamma_beta_ = 0.0;
  double lgamma_alpha_sum_ = 0.0;
  std::vector<double> lgamma_alpha_;  // K
  std::vector<double> word_table_;    // base beta, by count
  std::vector<double> topic_table_;   // K x topic_table_size_
  std::vector<double> norm_table_;    // by document length
  std::vector<double> scratch_;       // 3 K
};

}  // namespace quillmere

#endif  // QUILLMERE_PRIORS_H
