/*
 * Maintains per-topic priors for a topic model, re-estimates them from the sampler's counts and
 * scores a state under them. GeneralPriors derives its prior columns and per-topic sums from beta,
 * so a new beta has to go through set_beta. PriorLearner first condenses the counts, then iterates
 * on that summary and writes each new value straight back into the priors. GeneralLogLik compares
 * the priors with those its tables were built for, rebuilds what differs and only then sums the
 * words, topics and time terms.
 */
#include "priors.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

// Counts up to this size are gathered in histograms, whose digamma
// differences come from one running sum; larger ones call digamma.
constexpr int kHistogram = 1024;
// Iterations of one update at most, and the relative change at which it
// stops earlier.
constexpr int kIterations = 100;
constexpr double kTolerance = 1e-10;
// The Gamma(shape, scale) hyperprior's terms: (shape - 1) and 1 / scale.
constexpr double kShapeMinusOne = 0.001;
constexpr double kInverseScale = 1.0;

// sum_n h[n] (digamma(n + x) - digamma(x)) over n = 1..top, the difference
// formed as the sum of 1 / (x + j), j < n.
double histogram_sum(const double* h, int top, double x) {
  // With h[1] = 2, h[3] = 1 and x = 0.5, run goes 2, 2.667, 3.067 and the result is 2 * 2 + 3.067
  // = 7.067. One pass costs top divisions however many counts were gathered; h[0] is not read, and
  // top = 0 gives 0.
  double sum = 0.0;
  double run = 0.0;
  for (int n = 1; n <= top; ++n) {
    run = run + 1.0 / (x + static_cast<double>(n - 1));
    if (h[n] != 0.0) sum = sum + h[n] * run;
  }
  return sum;
}

double digamma_difference(int n, double x) {
  return R::digamma(static_cast<double>(n) + x) - R::digamma(x);
}

// The hyperprior terms keep the result positive when the numerator is 0: a topic without tokens
// and a denominator of 9 gives 0.001 / 10 = 0.0001. With value 0.1, numerator 50 and denominator 9
// it is 5.001 / 10 = 0.5001.
double fixed_point(double value, double numerator, double denominator) {
  return (value * numerator + kShapeMinusOne) / (denominator + kInverseScale);
}

// The change is measured relative to the old value. A NaN compares false, so it never counts as
// settled.
bool settled(double before, double after) {
  return std::fabs(after - before) <= kTolerance * before;
}

constexpr std::size_t kTableSize = 8192;
constexpr std::size_t kTopicTableSize = 1024;

}  // namespace

// boost and beta_index are kept as pointers, so both arrays must outlive this object; alpha is
// copied, so learning does not touch the caller's array. Each topic's boost sum takes in a column
// once per word that uses it: three words on a column with boost 0.2 add 0.6.
GeneralPriors::GeneralPriors(const double* alpha, int n_topics, double beta,
                             const double* boost, int n_boost_columns,
                             const int* beta_index, int vocab_size)
    : K_(n_topics), V_(vocab_size), alpha_(alpha, alpha + n_topics),
      beta_(beta), boost_(boost), C_(n_boost_columns),
      beta_index_(beta_index),
      columns_(static_cast<std::size_t>(n_topics) * (n_boost_columns + 1)),
      boost_sum_(n_topics, 0.0), beta_sum_(n_topics, 0.0) {
  for (int w = 0; w < V_; ++w) {
    const int c = beta_index_[w];
    if (c == 0) continue;
    for (int k = 0; k < K_; ++k) boost_sum_[k] = boost_sum_[k] + this->boost(k, c);
  }
  refresh();
}

void GeneralPriors::set_beta(double beta) {
  beta_ = beta;
  refresh();
}

// Rewrites what is derived from beta_ in place, so pointers handed out by columns() and beta_sum()
// stay valid and show the new values. boost_sum_ does not depend on beta and is kept. With V =
// 1000, beta = 0.01 and boosts summing to 0.6, beta_sum_ is 10.6.
void GeneralPriors::refresh() {
  const double v_beta = static_cast<double>(V_) * beta_;
  for (int k = 0; k < K_; ++k) {
    columns_[k] = beta_;
    beta_sum_[k] = v_beta + boost_sum_[k];
  }
  for (int c = 1; c <= C_; ++c) {
    double* column = columns_.data() + static_cast<R_xlen_t>(c) * K_;
    for (int k = 0; k < K_; ++k) column[k] = beta_ + boost(k, c);
  }
}

double GeneralPriors::alpha_sum() const {
  bool equal = true;
  // Equal values take the product because repeated addition rounds differently: 10 * 0.1 is 1, but
  // adding 0.1 ten times gives slightly less. The product is also the expression JointLogLik uses.
  for (int k = 1; k < K_; ++k) equal = equal && alpha_[k] == alpha_[0];
  if (equal && K_ > 0) return static_cast<double>(K_) * alpha_[0];
  double sum = 0.0;
  for (int k = 0; k < K_; ++k) sum = sum + alpha_[k];
  return sum;
}

bool GeneralPriors::vouch(const GeneralTrainingModel& m,
                          R_xlen_t owned) const {
  if (K_ == 0) return true;
  const auto alpha = std::minmax_element(alpha_.begin(), alpha_.end());
  const auto beta = std::minmax_element(columns_.begin(), columns_.end());
  const double sum_min = *std::min_element(beta_sum_.begin(), beta_sum_.end());
  // Any NaN makes the answer no.
  for (double a : alpha_) {
    // The extremes above were found with <, which is false against NaN, so they can miss one;
    // hence each value is tested by itself.
    if (R_isnancpp(a)) return false;
  }
  for (double b : columns_) {
    if (R_isnancpp(b)) return false;
  }
  for (double b : beta_sum_) {
    if (R_isnancpp(b)) return false;
  }
  return m.vouch(owned, *alpha.first, *alpha.second, *beta.first,
                 *beta.second, sum_min);
}

PriorLearner::PriorLearner(const Corpus& corpus, int n_topics,
                           int vocab_size, R_xlen_t owned)
    : corpus_(corpus), K_(n_topics), V_(vocab_size),
      lengths_(kHistogram + 1, 0.0),
      counts_(static_cast<std::size_t>(n_topics) * (kHistogram + 1), 0.0),
      top_(n_topics, 0), next_(n_topics, 0.0) {
  // A count above the histograms takes more than kHistogram tokens, so
  // there are few of them; reserving for all means no allocation later.
  const std::size_t many = static_cast<std::size_t>(owned / kHistogram) + 1;
  // With 10000 tokens many is 10: a count above 1024 needs at least 1025 tokens, so at most 9 can
  // occur. long_counts_ gets twice that because learn_alpha stores two ints per count.
  long_docs_.reserve(many);
  long_counts_.reserve(2 * many);
}

// The two updates do not feed each other: alpha is learned from ndk, beta from nkw and nk. They
// share counts_ and long_counts_, so they must run in turn, and each clears what it uses before
// filling it.
void PriorLearner::update(const LearnSchedule& schedule, const int* ndk,
                          const int* nkw, const int* nk,
                          GeneralPriors& priors) {
  if (schedule.alpha) learn_alpha(ndk, priors);
  if (schedule.beta) learn_beta(nkw, nk, priors);
}

// alpha_k <- alpha_k sum_d [digamma(n_dk + alpha_k) - digamma(alpha_k)]
//            / sum_d [digamma(n_d + A) - digamma(A)],  A = sum_k alpha_k,
// with the hyperprior's terms, every alpha_k updated at once.
void PriorLearner::learn_alpha(const int* ndk, GeneralPriors& priors) {
  // The counts stay fixed during the iterations, so they are gathered once and only alpha changes
  // afterwards. Zero counts are left out because their digamma difference is 0.
  const int H = kHistogram;
  std::fill(lengths_.begin(), lengths_.end(), 0.0);
  std::fill(counts_.begin(), counts_.end(), 0.0);
  std::fill(top_.begin(), top_.end(), 0);
  long_docs_.clear();
  long_counts_.clear();
  int top_length = 0;
  for (R_xlen_t d = 0; d < corpus_.n_docs; ++d) {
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
  double* alpha = priors.alpha();
  for (int it = 0; it < kIterations; ++it) {
    const double A = priors.alpha_sum();
    double den = histogram_sum(lengths_.data(), top_length, A);
    for (int n : long_docs_) den = den + digamma_difference(n, A);
    for (int k = 0; k < K_; ++k) {
      next_[k] = histogram_sum(
          counts_.data() + static_cast<std::size_t>(k) * (H + 1), top_[k],
          alpha[k]);
    }
    for (std::size_t i = 0; i < long_counts_.size(); i += 2) {
      const int k = long_counts_[i];
      next_[k] = next_[k] + digamma_difference(long_counts_[i + 1], alpha[k]);
    }
    bool done = true;
    // Writing starts only once next_ is complete, so no topic's update sees another's new alpha.
    // settled needs the old alpha[k] and therefore runs before the assignment; one unsettled topic
    // is enough for another round.
    for (int k = 0; k < K_; ++k) {
      const double a = fixed_point(alpha[k], next_[k], den);
      done = done && settled(alpha[k], a);
      alpha[k] = a;
    }
    if (done) break;
  }
}

// beta <- beta sum_kw [digamma(n_kw + beta_kw) - digamma(beta_kw)]
//         / (V sum_k [digamma(n_k + B_k) - digamma(B_k)]),
// beta_kw = beta + boost_kw and B_k = V beta + the topic's boosts, with the
// hyperprior's terms.
void PriorLearner::learn_beta(const int* nkw, const int* nk,
                              GeneralPriors& priors) {
  const int H = kHistogram;
  // Words without boosts share one beta across all topics, so a single histogram is enough and the
  // first slice of counts_ is reused for it. long_counts_ holds bare counts here, not the pairs of
  // learn_alpha.
  double* h = counts_.data();
  std::fill(h, h + H + 1, 0.0);
  long_counts_.clear();
  int top = 0;
  const int* index = priors.beta_index();
  for (int w = 0; w < V_; ++w) {
    if (index[w] != 0) continue;
    const int* column = nkw + static_cast<R_xlen_t>(w) * K_;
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
  for (int it = 0; it < kIterations; ++it) {
    const double beta = priors.beta();
    double num = histogram_sum(h, top, beta);
    for (int n : long_counts_) num = num + digamma_difference(n, beta);
    // A boosted word's prior can differ by topic, so its counts stay out of the histogram. Its
    // digamma terms are formed anew each round because prior moves with beta.
    for (int w = 0; w < V_; ++w) {
      const int c = index[w];
      if (c == 0) continue;
      const int* column = nkw + static_cast<R_xlen_t>(w) * K_;
      const double* prior = priors.columns() + static_cast<R_xlen_t>(c) * K_;
      for (int k = 0; k < K_; ++k) {
        if (column[k] != 0) {
          num = num + digamma_difference(column[k], prior[k]);
        }
      }
    }
    double den = 0.0;
    const double* sums = priors.beta_sum();
    for (int k = 0; k < K_; ++k) {
      if (nk[k] != 0) den = den + digamma_difference(nk[k], sums[k]);
    }
    den = V * den;
    const double next = fixed_point(beta, num, den);
    // set_beta also refreshes the columns and sums that the next round reads. The value is stored
    // before the test, so the last step is kept whichever way the loop ends.
    priors.set_beta(next);
    if (settled(beta, next)) break;
  }
}

// Only sizes the tables; prepare fills them. alpha_ starts as NaN, which equals nothing, so the
// first call builds each topic's table.
GeneralLogLik::GeneralLogLik(const Corpus& corpus, int n_topics,
                             int vocab_size, R_xlen_t owned)
    : corpus_(corpus), K_(n_topics), V_(vocab_size),
      alpha_(n_topics, R_NaN), lgamma_alpha_(n_topics, 0.0),
      scratch_(3 * static_cast<std::size_t>(n_topics), 0.0) {
  int longest = 0;
  for (R_xlen_t d = 0; d < corpus.n_docs; ++d) {
    longest = std::max(longest, corpus.offsets[d + 1] - corpus.offsets[d]);
  }
  table_size_ = std::min<R_xlen_t>(owned + 1, kTableSize);
  // n_dk never exceeds the longest document.
  topic_table_size_ = std::min<R_xlen_t>(longest + 1, kTopicTableSize);
  word_table_.resize(table_size_);
  norm_table_.resize(table_size_);
  topic_table_.resize(static_cast<std::size_t>(n_topics) * topic_table_size_);
}

// The tables of the priors as they stand, rebuilt only where they moved.
// The expressions are those of the direct forms, so a looked-up value is
// the double a call gives.
void GeneralLogLik::prepare(const GeneralPriors& priors) {
  if (!(priors.beta() == beta_)) {
    beta_ = priors.beta();
    lgamma_beta_ = R::lgammafn(beta_);
    for (R_xlen_t n = 0; n < table_size_; ++n) {
      word_table_[n] = R::lgammafn(static_cast<double>(n) + beta_) -
                       lgamma_beta_;
    }
  }
  const double A = priors.alpha_sum();
  // The document norms depend on alpha only through its sum, so they are kept when single alpha_k
  // change but add up to the same double.
  if (!(A == alpha_sum_)) {
    alpha_sum_ = A;
    lgamma_alpha_sum_ = R::lgammafn(A);
    for (R_xlen_t n = 0; n < table_size_; ++n) {
      norm_table_[n] =
          lgamma_alpha_sum_ - R::lgammafn(static_cast<double>(n) + A);
    }
  }
  const double* alpha = priors.alpha();
  for (int k = 0; k < K_; ++k) {
    if (alpha[k] == alpha_[k]) continue;
    alpha_[k] = alpha[k];
    lgamma_alpha_[k] = R::lgammafn(alpha[k]);
    double* table = topic_table_.data() + k * topic_table_size_;
    for (R_xlen_t n = 0; n < topic_table_size_; ++n) {
      table[n] = R::lgammafn(static_cast<double>(n) + alpha[k]) -
                 lgamma_alpha_[k];
    }
  }
}

double GeneralLogLik::words_term(const int* nkw, const int* nk,
                                 const GeneralPriors& priors) {
  double* per_topic = scratch_.data();
  std::fill(per_topic, per_topic + K_, 0.0);
  const int* index = priors.beta_index();
  for (R_xlen_t w = 0; w < V_; ++w) {
    const int* column = nkw + w * K_;
    const int c = index[w];
    if (c == 0) {
      for (int k = 0; k < K_; ++k) {
        const int n = column[k];
        if (n == 0) continue;
        const double term =
            n < table_size_
                ? word_table_[n]
                : R::lgammafn(static_cast<double>(n) + beta_) - lgamma_beta_;
        per_topic[k] = per_topic[k] + term;
      }
    } else {
      const double* prior = priors.columns() + static_cast<R_xlen_t>(c) * K_;
      for (int k = 0; k < K_; ++k) {
        const int n = column[k];
        if (n == 0) continue;
        const double term = R::lgammafn(static_cast<double>(n) + prior[k]) -
                            R::lgammafn(prior[k]);
        per_topic[k] = per_topic[k] + term;
      }
    }
  }
  const double* sums = priors.beta_sum();
  double words = 0.0;
  for (int k = 0; k < K_; ++k) {
    if (nk[k] == 0) continue;
    const double norm = R::lgammafn(sums[k]) -
                        R::lgammafn(static_cast<double>(nk[k]) + sums[k]);
    words = words + (norm + per_topic[k]);
  }
  return words;
}

double GeneralLogLik::topics_term(const int* ndk,
                                  const GeneralPriors& priors) {
  const double* alpha = priors.alpha();
  double topics = 0.0;
  for (R_xlen_t d = 0; d < corpus_.n_docs; ++d) {
    const int begin = corpus_.offsets[d];
    const int end = corpus_.offsets[d + 1];
    if (end <= begin) continue;
    const int* column = ndk + d * K_;
    double inner = 0.0;
    for (int k = 0; k < K_; ++k) {
      const int n = column[k];
      if (n == 0) continue;
      const double term =
          n < topic_table_size_
              ? topic_table_[k * topic_table_size_ + n]
              : R::lgammafn(static_cast<double>(n) + alpha[k]) -
                    lgamma_alpha_[k];
      inner = inner + term;
    }
    const int len = end - begin;
    const double norm =
        len < table_size_
            ? norm_table_[len]
            : lgamma_alpha_sum_ -
                  R::lgammafn(static_cast<double>(len) + alpha_sum_);
    topics = topics + (norm + inner);
  }
  return topics;
}

LogLik GeneralLogLik::operator()(const int* ndk, const int* nkw,
                                 const int* nk, const double* psi,
                                 const GeneralPriors& priors) {
  // Must run before the terms: they read the tables, beta_ and lgamma_alpha_ without checking that
  // these belong to the given priors.
  prepare(priors);
  LogLik out;
  out.words = words_term(nkw, nk, priors);
  out.topics = topics_term(ndk, priors);
  // Overwrites scratch_, which is free again because words_term has already returned its sum.
  out.time = time_loglik(corpus_, K_, ndk, psi, scratch_.data());
  out.total = (out.words + out.topics) + out.time;
  return out;
}

}  // namespace quillmere
