# What a flexible time density would add to a sweep, at k = 50 and 200.
#
# The refit between sweeps is timed in C++ (compiled here with the
# package's flags, -O2 -ffp-contract=off), written as the core would run it:
#   beta     the Beta refit of today (beta_fit.h: three sums per topic over
#            ndk, then moments);
#   share    the cell table y[g, k] = sum_d n_dk w_d (one pass over ndk, as
#            the Beta's sums), then per topic `newton` warm-started Newton
#            steps of the penalised Poisson fit (n_basis cubic B-splines,
#            offset log m_g, Cholesky of the n_basis x n_basis system), one
#            Fellner-Schall update of lambda (needs H^-1 P: n_basis more
#            triangular solves), and log Z_k;
#   mix2     EM of a two-Beta mixture on the same cell table, `em` steps
#            from the previous state (lbeta and 2 G log per component and
#            step);
#   hist     the cell table smoothed by a Gaussian kernel of +-4 sd over
#            the cells (bandwidth 0.03 of the span);
# and the per-document time factors that the cache recomputes whenever a
# document's stamp differs from the one before (every document here):
#   factors_beta    (a-1) log t + (b-1) log1p(-t) - lbeta, times w, exp;
#   factors_spline  four basis weights per document (fixed for the run)
#                   times four coefficients per topic, minus log Z, times
#                   w, exp.
# R's own versions of the candidates (candidates.R) are timed beside them
# for scale. The sweep itself is qm_fit() on the synthetic corpus of
# bench/common.R (5,000 documents, about a million tokens), per sweep
# from the difference of a 10- and a 60-sweep qm_continue() of one chain.
#
#   Rscript bench/time-model/cost.R

source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "candidates.R"))
source(file.path("bench", "common.R"))

cost_code <- '
#include <Rcpp.h>
#include <chrono>
#include <cmath>
#include <vector>
using namespace Rcpp;
typedef std::chrono::steady_clock clk;
static double secs(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Today: three sums per topic over ndk in storage order, then moments.
static void beta_refit(const int* ndk, int K, long D, const double* t,
                       double* psi, std::vector<double>& s) {
  std::fill(s.begin(), s.end(), 0.0);
  double* s0 = s.data(); double* s1 = s0 + K; double* s2 = s1 + K;
  for (long d = 0; d < D; ++d) {
    const int* col = ndk + d * K;
    const double td = t[d];
    for (int k = 0; k < K; ++k) {
      const double n = col[k];
      s0[k] += n; const double p = n * td; s1[k] += p; s2[k] += p * td;
    }
  }
  for (int k = 0; k < K; ++k) {
    if (s0[k] < 2) continue;
    const double m = s1[k] / s0[k], v = s2[k] / s0[k] - m * m;
    if (v <= 1e-10) continue;
    const double r = 1 - m, q = m * r / v - 1;
    if (q <= 0) continue;
    const double lo = r < m ? r : m, sc = q < 1 / lo ? 1 / lo : q;
    psi[k] = m * sc; psi[K + k] = r * sc;
  }
}

static void cell_table(const int* ndk, int K, long D, const int* cell,
                       const double* w, int G, std::vector<double>& y) {
  std::fill(y.begin(), y.end(), 0.0);
  for (long d = 0; d < D; ++d) {
    const int* col = ndk + d * K;
    double* row = y.data() + static_cast<long>(cell[d]) * K;
    const double wd = w[d];
    for (int k = 0; k < K; ++k) row[k] += col[k] * wd;
  }
}

// In-place Cholesky of the J x J matrix A (lower), then solves A x = b.
static void chol(std::vector<double>& A, int J) {
  for (int j = 0; j < J; ++j) {
    double s = A[j * J + j];
    for (int l = 0; l < j; ++l) s -= A[j * J + l] * A[j * J + l];
    const double dj = std::sqrt(s > 1e-300 ? s : 1e-300);
    A[j * J + j] = dj;
    for (int i = j + 1; i < J; ++i) {
      double t = A[i * J + j];
      for (int l = 0; l < j; ++l) t -= A[i * J + l] * A[j * J + l];
      A[i * J + j] = t / dj;
    }
  }
}
static void chol_solve(const std::vector<double>& L, int J, double* b) {
  for (int i = 0; i < J; ++i) {
    double s = b[i];
    for (int l = 0; l < i; ++l) s -= L[i * J + l] * b[l];
    b[i] = s / L[i * J + i];
  }
  for (int i = J - 1; i >= 0; --i) {
    double s = b[i];
    for (int l = i + 1; l < J; ++l) s -= L[l * J + i] * b[l];
    b[i] = s / L[i * J + i];
  }
}

// [[Rcpp::export]]
List refit_seconds(IntegerMatrix ndk, NumericVector times, IntegerVector cell,
                   NumericVector w, NumericMatrix basis, NumericVector m,
                   int newton, int em, int reps) {
  const int K = ndk.nrow(); const long D = ndk.ncol();
  const int G = basis.nrow(), J = basis.ncol();
  std::vector<double> sums(3 * K), psi(2 * K, 2.0), y(static_cast<long>(G) * K);
  std::vector<double> coef(static_cast<long>(J) * K, 0.0), lz(K), lam(K, 100.0);
  std::vector<double> H(J * J), P(J * J, 0.0), g(J), eta(G), HiP(J * J);
  for (int i = 0; i + 2 < J; ++i) {  // second differences: P = D2\x27 D2
    const double dv[3] = {1, -2, 1};
    for (int a = 0; a < 3; ++a) for (int b = 0; b < 3; ++b)
      P[(i + a) * J + i + b] += dv[a] * dv[b];
  }
  const double* B = basis.begin();
  double total = 0; for (int gi = 0; gi < G; ++gi) total += m[gi];
  for (int k = 0; k < K; ++k) for (int j = 0; j < J; ++j) coef[k * J + j] = -std::log((double)K);
  double t_beta = 0, t_table = 0, t_share = 0, t_mix = 0, t_hist = 0;
  std::vector<double> kern; const double h = 0.03 * G; const int half = (int)std::ceil(4 * h);
  for (int i = -half; i <= half; ++i) kern.push_back(std::exp(-0.5 * i * i / (h * h)));
  std::vector<double> sm(static_cast<long>(G) * K);
  std::vector<double> mix(6 * K, 0.0);
  for (int k = 0; k < K; ++k) { mix[6*k] = 0.5; mix[6*k+1] = 2; mix[6*k+2] = 5; mix[6*k+3] = 0.5; mix[6*k+4] = 5; mix[6*k+5] = 2; }
  for (int rep = 0; rep < reps; ++rep) {
    auto a = clk::now();
    beta_refit(ndk.begin(), K, D, times.begin(), psi.data(), sums);
    auto b = clk::now();
    cell_table(ndk.begin(), K, D, cell.begin(), w.begin(), G, y);
    auto c = clk::now();
    for (int k = 0; k < K; ++k) {
      double* ck = coef.data() + static_cast<long>(k) * J;
      for (int it = 0; it < newton; ++it) {
        std::fill(H.begin(), H.end(), 0.0); std::fill(g.begin(), g.end(), 0.0);
        for (int gi = 0; gi < G; ++gi) {
          if (m[gi] <= 0) continue;
          double e = std::log(m[gi]);
          for (int j = 0; j < J; ++j) e += B[gi + (long)j * G] * ck[j];
          const double mu = std::exp(e), r = y[(long)gi * K + k] - mu;
          for (int j = 0; j < J; ++j) {
            const double bj = B[gi + (long)j * G];
            if (bj == 0) continue;
            g[j] += bj * r;
            for (int l = 0; l <= j; ++l) H[j * J + l] += bj * B[gi + (long)l * G] * mu;
          }
        }
        for (int j = 0; j < J; ++j) {
          double pc = 0; for (int l = 0; l < J; ++l) pc += P[j * J + l] * ck[l];
          g[j] -= lam[k] * pc;
          for (int l = 0; l <= j; ++l) H[j * J + l] += lam[k] * P[j * J + l];
        }
        chol(H, J); chol_solve(H, J, g.data());
        for (int j = 0; j < J; ++j) ck[j] += g[j];
      }
      // Fellner-Schall: tr(H^-1 P) by J solves, and c\x27Pc.
      double tr = 0;
      for (int j = 0; j < J; ++j) {
        for (int l = 0; l < J; ++l) HiP[l] = P[l * J + j];
        chol_solve(H, J, HiP.data()); tr += HiP[j];
      }
      double pen = 0;
      for (int j = 0; j < J; ++j) { double pc = 0; for (int l = 0; l < J; ++l) pc += P[j * J + l] * ck[l]; pen += ck[j] * pc; }
      const double nl = lam[k] * ((J - 2) / lam[k] - tr) / (pen > 1e-12 ? pen : 1e-12);
      lam[k] = nl > 1e-3 ? (nl < 1e7 ? nl : 1e7) : 1e-3;
      double z = 0;
      for (int gi = 0; gi < G; ++gi) {
        if (m[gi] <= 0) continue;
        double e = 0; for (int j = 0; j < J; ++j) e += B[gi + (long)j * G] * ck[j];
        z += m[gi] * std::exp(e);
      }
      lz[k] = std::log(z / total);
    }
    auto d = clk::now();
    for (int k = 0; k < K; ++k) {
      double* mk = mix.data() + 6 * k;
      for (int it = 0; it < em; ++it) {
        double s0[2] = {0, 0}, s1[2] = {0, 0}, s2[2] = {0, 0};
        const double lb0 = std::lgamma(mk[1]) + std::lgamma(mk[2]) - std::lgamma(mk[1] + mk[2]);
        const double lb1 = std::lgamma(mk[4]) + std::lgamma(mk[5]) - std::lgamma(mk[4] + mk[5]);
        for (int gi = 0; gi < G; ++gi) {
          const double yk = y[(long)gi * K + k];
          if (yk == 0) continue;
          const double t = 0.02 + (gi + 0.5) / G * 0.96, lt = std::log(t), l1 = std::log1p(-t);
          const double a0 = std::log(mk[0]) + (mk[1] - 1) * lt + (mk[2] - 1) * l1 - lb0;
          const double a1 = std::log(mk[3]) + (mk[4] - 1) * lt + (mk[5] - 1) * l1 - lb1;
          const double mx = a0 > a1 ? a0 : a1;
          const double e0 = std::exp(a0 - mx), e1 = std::exp(a1 - mx), r0 = e0 / (e0 + e1);
          s0[0] += yk * r0; s1[0] += yk * r0 * t; s2[0] += yk * r0 * t * t;
          s0[1] += yk * (1 - r0); s1[1] += yk * (1 - r0) * t; s2[1] += yk * (1 - r0) * t * t;
        }
        for (int c2 = 0; c2 < 2; ++c2) {
          if (s0[c2] <= 0) continue;
          const double mu = s1[c2] / s0[c2], v = s2[c2] / s0[c2] - mu * mu;
          const double q = v > 1e-10 ? mu * (1 - mu) / v - 1 : 1;
          mk[3 * c2] = s0[c2] / (s0[0] + s0[1]);
          if (q > 0) { mk[3 * c2 + 1] = mu * q; mk[3 * c2 + 2] = (1 - mu) * q; }
        }
      }
    }
    auto e = clk::now();
    for (int gi = 0; gi < G; ++gi) {
      double* out = sm.data() + (long)gi * K;
      for (int k = 0; k < K; ++k) out[k] = 0;
      for (int i = -half; i <= half; ++i) {
        const int src = gi + i; if (src < 0 || src >= G) continue;
        const double kv = kern[i + half]; const double* in = y.data() + (long)src * K;
        for (int k = 0; k < K; ++k) out[k] += kv * in[k];
      }
    }
    auto f = clk::now();
    t_beta += secs(a, b); t_table += secs(b, c); t_share += secs(c, d);
    t_mix += secs(d, e); t_hist += secs(e, f);
  }
  double keep = psi[0] + coef[0] + mix[1] + sm[0] + lz[0];
  return List::create(_["beta"] = t_beta / reps, _["table"] = t_table / reps,
                      _["share_fit"] = t_share / reps, _["mix2_fit"] = t_mix / reps,
                      _["hist_fit"] = t_hist / reps, _["keep"] = keep);
}

// The factors of every document, as the cache computes them on a change
// of stamp: Beta form, and the spline form from four basis weights.
// [[Rcpp::export]]
NumericVector factor_seconds(NumericVector times, NumericVector w, int K,
                             IntegerVector seg, NumericMatrix bw, int reps) {
  const long D = times.size(); const int J = 20;
  std::vector<double> am(K, 1.5), bm(K, 2.5), lb(K, -0.3), tf(K);
  std::vector<double> coef(static_cast<long>(J + 3) * K, 0.01), lz(K, 0.1);
  double keep = 0, tb = 0, ts = 0;
  for (int rep = 0; rep < reps; ++rep) {
    auto a = clk::now();
    for (long d = 0; d < D; ++d) {
      const double lt = std::log(times[d]), l1 = std::log1p(-times[d]), wd = w[d];
      double m = -1e300;
      for (int k = 0; k < K; ++k) {
        double s = am[k] * lt + bm[k] * l1; s = s - lb[k]; s = s * wd;
        tf[k] = s; if (s > m) m = s;
      }
      for (int k = 0; k < K; ++k) tf[k] = std::exp(tf[k] - m);
      keep += tf[d % K];
    }
    auto b = clk::now();
    for (long d = 0; d < D; ++d) {
      const double* c0 = coef.data() + static_cast<long>(seg[d]) * K;
      const double b0 = bw(d, 0), b1 = bw(d, 1), b2 = bw(d, 2), b3 = bw(d, 3), wd = w[d];
      double m = -1e300;
      for (int k = 0; k < K; ++k) {
        double s = b0 * c0[k]; s = s + b1 * c0[K + k]; s = s + b2 * c0[2 * K + k];
        s = s + b3 * c0[3 * K + k]; s = s - lz[k]; s = s * wd;
        tf[k] = s; if (s > m) m = s;
      }
      for (int k = 0; k < K; ++k) tf[k] = std::exp(tf[k] - m);
      keep += tf[d % K];
    }
    auto c = clk::now();
    tb += secs(a, b); ts += secs(b, c);
  }
  NumericVector out = NumericVector::create(tb / reps, ts / reps, keep);
  return out;
}
'

Sys.setenv(PKG_CXXFLAGS = "-O2 -ffp-contract=off")
Rcpp::sourceCpp(code = cost_code, env = globalenv())

sc <- synthetic()
n_docs <- length(sc$offsets) - 1L
doc <- rep(seq_len(n_docs), diff(sc$offsets))
x <- Matrix::sparseMatrix(i = doc, j = sc$words + 1L, x = 1,
                          dims = c(n_docs, sc$v))
dimnames(x) <- list(sprintf("d%05d", seq_len(n_docs)),
                    sprintf("w%05d", seq_len(sc$v)))
year <- 1900 + 100 * sc$times

# Seconds per sweep: a chain of 20 sweeps continued by 10 and by 60 more;
# both continuations end with the same calibration, which cancels.
sweep_seconds <- function(k) {
  set.seed(1)
  fit <- suppressWarnings(suppressMessages(
    qm_fit(x, year, k = k, n_iter = 20L, verbose = FALSE)))
  run <- function(n) {
    set.seed(2)
    t0 <- proc.time()[["elapsed"]]
    f <- suppressWarnings(suppressMessages(
      qm_continue(fit, n_iter = n, verbose = FALSE)))
    list(seconds = proc.time()[["elapsed"]] - t0, fit = f)
  }
  a <- run(10L)
  b <- run(60L)
  list(sweep = (b$seconds - a$seconds) / 50, fit = b$fit)
}

rows <- list()
for (k in c(50L, 200L)) {
  sw <- sweep_seconds(k)
  sweep <- sw$sweep
  fit <- sw$fit
  t <- quillmere:::time_to_unit(fit$time_scale, fit$time)
  w <- pmin(1, fit$time_weight / pmax(fit$doc_lengths, 1))
  cell <- cell_of(t) - 1L
  y <- cell_table(fit$ndk, t, w)
  m <- rowSums(y)
  B <- spline_basis(cell_centres(), 12L)
  cpp <- refit_seconds(fit$ndk, t, cell, w, B, m, newton = 2L, em = 5L,
                       reps = 20L)
  # The choice of lambda by 5-fold cross-validation over 13 values, about
  # 4 warm-started Newton steps each: 260 steps per topic, timed as such.
  cv <- refit_seconds(fit$ndk, t, cell, w, B, m, newton = 260L, em = 0L,
                      reps = 3L)
  # Four basis weights per document (20 basis functions) and the first
  # coefficient row each touches.
  nb <- 20L
  Bd <- spline_basis(t, nb)
  seg <- apply(Bd, 1, function(r) max(which(r > 0)[1] - 1L, 0L))
  seg <- pmin(seg, nb - 4L)
  bw <- t(vapply(seq_along(seg), function(d) Bd[d, seg[d] + 1:4], numeric(4)))
  fac <- factor_seconds(t, w, k, as.integer(seg), bw, reps = 20L)
  # R's versions, for scale (one run each).
  units <- unit_table(fit$ndk, t, w, seq_along(t))
  g <- cand_histogram_cv(matrix(rowSums(y)),
                         list(c = matrix(rowSums(units$c)), cell = units$cell))
  r_time <- function(expr) system.time(expr)[["elapsed"]]
  rows[[length(rows) + 1L]] <- data.frame(
    k = k, sweep_s = sweep,
    beta_refit_ms = 1e3 * cpp$beta, table_ms = 1e3 * cpp$table,
    share_fit_ms = 1e3 * cpp$share_fit, mix2_fit_ms = 1e3 * cpp$mix2_fit,
    hist_fit_ms = 1e3 * cpp$hist_fit,
    factors_beta_ms = 1e3 * fac[1], factors_spline_ms = 1e3 * fac[2],
    share_added_pct = 100 * (cpp$table + cpp$share_fit - cpp$beta +
                               fac[2] - fac[1]) / sweep,
    cv_choice_ms = 1e3 * cv$share_fit,
    share_cv50_added_pct = 100 * (cpp$table + cpp$share_fit - cpp$beta +
                                    fac[2] - fac[1] + cv$share_fit / 50) /
      sweep,
    mix2_added_pct = 100 * (cpp$table + cpp$mix2_fit - cpp$beta) / sweep,
    hist_added_pct = 100 * (cpp$table + cpp$hist_fit - cpp$beta) / sweep,
    R_share_reml_s = r_time(cand_share(y, units, g, lambda = "reml")),
    R_share_cv_s = r_time(cand_share(y, units, g)),
    R_mix2_s = r_time(cand_mixture(y, 2L)),
    R_hist_cv_s = r_time(cand_histogram_cv(y, units)))
}
res <- do.call(rbind, rows)
tm_write("cost.out",
         c("", sprintf("Synthetic corpus of bench/common.R: %d documents, %d tokens, %d terms.",
                       n_docs, length(sc$words), sc$v),
           "sweep_s: one sweep of today's qm_fit() (dense or sparse as 'auto' chose);",
           "*_ms: C++ refit per sweep, mean of 20 (share: 12 basis functions, 2 Newton",
           "steps, one Fellner-Schall step; mix2: 5 EM steps; hist: kernel of +-4 sd);",
           "factors_*: the time factors of every document (cache recomputing all);",
           "*_added_pct: what the new refit and factors add to a sweep, less today's;",
           "cv_choice_ms: one choice of every topic's lambda by 5-fold CV (260 Newton",
           "steps per topic); share_cv50_added_pct: share with that choice every 50 sweeps;",
           "R_*: the R prototypes of candidates.R, seconds, for scale.",
           "", tm_fmt(res)), "Rcpp")
