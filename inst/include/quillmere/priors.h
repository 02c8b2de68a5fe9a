// The priors of every training chain: a document-topic prior alpha_k per
// topic and a topic-word prior beta_kw = beta + boost_kw, beta the
// symmetric part and boost a few columns of per-topic additions (keyword
// seeds) or one for every word (a full matrix, beta then 0). Both can be
// learned between sweeps: Minka's fixed-point iteration for the Dirichlet
// (Wallach, Mimno and McCallum 2009), from histograms of the counts, with a
// Gamma(1.001, 1) hyperprior that keeps every value positive. Nothing here
// draws, so a chain with learned priors is as reproducible as any other.
// digamma and lgamma come from the caller's Math (policies.h). A symmetric
// prior, one alpha and one beta, is the special case; with_prior_form()
// below reads it as one number each.
#ifndef QUILLMERE_CORE_PRIORS_H
#define QUILLMERE_CORE_PRIORS_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "loglik.h"
#include "models.h"
#include "types.h"

namespace quillmere {

// Whether x[0..n-1] are one value: the same double, or all NaN (n > 0).
inline bool one_value(const double* x, int n) {
  for (int i = 1; i < n; ++i) {
    if (!(x[i] == x[0] || (is_nan(x[i]) && is_nan(x[0])))) return false;
  }
  return n > 0;
}

class GeneralPriors {
 public:
  // alpha has K entries; boost is K x C (read, never written); beta_index
  // gives each of the V words its boost column plus one, 0 for none.
  GeneralPriors(const double* alpha, int n_topics, double beta,
                const double* boost, int n_boost_columns,
                const int* beta_index, int vocab_size)
      : K_(n_topics), V_(vocab_size), alpha_(alpha, alpha + n_topics),
        beta_(beta), boost_(boost), C_(n_boost_columns),
        beta_index_(beta_index),
        columns_(static_cast<std::size_t>(n_topics) * (n_boost_columns + 1)),
        boost_sum_(n_topics, 0.0), beta_sum_(n_topics, 0.0) {
    // Each topic's boosts, added in word order.
    for (int w = 0; w < V_; ++w) {
      const int c = beta_index_[w];
      if (c == 0) continue;
      boosted_ = true;
      for (int k = 0; k < K_; ++k) {
        boost_sum_[k] = boost_sum_[k] + boost_at(k, c);
      }
    }
    refresh();
  }
  // A symmetric prior: alpha for every topic, beta for every word.
  GeneralPriors(int n_topics, int vocab_size, double alpha, double beta)
      : K_(n_topics), V_(vocab_size), alpha_(n_topics, alpha), beta_(beta),
        boost_(nullptr), C_(0), no_index_(vocab_size, 0),
        beta_index_(no_index_.data()), columns_(n_topics),
        boost_sum_(n_topics, 0.0), beta_sum_(n_topics, 0.0) {
    refresh();
  }
  // The model tables point into these priors.
  GeneralPriors(const GeneralPriors&) = delete;
  GeneralPriors& operator=(const GeneralPriors&) = delete;

  const double* alpha() const { return alpha_.data(); }
  double* alpha() { return alpha_.data(); }
  double beta() const { return beta_; }
  void set_beta(double beta) {
    beta_ = beta;
    refresh();
  }
  // The prior columns the model reads: column 0 is beta for every topic,
  // column c is beta + boost[, c - 1].
  const double* columns() const { return columns_.data(); }
  const int* beta_index() const { return beta_index_; }
  // B_k = V beta + the topic's boosts (exactly V beta without any).
  const double* beta_sum() const { return beta_sum_.data(); }
  int n_topics() const { return K_; }
  int vocab_size() const { return V_; }

  // Each document's own alpha_dk (K x n_docs, column-major, read, never
  // written), which the sweeps read in place of alpha: covariates set it.
  void set_doc_alpha(const double* table, Index n_docs) {
    doc_alpha_ = table;
    n_docs_ = n_docs;
  }
  const double* doc_alpha() const { return doc_alpha_; }

  // Whether every topic has the same alpha (the same double, or NaN), no
  // word a boost and no document its own alpha: the priors are then one
  // alpha and one beta.
  bool symmetric() const {
    return !boosted_ && doc_alpha_ == nullptr &&
           (K_ == 0 || one_value(alpha_.data(), K_));
  }

  // Sum of the alpha_k: K alpha, exactly, while they are all equal.
  double alpha_sum() const {
    bool equal = true;
    for (int k = 1; k < K_; ++k) equal = equal && alpha_[k] == alpha_[0];
    if (equal && K_ > 0) return static_cast<double>(K_) * alpha_[0];
    double sum = 0.0;
    for (int k = 0; k < K_; ++k) sum = sum + alpha_[k];
    return sum;
  }

  // Whether the training weights (models.h) stay finite and >= 0 for any
  // counts up to `owned` and time factors in [0, 1]: n_dk + alpha_k and
  // n_kw + beta_kw are then at most owned + the largest prior, the divisor
  // at least the smallest B_k, and the margin below the largest double
  // covers their rounding. Any NaN makes the answer no.
  bool vouch(Index owned) const {
    if (K_ == 0) return true;
    const auto has_nan = [](const std::vector<double>& x) {
      return std::any_of(x.begin(), x.end(),
                         [](double v) { return is_nan(v); });
    };
    if (has_nan(alpha_) || has_nan(columns_) || has_nan(beta_sum_)) {
      return false;
    }
    const auto a = std::minmax_element(alpha_.begin(), alpha_.end());
    double a_min = *a.first;
    double a_max = *a.second;
    const Index cells = doc_alpha_ != nullptr ? n_docs_ * K_ : 0;
    for (Index i = 0; i < cells; ++i) {
      const double x = doc_alpha_[i];
      if (is_nan(x)) return false;
      a_min = std::min(a_min, x);
      a_max = std::max(a_max, x);
    }
    const auto b = std::minmax_element(columns_.begin(), columns_.end());
    const double sum_min =
        *std::min_element(beta_sum_.begin(), beta_sum_.end());
    const double n = static_cast<double>(owned);
    const double largest = ((n + a_max) * (n + *b.second)) / sum_min;
    return a_min >= 0.0 && *b.first > 0.0 && sum_min > 0.0 &&
           largest < 1e300;
  }

 private:
  double boost_at(int k, int c) const {
    return boost_[static_cast<Index>(c - 1) * K_ + k];
  }
  void refresh() {
    const double v_beta = static_cast<double>(V_) * beta_;
    for (int k = 0; k < K_; ++k) {
      columns_[k] = beta_;
      beta_sum_[k] = v_beta + boost_sum_[k];
    }
    for (int c = 1; c <= C_; ++c) {
      double* column = columns_.data() + static_cast<Index>(c) * K_;
      for (int k = 0; k < K_; ++k) column[k] = beta_ + boost_at(k, c);
    }
  }

  int K_;
  int V_;
  std::vector<double> alpha_;
  double beta_;
  const double* boost_;
  int C_;
  std::vector<int> no_index_;  // V zeros, for a symmetric prior
  const int* beta_index_;
  bool boosted_ = false;       // some word has a boost column
  const double* doc_alpha_ = nullptr;  // K x n_docs_, or none
  Index n_docs_ = 0;
  std::vector<double> columns_;    // K x (C + 1)
  std::vector<double> boost_sum_;  // K
  std::vector<double> beta_sum_;   // K
};

// When the priors are learned: after every global sweep s > burnin with
// s % every == 0.
struct LearnSchedule {
  bool alpha;
  bool beta;
  int burnin;
  int every;
  bool learns() const { return alpha || beta; }
  bool due(int sweep) const {
    return (alpha || beta) && sweep > burnin && every > 0 &&
           sweep % every == 0;
  }
};

// The schedule of priors that stay as they are.
inline LearnSchedule no_learning() {
  return LearnSchedule{false, false, 0, 0};
}

namespace priors {

// Counts up to this size are gathered in histograms, whose digamma
// differences come from one running sum; larger ones call digamma.
constexpr int kHistogram = 1024;
// Iterations of one update at most, and the relative change at which it
// stops earlier.
constexpr int kIterations = 100;
constexpr double kTolerance = 1e-10;
// The Gamma(shape, scale) hyperprior's terms: shape - 1 and 1 / scale.
constexpr double kShapeMinusOne = 0.001;
constexpr double kInverseScale = 1.0;

// sum_n h[n] (digamma(n + x) - digamma(x)) over n = 1..top, the difference
// formed as the sum of 1 / (x + j), j < n.
inline double histogram_sum(const double* h, int top, double x) {
  double sum = 0.0;
  double run = 0.0;
  for (int n = 1; n <= top; ++n) {
    run = run + 1.0 / (x + static_cast<double>(n - 1));
    if (h[n] != 0.0) sum = sum + h[n] * run;
  }
  return sum;
}

inline double fixed_point(double value, double numerator,
                          double denominator) {
  return (value * numerator + kShapeMinusOne) / (denominator + kInverseScale);
}

inline bool settled(double before, double after) {
  return std::fabs(after - before) <= kTolerance * before;
}

}  // namespace priors

// The fixed-point updates, with all their scratch allocated up front.
template <typename Math>
class PriorLearner {
 public:
  PriorLearner(const Math& math, const Corpus& corpus, int n_topics,
               int vocab_size, Index owned)
      : math_(math), corpus_(corpus), K_(n_topics), V_(vocab_size),
        lengths_(priors::kHistogram + 1, 0.0),
        counts_(static_cast<std::size_t>(n_topics) * (priors::kHistogram + 1),
                0.0),
        top_(n_topics, 0), next_(n_topics, 0.0) {
    // A count above the histograms takes more than kHistogram tokens, so
    // there are few of them; reserving for all means no allocation later.
    const std::size_t many =
        static_cast<std::size_t>(owned / priors::kHistogram) + 1;
    long_docs_.reserve(many);
    long_counts_.reserve(2 * many);
  }

  // Re-estimates what `schedule` learns from the counts: alpha, then beta.
  void update(const LearnSchedule& schedule, const int* ndk, const int* nkw,
              const int* nk, GeneralPriors& p) {
    if (schedule.alpha) learn_alpha(ndk, p);
    if (schedule.beta) learn_beta(nkw, nk, p);
  }

 private:
  double digamma_difference(int n, double x) const {
    return math_.digamma(static_cast<double>(n) + x) - math_.digamma(x);
  }

  // alpha_k <- alpha_k sum_d [digamma(n_dk + alpha_k) - digamma(alpha_k)]
  //            / sum_d [digamma(n_d + A) - digamma(A)],  A = sum_k alpha_k,
  // with the hyperprior's terms, every alpha_k updated at once.
  void learn_alpha(const int* ndk, GeneralPriors& p) {
    const int H = priors::kHistogram;
    std::fill(lengths_.begin(), lengths_.end(), 0.0);
    std::fill(counts_.begin(), counts_.end(), 0.0);
    std::fill(top_.begin(), top_.end(), 0);
    long_docs_.clear();
    long_counts_.clear();
    int top_length = 0;
    for (Index d = 0; d < corpus_.n_docs; ++d) {
      const int n = corpus_.offsets[d + 1] - corpus_.offsets[d];
      if (n <= 0) continue;
      if (n <= H) {
        lengths_[n] += 1.0;
        top_length = std::max(top_length, n);
      } else {
        long_docs_.push_back(n);
      }
      const int* column = ndk + d * K_;
      for (int k = 0; k < K_; ++k) {
        const int c = column[k];
        if (c == 0) continue;
        if (c <= H) {
          counts_[static_cast<std::size_t>(k) * (H + 1) + c] += 1.0;
          top_[k] = std::max(top_[k], c);
        } else {
          long_counts_.push_back(k);
          long_counts_.push_back(c);
        }
      }
    }
    double* alpha = p.alpha();
    for (int it = 0; it < priors::kIterations; ++it) {
      const double A = p.alpha_sum();
      double den = priors::histogram_sum(lengths_.data(), top_length, A);
      for (int n : long_docs_) den = den + digamma_difference(n, A);
      for (int k = 0; k < K_; ++k) {
        next_[k] = priors::histogram_sum(
            counts_.data() + static_cast<std::size_t>(k) * (H + 1), top_[k],
            alpha[k]);
      }
      for (std::size_t i = 0; i < long_counts_.size(); i += 2) {
        const int k = long_counts_[i];
        next_[k] =
            next_[k] + digamma_difference(long_counts_[i + 1], alpha[k]);
      }
      bool done = true;
      for (int k = 0; k < K_; ++k) {
        const double a = priors::fixed_point(alpha[k], next_[k], den);
        done = done && priors::settled(alpha[k], a);
        alpha[k] = a;
      }
      if (done) break;
    }
  }

  // beta <- beta sum_kw [digamma(n_kw + beta_kw) - digamma(beta_kw)]
  //         / (V sum_k [digamma(n_k + B_k) - digamma(B_k)]),
  // beta_kw = beta + boost_kw and B_k = V beta + the topic's boosts, with
  // the hyperprior's terms.
  void learn_beta(const int* nkw, const int* nk, GeneralPriors& p) {
    const int H = priors::kHistogram;
    double* h = counts_.data();
    std::fill(h, h + H + 1, 0.0);
    long_counts_.clear();
    int top = 0;
    const int* index = p.beta_index();
    for (int w = 0; w < V_; ++w) {
      if (index[w] != 0) continue;
      const int* column = nkw + static_cast<Index>(w) * K_;
      for (int k = 0; k < K_; ++k) {
        const int c = column[k];
        if (c == 0) continue;
        if (c <= H) {
          h[c] += 1.0;
          top = std::max(top, c);
        } else {
          long_counts_.push_back(c);
        }
      }
    }
    const double V = static_cast<double>(V_);
    for (int it = 0; it < priors::kIterations; ++it) {
      const double beta = p.beta();
      double num = priors::histogram_sum(h, top, beta);
      for (int n : long_counts_) num = num + digamma_difference(n, beta);
      for (int w = 0; w < V_; ++w) {
        const int c = index[w];
        if (c == 0) continue;
        const int* column = nkw + static_cast<Index>(w) * K_;
        const double* prior = p.columns() + static_cast<Index>(c) * K_;
        for (int k = 0; k < K_; ++k) {
          if (column[k] != 0) {
            num = num + digamma_difference(column[k], prior[k]);
          }
        }
      }
      double den = 0.0;
      const double* sums = p.beta_sum();
      for (int k = 0; k < K_; ++k) {
        if (nk[k] != 0) den = den + digamma_difference(nk[k], sums[k]);
      }
      den = V * den;
      const double next = priors::fixed_point(beta, num, den);
      p.set_beta(next);
      if (priors::settled(beta, next)) break;
    }
  }

  const Math& math_;
  const Corpus corpus_;
  int K_;
  int V_;
  std::vector<double> lengths_;   // histogram of document lengths
  std::vector<int> long_docs_;    // lengths above the histogram
  std::vector<double> counts_;    // K histograms of n_dk (or one of n_kw)
  std::vector<int> long_counts_;  // (k, n) pairs (or n) above them
  std::vector<int> top_;          // each histogram's largest count
  std::vector<double> next_;      // K: the iteration's sums
};

// The joint log-likelihood of loglik.h under general priors: lgamma(V beta)
// becomes lgamma(B_k), lgamma(beta) lgamma(beta_kw), lgamma(K alpha)
// lgamma(sum_k alpha_k) and lgamma(alpha) lgamma(alpha_k); the sums run in
// the same order, so equal priors give the same doubles.
template <typename Math>
class GeneralLogLik {
 public:
  // Of the state under `p` as they stand at each call. Allocates only: the
  // tables are computed by operator(), from Math's lgamma (under R, inside
  // the call's guard).
  GeneralLogLik(const Math& math, const Corpus& corpus, const GeneralPriors& p,
                Index owned)
      : math_(math), corpus_(corpus), priors_(p), K_(p.n_topics()),
        V_(p.vocab_size()), alpha_(K_, unset()), lgamma_alpha_(K_, 0.0),
        scratch_(3 * static_cast<std::size_t>(K_), 0.0) {
    int longest = 0;
    for (Index d = 0; d < corpus.n_docs; ++d) {
      longest = std::max(longest, corpus.offsets[d + 1] - corpus.offsets[d]);
    }
    table_size_ = std::min<Index>(owned + 1, 8192);
    // n_dk never exceeds the longest document.
    topic_table_size_ = std::min<Index>(longest + 1, 1024);
    word_table_.resize(static_cast<std::size_t>(table_size_));
    norm_table_.resize(static_cast<std::size_t>(table_size_));
    topic_table_.resize(static_cast<std::size_t>(K_) *
                        static_cast<std::size_t>(topic_table_size_));
  }

  // Nothing to form ahead: the tables follow the priors at every call.
  void prepare() {}

  // psi is K x 2.
  LogLik operator()(const int* ndk, const int* nkw, const int* nk,
                    const double* psi) {
    const GeneralPriors& p = priors_;
    renew_tables(p);
    LogLik out;
    out.words = words_term(nkw, nk, p);
    out.topics = topics_term(ndk, p);
    out.time = time_loglik(math_, corpus_, K_, ndk, psi, scratch_.data());
    out.total = (out.words + out.topics) + out.time;
    return out;
  }

 private:
  static double unset() { return std::numeric_limits<double>::quiet_NaN(); }

  // The tables of the priors as they stand, rebuilt only where they moved.
  // The expressions are those of the direct forms, so a looked-up value is
  // the double a call gives.
  void renew_tables(const GeneralPriors& p) {
    if (!(p.beta() == beta_)) {
      beta_ = p.beta();
      lgamma_beta_ = math_.lgamma(beta_);
      for (Index n = 0; n < table_size_; ++n) {
        word_table_[n] =
            math_.lgamma(static_cast<double>(n) + beta_) - lgamma_beta_;
      }
    }
    const double A = p.alpha_sum();
    if (!(A == alpha_sum_)) {
      alpha_sum_ = A;
      lgamma_alpha_sum_ = math_.lgamma(A);
      for (Index n = 0; n < table_size_; ++n) {
        norm_table_[n] =
            lgamma_alpha_sum_ - math_.lgamma(static_cast<double>(n) + A);
      }
    }
    const double* alpha = p.alpha();
    for (int k = 0; k < K_; ++k) {
      if (alpha[k] == alpha_[k]) continue;
      alpha_[k] = alpha[k];
      lgamma_alpha_[k] = math_.lgamma(alpha[k]);
      double* table = topic_table_.data() + k * topic_table_size_;
      for (Index n = 0; n < topic_table_size_; ++n) {
        table[n] =
            math_.lgamma(static_cast<double>(n) + alpha[k]) - lgamma_alpha_[k];
      }
    }
  }

  double words_term(const int* nkw, const int* nk, const GeneralPriors& p) {
    double* per_topic = scratch_.data();
    std::fill(per_topic, per_topic + K_, 0.0);
    const int* index = p.beta_index();
    for (Index w = 0; w < V_; ++w) {
      const int* column = nkw + w * K_;
      const int c = index[w];
      if (c == 0) {
        for (int k = 0; k < K_; ++k) {
          const int n = column[k];
          if (n == 0) continue;
          const double term =
              n < table_size_
                  ? word_table_[n]
                  : math_.lgamma(static_cast<double>(n) + beta_) -
                        lgamma_beta_;
          per_topic[k] = per_topic[k] + term;
        }
      } else {
        const double* prior = p.columns() + static_cast<Index>(c) * K_;
        for (int k = 0; k < K_; ++k) {
          const int n = column[k];
          if (n == 0) continue;
          const double term = math_.lgamma(static_cast<double>(n) + prior[k]) -
                              math_.lgamma(prior[k]);
          per_topic[k] = per_topic[k] + term;
        }
      }
    }
    const double* sums = p.beta_sum();
    double words = 0.0;
    for (int k = 0; k < K_; ++k) {
      if (nk[k] == 0) continue;
      const double norm = math_.lgamma(sums[k]) -
                          math_.lgamma(static_cast<double>(nk[k]) + sums[k]);
      words = words + (norm + per_topic[k]);
    }
    return words;
  }

  double topics_term(const int* ndk, const GeneralPriors& p) const {
    if (p.doc_alpha() != nullptr) return doc_topics_term(ndk, p.doc_alpha());
    const double* alpha = p.alpha();
    const auto term = [&](int k, int n) {
      return n < topic_table_size_
                 ? topic_table_[k * topic_table_size_ + n]
                 : math_.lgamma(static_cast<double>(n) + alpha[k]) -
                       lgamma_alpha_[k];
    };
    const auto norm = [this](int len) {
      return len < table_size_
                 ? norm_table_[len]
                 : lgamma_alpha_sum_ -
                       math_.lgamma(static_cast<double>(len) + alpha_sum_);
    };
    return topics_sum(corpus_, K_, ndk, term, norm);
  }

  // Under each document's own alpha_dk (`table`, K x D): every term is
  // direct, as no two documents need share a prior.
  double doc_topics_term(const int* ndk, const double* table) const {
    double topics = 0.0;
    for (Index d = 0; d < corpus_.n_docs; ++d) {
      const int begin = corpus_.offsets[d];
      const int end = corpus_.offsets[d + 1];
      if (end <= begin) continue;
      const int* column = ndk + d * K_;
      const double* alpha = table + d * K_;
      double sum = 0.0;
      double inner = 0.0;
      for (int k = 0; k < K_; ++k) {
        sum = sum + alpha[k];
        if (column[k] != 0) {
          inner = inner +
                  (math_.lgamma(static_cast<double>(column[k]) + alpha[k]) -
                   math_.lgamma(alpha[k]));
        }
      }
      const double norm =
          math_.lgamma(sum) - math_.lgamma(static_cast<double>(end - begin) + sum);
      topics = topics + (norm + inner);
    }
    return topics;
  }

  const Math& math_;
  const Corpus corpus_;
  const GeneralPriors& priors_;
  int K_;
  int V_;
  Index table_size_;
  Index topic_table_size_;
  // The priors the tables were built for (NaN: none yet).
  double beta_ = unset();
  std::vector<double> alpha_;
  double alpha_sum_ = unset();
  double lgamma_beta_ = 0.0;
  double lgamma_alpha_sum_ = 0.0;
  std::vector<double> lgamma_alpha_;  // K
  std::vector<double> word_table_;    // symmetric beta, by count
  std::vector<double> topic_table_;   // K x topic_table_size_
  std::vector<double> norm_table_;    // by document length
  std::vector<double> scratch_;       // 3 K
};

// The two forms of a training chain's priors in its sweeps and its trace,
// chosen once per call by with_prior_form(). Symmetric priors that nothing
// learns are read as one alpha and one beta, and their likelihood comes
// from one table by count (loglik.h); any other priors per topic and word.
// Both give the same doubles for the same priors.
struct SymmetricForm {
  using Model = TrainingModel<SharedAlpha, SharedBeta>;
  static Model model(const GeneralPriors& p, int* ndk, int* nkw, int* nk,
                     const double* tf) {
    const double beta = p.beta();
    const double v_beta = static_cast<double>(p.vocab_size()) * beta;
    return Model{ndk,   nkw, nk, tf, SharedAlpha{alpha_of(p)},
                 SharedBeta{beta, v_beta}, p.n_topics()};
  }
  template <typename Math>
  static JointLogLik<Math> loglik(const Math& math, const Corpus& c,
                                  const GeneralPriors& p, Index owned) {
    return JointLogLik<Math>(math, c, p.n_topics(), p.vocab_size(),
                             alpha_of(p), p.beta(), owned);
  }

 private:
  static double alpha_of(const GeneralPriors& p) {
    return p.n_topics() > 0 ? p.alpha()[0] : 0.0;
  }
};

struct GeneralForm {
  using Model = TrainingModel<TopicAlpha, ColumnBeta>;
  // The model reads the priors through pointers, so it follows them as
  // they are learned.
  static Model model(const GeneralPriors& p, int* ndk, int* nkw, int* nk,
                     const double* tf) {
    return Model{ndk, nkw, nk, tf, TopicAlpha{p.alpha()}, beta(p),
                 p.n_topics()};
  }
  static ColumnBeta beta(const GeneralPriors& p) {
    return ColumnBeta{p.columns(), p.beta_index(), p.beta_sum()};
  }
  template <typename Math>
  static GeneralLogLik<Math> loglik(const Math& math, const Corpus& c,
                                    const GeneralPriors& p, Index owned) {
    return GeneralLogLik<Math>(math, c, p, owned);
  }
};

// Each document's own alpha_dk (covariates); beta and the likelihood as
// in GeneralForm (whose likelihood reads the table).
struct DocumentForm : GeneralForm {
  using Model = TrainingModel<DocAlpha, ColumnBeta>;
  static Model model(const GeneralPriors& p, int* ndk, int* nkw, int* nk,
                     const double* tf) {
    return Model{ndk, nkw, nk, tf, DocAlpha{p.doc_alpha()}, beta(p),
                 p.n_topics()};
  }
};

// f(SymmetricForm{}) for symmetric priors that `schedule` leaves alone,
// f(DocumentForm{}) for priors with each document's own alpha,
// f(GeneralForm{}) otherwise.
template <typename F>
void with_prior_form(const GeneralPriors& p, const LearnSchedule& schedule,
                     F&& f) {
  if (p.doc_alpha() != nullptr) {
    f(DocumentForm{});
  } else if (p.symmetric() && !schedule.learns()) {
    f(SymmetricForm{});
  } else {
    f(GeneralForm{});
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_PRIORS_H
