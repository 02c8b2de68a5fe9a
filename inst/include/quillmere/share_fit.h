// The "share" time model: each topic's density over time is the corpus'
// own (time-weighted) density g times a smooth ratio,
//   f_k(t) = g(t) exp(eta_k(t)) / Z_k,   eta_k(t) = sum_j B_j(t) c_jk,
// on G equal cells of the span [m, 1 - m], B_j cubic B-splines on equal
// knots, a second-difference penalty lambda_k on c_k. g is the same for
// every topic of a document, so the sampler's factor is the table
//   E[g, k] = eta_k(t_g) - log_z_k,   log_z_k = log(sum_g m_g e^eta) - log M
// (m_g the corpus' weighted tokens in cell g, M their sum). Between sweeps
// the coefficients take two warm-started Newton steps; every
// kChooseEvery sweeps of the chain each lambda_k is chosen by 5-fold
// cross-validation over whole units. Nothing here draws.
#ifndef QUILLMERE_CORE_SHARE_FIT_H
#define QUILLMERE_CORE_SHARE_FIT_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "types.h"

namespace quillmere {
namespace share {

constexpr int kCells = 256;
constexpr int kBasis = 12;
constexpr double kMargin = 0.02;
constexpr int kFolds = 5;
constexpr int kChooseEvery = 50;
constexpr double kStartLambda = 100.0;
constexpr int kLambdas = 13;  // 10^(-1, -0.5, ..., 5)
constexpr int kNewtonSteps = 2;
constexpr int kFitSteps = 50;
constexpr double kFitTol = 1e-9;
constexpr double kMaxStep = 5.0;

inline double cell_width() { return (1.0 - 2.0 * kMargin) / kCells; }

// The cell (0-based) of a time on (0, 1): the same expression as the R
// side's time_cell(), so that both place a time alike; times beyond the
// span fall in its end cells. t must be a number.
inline int time_cell(double t) {
  const double g = std::floor((t - kMargin) / cell_width());
  if (!(g >= 0.0)) return 0;
  if (g > kCells - 1) return kCells - 1;
  return static_cast<int>(g);
}

inline double cell_centre(int g) {
  return kMargin + (static_cast<double>(g) + 0.5) * cell_width();
}

inline double lambda_at(int i) { return std::pow(10.0, -1.0 + 0.5 * i); }

// The four non-zero cubic B-splines at t in the span: the first index and
// their values (knots m + (1 - 2m) / (J - 3) * (-3, ..., J)).
inline void basis_at(double t, int* first, double* w) {
  const int segments = kBasis - 3;
  const double x = (t - kMargin) / ((1.0 - 2.0 * kMargin) / segments);
  double i = std::floor(x);
  if (i < 0.0) i = 0.0;
  if (i > segments - 1) i = segments - 1;
  const double u = x - i;
  const double v = 1.0 - u;
  w[0] = v * v * v / 6.0;
  w[1] = ((3.0 * u - 6.0) * u * u + 4.0) / 6.0;
  w[2] = (((-3.0 * u + 3.0) * u + 3.0) * u + 1.0) / 6.0;
  w[3] = u * u * u / 6.0;
  *first = static_cast<int>(i);
}

// Solves H x = b in place (H n x n, symmetric positive definite, by
// Cholesky; b becomes x). False when a pivot is not positive.
inline bool cholesky_solve(double* H, double* b, int n) {
  for (int j = 0; j < n; ++j) {
    double d = H[j * n + j];
    for (int p = 0; p < j; ++p) d = d - H[j * n + p] * H[j * n + p];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    H[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = H[i * n + j];
      for (int p = 0; p < j; ++p) s = s - H[i * n + p] * H[j * n + p];
      H[i * n + j] = s / d;
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int p = 0; p < i; ++p) s = s - H[i * n + p] * b[p];
    b[i] = s / H[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int p = i + 1; p < n; ++p) s = s - H[p * n + i] * b[p];
    b[i] = s / H[i * n + i];
  }
  return true;
}

// What is fixed for a run: the cells of the documents, the corpus'
// weights per cell, the basis at the cell centres, the penalty and the
// folds of the cross-validation.
struct Setup {
  int n_topics = 0;
  std::vector<int> doc_cell;   // per document, -1 without tokens
  std::vector<int> doc_fold;   // per document, 0 .. kFolds - 1
  std::vector<double> m;       // G: the corpus' weighted tokens
  double total = 0.0;          // M
  std::vector<int> used;       // the cells with m_g > 0, in order
  std::vector<int> first;      // G: first non-zero basis function
  std::vector<double> basis;   // G x 4 values
  std::vector<double> penalty; // J x J: D2' D2
  bool choose = false;         // any fold to leave out

  Setup(const Corpus& c, const int* folds, int K)
      : n_topics(K), doc_cell(static_cast<std::size_t>(c.n_docs), -1),
        doc_fold(static_cast<std::size_t>(c.n_docs), 0), m(kCells, 0.0),
        first(kCells, 0), basis(static_cast<std::size_t>(4) * kCells, 0.0),
        penalty(static_cast<std::size_t>(kBasis) * kBasis, 0.0) {
    for (Index d = 0; d < c.n_docs; ++d) {
      const int n = c.offsets[d + 1] - c.offsets[d];
      if (n <= 0) continue;
      const int g = time_cell(c.times[d]);
      doc_cell[d] = g;
      doc_fold[d] = folds == nullptr ? 0 : folds[d];
      m[g] = m[g] + static_cast<double>(n) * c.weights[d];
    }
    int fold_seen = -1;
    for (Index d = 0; d < c.n_docs; ++d) {
      if (doc_cell[d] < 0) continue;
      if (fold_seen < 0) fold_seen = doc_fold[d];
      if (doc_fold[d] != fold_seen) choose = true;
    }
    for (int g = 0; g < kCells; ++g) {
      total = total + m[g];
      if (m[g] > 0.0) used.push_back(g);
      basis_at(cell_centre(g), &first[g], &basis[static_cast<std::size_t>(4) * g]);
    }
    for (int r = 0; r + 2 < kBasis; ++r) {
      const int j[3] = {r, r + 1, r + 2};
      const double v[3] = {1.0, -2.0, 1.0};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          penalty[j[a] * kBasis + j[b]] += v[a] * v[b];
        }
      }
    }
  }

  double eta(int g, const double* c) const {
    const double* w = &basis[static_cast<std::size_t>(4) * g];
    const double* cj = c + first[g];
    return ((w[0] * cj[0] + w[1] * cj[1]) + w[2] * cj[2]) + w[3] * cj[3];
  }
};

// The state of the share model: c (J x K), lambda (K) and log_z (K), the
// caller's arrays; the factor table E (K x G, a cell's K values side by
// side) and the scratch of the refit, allocated once.
class ShareFit {
 public:
  ShareFit(const Corpus& c, const int* folds, int n_topics, double* coef,
           double* lambda, double* log_z, double* table)
      : setup_(c, folds, n_topics), corpus_(c), K_(n_topics), coef_(coef),
        lambda_(lambda), log_z_(log_z), table_(table),
        y_(static_cast<std::size_t>(n_topics) * kCells, 0.0),
        yf_(static_cast<std::size_t>(kFolds) * n_topics * kCells, 0.0),
        mf_(static_cast<std::size_t>(kFolds) * kCells, 0.0),
        yk_(kCells), mk_(kCells), eta_(kCells), c_(kBasis),
        h_(static_cast<std::size_t>(kBasis) * kBasis), step_(kBasis) {
    for (int f = 0; f < kFolds; ++f) {
      for (Index d = 0; d < c.n_docs; ++d) {
        const int g = setup_.doc_cell[d];
        if (g < 0 || setup_.doc_fold[d] != f) continue;
        const int n = c.offsets[d + 1] - c.offsets[d];
        mf_[f * kCells + g] += static_cast<double>(n) * c.weights[d];
      }
    }
    for (int k = 0; k < K_; ++k) update_table(k);
  }

  const Setup& setup() const { return setup_; }
  const double* table() const { return table_; }
  double log_g(int g) const {
    return std::log(setup_.m[g] / (setup_.total * cell_width()));
  }

  // The refit after global sweep s, from the document-topic counts.
  void refit(const int* ndk, int s) {
    cell_table(ndk, y_, false);
    if (s % kChooseEvery == 0 && setup_.choose) choose_lambdas(ndk);
    const int U = static_cast<int>(setup_.used.size());
    for (int k = 0; k < K_; ++k) {
      for (int u = 0; u < U; ++u) {
        const int g = setup_.used[u];
        yk_[u] = y_[static_cast<std::size_t>(g) * K_ + k];
        mk_[u] = setup_.m[g];
      }
      double* c = coef_ + static_cast<Index>(k) * kBasis;
      for (int i = 0; i < kNewtonSteps; ++i) newton_step(lambda_[k], c);
      update_table(k);
    }
  }

  // The time term of the log-likelihood: each document's weighted
  // sum_k n_dk (log g + E[g_d, k]), over the documents in order.
  double loglik(const int* ndk) const {
    double time = 0.0;
    for (Index d = 0; d < corpus_.n_docs; ++d) {
      const int g = setup_.doc_cell[d];
      // A document of weight 0 adds nothing; its cell may have no weight
      // at all, and log g there is -Inf.
      if (g < 0 || corpus_.weights[d] == 0.0) continue;
      const int* column = ndk + d * K_;
      const double* e = table_ + static_cast<Index>(g) * K_;
      const double lg = log_g(g);
      double inner = 0.0;
      for (int k = 0; k < K_; ++k) {
        if (column[k] == 0) continue;
        inner = inner + static_cast<double>(column[k]) * (lg + e[k]);
      }
      time = time + corpus_.weights[d] * inner;
    }
    return time;
  }

 private:
  // y[g, k] = sum_{d in g} n_dk w_d, one pass over ndk in storage order,
  // into `into` (kCells x K), or with `by_fold` into the fold's table of
  // kFolds such.
  void cell_table(const int* ndk, std::vector<double>& into, bool by_fold) {
    std::fill(into.begin(), into.end(), 0.0);
    for (Index d = 0; d < corpus_.n_docs; ++d) {
      const int g = setup_.doc_cell[d];
      if (g < 0) continue;
      const int* column = ndk + d * K_;
      const std::size_t at =
          by_fold ? static_cast<std::size_t>(setup_.doc_fold[d]) * kCells + g
                  : static_cast<std::size_t>(g);
      double* y = &into[at * K_];
      const double w = corpus_.weights[d];
      for (int k = 0; k < K_; ++k) {
        y[k] = y[k] + static_cast<double>(column[k]) * w;
      }
    }
  }

  // One Newton step of c on the used cells' counts yk_ and weights mk_
  // (cells of zero weight are left out); returns the step's largest entry.
  double newton_step(double lambda, double* c) {
    const int U = static_cast<int>(setup_.used.size());
    const int J = kBasis;
    std::fill(h_.begin(), h_.end(), 0.0);
    std::fill(step_.begin(), step_.end(), 0.0);
    for (int u = 0; u < U; ++u) {
      if (!(mk_[u] > 0.0)) continue;
      const int g = setup_.used[u];
      const double mu = mk_[u] * std::exp(setup_.eta(g, c));
      const double r = yk_[u] - mu;
      const double* w = &setup_.basis[static_cast<std::size_t>(4) * g];
      const int j0 = setup_.first[g];
      for (int a = 0; a < 4; ++a) {
        step_[j0 + a] += r * w[a];
        for (int b = 0; b < 4; ++b) {
          h_[(j0 + a) * J + (j0 + b)] += (mu * w[a]) * w[b];
        }
      }
    }
    double largest = 0.0;
    for (int a = 0; a < J; ++a) {
      double pc = 0.0;
      for (int b = 0; b < J; ++b) {
        const double p = setup_.penalty[a * J + b];
        pc = pc + p * c[b];
        h_[a * J + b] += lambda * p;
      }
      step_[a] -= lambda * pc;
      largest = std::max(largest, std::fabs(h_[a * J + a]));
    }
    // A tiny ridge keeps H invertible where a topic has next to no text.
    for (int a = 0; a < J; ++a) h_[a * J + a] += 1e-8 * largest;
    if (!cholesky_solve(h_.data(), step_.data(), J)) return 0.0;
    double big = 0.0;
    for (int a = 0; a < J; ++a) big = std::max(big, std::fabs(step_[a]));
    if (!(big <= kMaxStep)) {
      // Long steps are cut so that exp() cannot overflow on the way.
      if (!(big < HUGE_VAL)) return 0.0;
      const double scale = kMaxStep / big;
      for (int a = 0; a < J; ++a) step_[a] *= scale;
      big = kMaxStep;
    }
    for (int a = 0; a < J; ++a) c[a] += step_[a];
    return big;
  }

  // log(sum_u mk_u exp(eta_u)) - log(sum_u mk_u), shifted by the largest
  // eta so that a topic without text does not underflow to -Inf.
  double log_norm(const double* c) {
    const int U = static_cast<int>(setup_.used.size());
    double top = kNegInf;
    for (int u = 0; u < U; ++u) {
      eta_[u] = setup_.eta(setup_.used[u], c);
      if (mk_[u] > 0.0 && eta_[u] > top) top = eta_[u];
    }
    double sum = 0.0;
    double mass = 0.0;
    for (int u = 0; u < U; ++u) {
      if (!(mk_[u] > 0.0)) continue;
      sum = sum + mk_[u] * std::exp(eta_[u] - top);
      mass = mass + mk_[u];
    }
    return (top + std::log(sum)) - std::log(mass);
  }

  void update_table(int k) {
    const int U = static_cast<int>(setup_.used.size());
    for (int u = 0; u < U; ++u) mk_[u] = setup_.m[setup_.used[u]];
    const double* c = coef_ + static_cast<Index>(k) * kBasis;
    log_z_[k] = U > 0 ? log_norm(c) : 0.0;
    for (int g = 0; g < kCells; ++g) {
      table_[static_cast<Index>(g) * K_ + k] = setup_.eta(g, c) - log_z_[k];
    }
  }

  // Each lambda_k of 10^(-1, ..., 5) by the held-out score of its fits
  // with one fold's units left out in turn, summed over the folds; ties go
  // to the smaller lambda.
  void choose_lambdas(const int* ndk) {
    cell_table(ndk, yf_, true);
    const int U = static_cast<int>(setup_.used.size());
    double score[kLambdas];
    for (int k = 0; k < K_; ++k) {
      std::fill(score, score + kLambdas, 0.0);
      bool scored = false;
      for (int f = 0; f < kFolds; ++f) {
        double ysum = 0.0;
        double msum = 0.0;
        for (int u = 0; u < U; ++u) {
          const int g = setup_.used[u];
          const std::size_t at = static_cast<std::size_t>(g) * K_ + k;
          yk_[u] = std::max(y_[at] - yf_[static_cast<std::size_t>(f) * kCells * K_ + at], 0.0);
          mk_[u] = std::max(setup_.m[g] - mf_[f * kCells + g], 0.0);
          ysum = ysum + yk_[u];
          msum = msum + mk_[u];
        }
        if (!(msum > 0.0) || msum == setup_.total) continue;
        scored = true;
        std::fill(c_.begin(), c_.end(),
                  std::log(std::max(ysum, 1e-8) / msum));
        for (int i = kLambdas - 1; i >= 0; --i) {
          for (int it = 0; it < kFitSteps; ++it) {
            if (!(newton_step(lambda_at(i), c_.data()) >= kFitTol)) break;
          }
          const double lz = log_norm(c_.data());
          double s = 0.0;
          for (int u = 0; u < U; ++u) {
            const int g = setup_.used[u];
            const double held =
                yf_[static_cast<std::size_t>(f) * kCells * K_ + static_cast<std::size_t>(g) * K_ + k];
            if (held != 0.0) s = s + held * (eta_[u] - lz);
          }
          score[i] = score[i] + s;
        }
      }
      if (!scored) continue;
      int best = 0;
      for (int i = 1; i < kLambdas; ++i) {
        if (score[i] > score[best]) best = i;
      }
      lambda_[k] = lambda_at(best);
    }
  }

  Setup setup_;
  Corpus corpus_;
  int K_;
  double* coef_;
  double* lambda_;
  double* log_z_;
  double* table_;
  std::vector<double> y_;
  std::vector<double> yf_;
  std::vector<double> mf_;
  std::vector<double> yk_;
  std::vector<double> mk_;
  std::vector<double> eta_;
  std::vector<double> c_;
  std::vector<double> h_;
  std::vector<double> step_;
};

}  // namespace share
}  // namespace quillmere

#endif  // QUILLMERE_CORE_SHARE_FIT_H
