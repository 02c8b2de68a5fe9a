// Each topic's Beta density at a document's time stamp t, raised to the
// document's weight w and scaled so that the largest factor is exactly 1:
//   s_k = (((a_k - 1) log t + (b_k - 1) log1p(-t)) - lbeta(a_k, b_k)) * w
//   tf_k = exp(s_k - max_j s_j)
// worked in log space so that sharply peaked topics do not overflow. The
// weight multiplies the whole log density, normaliser included. Non-finite
// input is not tested: it flows through log, log1p, lbeta and exp as IEEE
// arithmetic decides.
//
// Under the share time model (share_fit.h) the same cache reads a table
// instead: s_k = E[g_d, k] * w with g_d the document's cell, and the same
// tf_k = exp(s_k - max_j s_j); use_table() switches it, for good.
#ifndef QUILLMERE_CORE_TIME_FACTORS_H
#define QUILLMERE_CORE_TIME_FACTORS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "share_fit.h"
#include "types.h"

namespace quillmere {

// The two loops of the factors: each topic's log density at t, weighted,
// into tf, and their maximum m (densities); then tf[k] = exp(tf[k] - m) by
// the library's exp() (operator()).
struct LibraryExp {
  static constexpr int kTag = 0;
  // The maximum test is strict, so a NaN never becomes the maximum.
  static double densities(const double* am, const double* bm,
                          const double* lb, double log_t, double log_1m_t,
                          double w, double* tf, int n) {
    double m = kNegInf;
    for (int k = 0; k < n; ++k) {
      const double head = am[k] * log_t;
      const double tail = bm[k] * log_1m_t;
      double s = head + tail;
      s = s - lb[k];
      s = s * w;
      tf[k] = s;
      if (s > m) m = s;
    }
    return m;
  }
  void operator()(double* tf, int n, double m) const {
    for (int k = 0; k < n; ++k) tf[k] = std::exp(tf[k] - m);
  }
};

// The one implementation, used by both paths and both samplers. The terms
// that depend on psi alone (a - 1, b - 1, lbeta) are worked out once per
// psi, and a document whose time stamp and weight have the bits of the
// previous one keeps its factors; only recomputations of identical doubles
// are left out. lbeta comes from the caller's Math (policies.h).
class TimeFactorCache {
 public:
  explicit TimeFactorCache(int n_topics)
      : n_topics_(n_topics), a_m1_(n_topics), b_m1_(n_topics),
        lbeta_(n_topics),
        memo_(static_cast<std::size_t>(kMemo) * n_topics, 0.0) {}

  // Call whenever psi may have changed; the factors buffer must then only
  // be written by fill() until the next reset. The psi terms are worked out
  // at the first fill() after a reset, so that anything lbeta reports (R's
  // warnings) comes after the same draws whatever documents are skipped.
  void reset(const double* psi, Index psi_rows) {
    psi_ = psi;
    psi_rows_ = psi_rows;
    terms_ready_ = false;
    valid_ = false;
    memo_used_ = 0;
  }

  // The share model's factor table (K x kCells, share_fit.h) instead of
  // psi, from now on; null keeps the Beta. The table is read at every
  // fill() after a reset(), so its owner refits it in place.
  void use_table(const double* table) { table_ = table; }

  // The psi terms now rather than at the first fill(): a copy of the cache
  // then fills factors without asking Math (training_parallel.h).
  template <typename Math>
  void prepare(const Math& math) {
    if (!terms_ready_) prepare_terms(math);
  }

  // The factors of one document into tf (K entries). With `untimed_is_flat`
  // (fold-in), an NA or NaN time stamp gives every topic 1.0 instead. Exp
  // runs the loops (LibraryExp by default; the sparse sampler passes its
  // own, exp_lanes.h, which gives the same doubles on both paths).
  template <typename Math, typename Exp = LibraryExp>
  void fill(const Math& math, double t, double w, bool untimed_is_flat,
            double* tf, Exp exp = Exp{}) {
    if (table_ != nullptr) {
      fill_shares(t, w, untimed_is_flat, tf, exp);
      return;
    }
    if (valid_ && exp_ == Exp::kTag && same_bits(t, t_) && same_bits(w, w_)) {
      return;
    }
    t_ = t;
    w_ = w;
    exp_ = Exp::kTag;
    valid_ = true;
    if (untimed_is_flat && is_nan(t)) {
      std::fill(tf, tf + n_topics_, 1.0);
      return;
    }
    if (n_topics_ == 0) return;
    if (!terms_ready_) prepare_terms(math);
    // log(1 - t) through log1p keeps precision for t near 0.
    const double log_t = std::log(t);
    const double log_1m_t = std::log1p(-t);
    const double* am = a_m1_.data();
    const double* bm = b_m1_.data();
    const double* lb = lbeta_.data();
    const double m =
        Exp::densities(am, bm, lb, log_t, log_1m_t, w, tf, n_topics_);
    exp(tf, n_topics_, m);
  }

 private:
  // The share model's factors; a document of the previous one's cell and
  // weight keeps them. The factors of a cell and weight are a function of
  // the table alone, so the last kMemo made since the reset are kept too
  // and copied back: short documents in time order (titles, tweets) come
  // back to the same few weights in every cell, and their exps are most
  // of their sweep.
  template <typename Exp>
  void fill_shares(double t, double w, bool untimed_is_flat, double* tf,
                   Exp exp) {
    const bool flat = untimed_is_flat && is_nan(t);
    const int cell = flat ? -1 : share::time_cell(t);
    if (valid_ && exp_ == Exp::kTag && cell == cell_ && same_bits(w, w_)) {
      return;
    }
    cell_ = cell;
    w_ = w;
    exp_ = Exp::kTag;
    valid_ = true;
    if (flat) {
      std::fill(tf, tf + n_topics_, 1.0);
      return;
    }
    if (n_topics_ == 0) return;
    if (memo_exp_ != Exp::kTag) {
      memo_used_ = 0;
      memo_exp_ = Exp::kTag;
    }
    for (int i = 0; i < memo_used_; ++i) {
      if (memo_cell_[i] == cell && same_bits(memo_w_[i], w)) {
        const double* kept = &memo_[static_cast<std::size_t>(i) * n_topics_];
        std::copy(kept, kept + n_topics_, tf);
        return;
      }
    }
    const double* e = table_ + static_cast<Index>(cell) * n_topics_;
    double m = kNegInf;
    for (int k = 0; k < n_topics_; ++k) {
      const double s = e[k] * w;
      tf[k] = s;
      if (s > m) m = s;
    }
    exp(tf, n_topics_, m);
    const int slot = memo_used_ < kMemo ? memo_used_++ : memo_next_;
    if (memo_used_ == kMemo) memo_next_ = (slot + 1) % kMemo;
    memo_cell_[slot] = cell;
    memo_w_[slot] = w;
    std::copy(tf, tf + n_topics_,
              &memo_[static_cast<std::size_t>(slot) * n_topics_]);
  }

  static bool same_bits(double x, double y) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, &x, sizeof a);
    std::memcpy(&b, &y, sizeof b);
    return a == b;
  }

  template <typename Math>
  void prepare_terms(const Math& math) {
    for (int k = 0; k < n_topics_; ++k) {
      const double a = psi_[k];
      const double b = psi_[psi_rows_ + k];
      a_m1_[k] = a - 1.0;
      b_m1_[k] = b - 1.0;
      lbeta_[k] = math.lbeta(a, b);
    }
    terms_ready_ = true;
  }

  int n_topics_;
  const double* psi_ = nullptr;
  Index psi_rows_ = 0;
  bool terms_ready_ = false;
  std::vector<double> a_m1_;
  std::vector<double> b_m1_;
  std::vector<double> lbeta_;
  double t_ = 0.0;
  double w_ = 0.0;
  int exp_ = 0;
  bool valid_ = false;
  const double* table_ = nullptr;
  int cell_ = -1;
  // The share model's last factors by cell and weight (kMemo x K), the
  // oldest replaced first.
  static constexpr int kMemo = 16;
  std::vector<double> memo_;
  int memo_cell_[kMemo] = {};
  double memo_w_[kMemo] = {};
  int memo_used_ = 0;
  int memo_next_ = 0;
  int memo_exp_ = -1;
};

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TIME_FACTORS_H
