/*
 * Turns a document's time stamp and weight into one factor per topic. reset() only stores the psi
 * pointer and clears two flags; the first fill() that needs psi works out its terms, and later
 * ones reuse them. No copy of the factors is kept, so a skipped fill() relies on the caller's
 * buffer still holding them.
 */
#include "time_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quillmere {

namespace {

// Compares bits, not values, so a repeated NaN matches itself while 0.0 and -0.0 count as
// different.
bool same_bits(double x, double y) {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, &x, sizeof a);
  std::memcpy(&b, &y, sizeof b);
  return a == b;
}

}  // namespace

TimeFactorCache::TimeFactorCache(int n_topics)
    : n_topics_(n_topics), a_m1_(n_topics), b_m1_(n_topics),
      lbeta_(n_topics) {}

void TimeFactorCache::reset(const double* psi, R_xlen_t psi_rows) {
  psi_ = psi;
  psi_rows_ = psi_rows;
  terms_ready_ = false;
  valid_ = false;
}

void TimeFactorCache::prepare_terms() {
  for (int k = 0; k < n_topics_; ++k) {
    const double a = psi_[k];
    const double b = psi_[psi_rows_ + k];
    a_m1_[k] = a - 1.0;
    b_m1_[k] = b - 1.0;
    lbeta_[k] = R::lbeta(a, b);
  }
  terms_ready_ = true;
}

void TimeFactorCache::fill(double t, double w, bool untimed_is_flat,
                           double* tf) {
  if (valid_ && same_bits(t, t_) && same_bits(w, w_)) return;
  t_ = t;
  w_ = w;
  valid_ = true;
  if (untimed_is_flat && R_isnancpp(t)) {
    std::fill(tf, tf + n_topics_, 1.0);
    return;
  }
  if (n_topics_ == 0) return;
  if (!terms_ready_) prepare_terms();
  // log(1 - t) through log1p keeps precision for t near 0.
  const double log_t = std::log(t);
  const double log_1m_t = std::log1p(-t);
  const double* am = a_m1_.data();
  const double* bm = b_m1_.data();
  const double* lb = lbeta_.data();
  // The maximum test is strict, so a NaN never becomes the maximum.
  double m = R_NegInf;
  for (int k = 0; k < n_topics_; ++k) {
    const double head = am[k] * log_t;
    const double tail = bm[k] * log_1m_t;
    double s = head + tail;
    s = s - lb[k];
    s = s * w;
    tf[k] = s;
    if (s > m) m = s;
  }
  // Needs the finished maximum, hence a second loop: logs -2 and -5 give m = -2 and factors exp(0)
  // = 1 and exp(-3), about 0.05.
  for (int k = 0; k < n_topics_; ++k) tf[k] = std::exp(tf[k] - m);
}

}  // namespace quillmere
