# The share density inside the chain, not only post hoc: a small collapsed
# Gibbs sampler (bench-only C++, R's generator) with the model's token
# weight (n_dk + alpha) (n_kw + beta) / (n_k + V beta) times the time factor
# exp(w_d log f_k(t_d) - max_j), the time density refit between sweeps
# either as today's Beta (moments, as beta_fit.h) or as the share model
# (candidates.R, cand_share: cell table, 2 warm-started Newton steps per
# topic per sweep, 12 basis functions), with lambda learned either by one
# Fellner-Schall step per sweep (`share`) or chosen by 5-fold
# cross-validation over units every 50 sweeps (`share_cv`).
# Both runs use the same fixed priors (alpha 0.1, beta 0.01), time weight
# 4, sweeps and seeds, so they differ only in the density. Scored:
#   planted   topic 1's curve has exactly two modes within 3% of the span
#             of the planted ones (planted.R's corpus and rule);
#   prev_med, prev_min  as densities.R (bins of qm_prevalence() of the
#             corpus' package fit; assignment-based prevalence from the
#             prototype's own counts);
#   heldout   mean log sum_k theta_dk f_k(t_d) of held-out documents, theta
#             by fold-in of their words without time (proto_foldin), nats;
#   words     held-out log-likelihood per token of the second half of each
#             held-out document's tokens given theta from its first half.
#
#   Rscript bench/time-model/proto.R SEED [corpus|planted ...]

source(file.path("bench", "time-model", "common.R"))
source(file.path(tm_here, "corpora.R"))
source(file.path(tm_here, "fits.R"))
source(file.path(tm_here, "candidates.R"))
source(file.path(tm_here, "planted.R"))

proto_code <- '
#include <Rcpp.h>
#include <cmath>
#include <vector>
using namespace Rcpp;

// [[Rcpp::export]]
void proto_sweep(IntegerVector words, IntegerVector docs, IntegerVector z,
                 IntegerMatrix ndk, IntegerMatrix nkw, IntegerVector nk,
                 double alpha, double beta, NumericMatrix logtf) {
  const int K = ndk.nrow(), V = nkw.ncol(), D = ndk.ncol();
  const double vb = V * beta;
  std::vector<double> tf(K), cum(K);
  int last = -1;
  for (R_xlen_t i = 0; i < words.size(); ++i) {
    const int w = words[i], d = docs[i];
    if (d != last) {
      double m = -1e300;
      for (int k = 0; k < K; ++k) if (logtf(k, d) > m) m = logtf(k, d);
      for (int k = 0; k < K; ++k) tf[k] = std::exp(logtf(k, d) - m);
      last = d;
    }
    int k0 = z[i];
    ndk(k0, d)--; nkw(k0, w)--; nk[k0]--;
    double s = 0;
    for (int k = 0; k < K; ++k) {
      s += (ndk(k, d) + alpha) * (nkw(k, w) + beta) / (nk[k] + vb) * tf[k];
      cum[k] = s;
    }
    const double u = R::unif_rand() * s;
    int k1 = 0;
    while (k1 < K - 1 && cum[k1] <= u) ++k1;
    z[i] = k1;
    ndk(k1, d)++; nkw(k1, w)++; nk[k1]++;
  }
  (void)D;
}

// Fold-in without time: mean n_dk over the sweeps after burnin.
// [[Rcpp::export]]
NumericMatrix proto_foldin(IntegerVector words, IntegerVector docs, int D,
                           NumericMatrix phi, double alpha, int n_iter,
                           int burnin) {
  const int K = phi.nrow();
  IntegerMatrix ndk(K, D);
  NumericMatrix mean(K, D);
  std::vector<int> z(words.size());
  std::vector<double> cum(K);
  for (R_xlen_t i = 0; i < words.size(); ++i) {
    z[i] = std::min(K - 1, (int)(R::unif_rand() * K));
    ndk(z[i], docs[i])++;
  }
  for (int it = 0; it < n_iter; ++it) {
    for (R_xlen_t i = 0; i < words.size(); ++i) {
      const int d = docs[i], w = words[i];
      ndk(z[i], d)--;
      double s = 0;
      for (int k = 0; k < K; ++k) { s += (ndk(k, d) + alpha) * phi(k, w); cum[k] = s; }
      const double u = R::unif_rand() * s;
      int k1 = 0;
      while (k1 < K - 1 && cum[k1] <= u) ++k1;
      z[i] = k1; ndk(k1, d)++;
    }
    if (it >= burnin) for (int d = 0; d < D; ++d) for (int k = 0; k < K; ++k) mean(k, d) += ndk(k, d);
  }
  const double n = n_iter - burnin;
  for (R_xlen_t j = 0; j < mean.size(); ++j) mean[j] /= n;
  return mean;
}
'
Sys.setenv(PKG_CXXFLAGS = "-O2 -ffp-contract=off")
Rcpp::sourceCpp(code = proto_code, env = globalenv())

# Tokens of a counts matrix in document order (0-based words and docs).
proto_models <- c("beta", "share", "share_cv")

as_tokens <- function(x) {
  x <- methods::as(x, "TsparseMatrix")
  o <- order(x@i, x@j)
  n <- as.integer(x@x[o])
  list(words = rep(x@j[o], n), docs = rep(x@i[o], n), n_docs = nrow(x))
}

beta_psi <- function(ndk, t, psi) {
  s0 <- rowSums(ndk)
  s1 <- drop(ndk %*% t)
  s2 <- drop(ndk %*% (t * t))
  for (k in seq_along(s0)) {
    if (s0[k] < 2) next
    m <- s1[k] / s0[k]
    v <- s2[k] / s0[k] - m * m
    if (v <= 1e-10) next
    r <- 1 - m
    q <- m * r / v - 1
    if (q <= 0) next
    sc <- max(q, 1 / min(m, r))
    psi[k, ] <- c(m * sc, r * sc)
  }
  psi
}

# The share model's state between sweeps: coefficients, lambdas, log Z.
share_step <- function(state, y, n_basis = 12L, learn = TRUE) {
  G <- nrow(y)
  m <- rowSums(y)
  used <- m > 0
  B <- spline_basis(cell_centres(G), n_basis)[used, , drop = FALSE]
  off <- log(m[used])
  P <- crossprod(diff(diag(n_basis), differences = 2))
  K <- ncol(y)
  if (is.null(state)) {
    state <- list(coef = matrix(0, n_basis, K), lambda = rep(100, K))
  }
  lz <- numeric(K)
  for (k in seq_len(K)) {
    f <- pspline_fit(y[used, k], B, P, state$lambda[k], state$coef[, k],
                     n_iter = 2L, tol = 0, offset = off)
    cf <- f$coef
    mu <- exp(drop(B %*% cf) + off)
    H <- crossprod(B, B * mu) + state$lambda[k] * P
    pen <- drop(crossprod(cf, P %*% cf))
    lam <- state$lambda[k]
    if (learn) {
      new <- lam * ((n_basis - 2) / lam - sum(diag(safe_solve(H, P)))) /
        max(pen, 1e-12)
      state$lambda[k] <- min(max(new, 1e-3), 1e7)
    }
    state$coef[, k] <- cf
    eta <- drop(B %*% cf)
    lz[k] <- log(sum(m[used] * exp(eta))) - log(sum(m[used]))
  }
  state$log_z <- lz
  state
}

proto_fit <- function(x, t, k, model, n_iter = 300L, time_weight = 4,
                      alpha = 0.1, beta = 0.01, seed = 1L,
                      unit = seq_along(t)) {
  set.seed(seed)
  tok <- as_tokens(x)
  D <- tok$n_docs
  V <- ncol(x)
  len <- tabulate(tok$docs + 1L, D)
  w <- pmin(1, time_weight / pmax(len, 1))
  z <- as.integer(floor(stats::runif(length(tok$words)) * k))
  z <- pmin(z, k - 1L)
  ndk <- matrix(0L, k, D)
  nkw <- matrix(0L, k, V)
  ndk[] <- tabulate(z + 1L + k * tok$docs, k * D)
  nkw[] <- tabulate(z + 1L + k * tok$words, k * V)
  nk <- as.integer(tabulate(z + 1L, k))
  psi <- matrix(1, k, 2)
  state <- NULL
  Bd <- spline_basis(t, 12L)
  nkw_mean <- matrix(0, k, V)
  logtf <- matrix(0, k, D)
  t0 <- proc.time()[["elapsed"]]
  refit_s <- 0
  for (s in seq_len(n_iter)) {
    proto_sweep(tok$words, tok$docs, z, ndk, nkw, nk, alpha, beta, logtf)
    r0 <- proc.time()[["elapsed"]]
    if (model == "beta") {
      psi <- beta_psi(ndk, t, psi)
      logtf <- t(vapply(seq_len(k), function(j) {
        stats::dbeta(t, psi[j, 1], psi[j, 2], log = TRUE)
      }, numeric(D))) * rep(w, each = k)
    } else if (model == "share_cv") {
      # lambda by cross-validation over units every 50 sweeps, fixed between.
      y <- cell_table(ndk, t, w)
      if (s %% 50L == 0L) {
        lam <- share_lambda_cv(y, unit_table(ndk, t, w, unit))
        if (is.null(state)) state <- share_step(NULL, y, learn = FALSE)
        state$lambda <- lam
      }
      state <- share_step(state, y, learn = FALSE)
      logtf <- t(sweep(Bd %*% state$coef, 2, state$log_z)) * rep(w, each = k)
    } else {
      state <- share_step(state, cell_table(ndk, t, w))
      logtf <- t(sweep(Bd %*% state$coef, 2, state$log_z)) * rep(w, each = k)
    }
    refit_s <- refit_s + proc.time()[["elapsed"]] - r0
    if (s > n_iter - 50L) nkw_mean <- nkw_mean + nkw / 50
  }
  phi <- (nkw_mean + beta) / rowSums(nkw_mean + beta)
  list(model = model, ndk = ndk, nk = nk, phi = phi, psi = psi, state = state,
       t = t, w = w, k = k, seconds = proc.time()[["elapsed"]] - t0,
       refit_seconds = refit_s)
}

# The fitted density as a candidate (candidates.R's form): the Beta, or
# the share curve times the corpus' density g.
proto_candidate <- function(pf, unit) {
  if (pf$model == "beta") return(cand_beta(pf$psi))
  y <- cell_table(pf$ndk, pf$t, pf$w)
  units <- unit_table(pf$ndk, pf$t, pf$w, unit)
  g <- cand_histogram_cv(matrix(rowSums(y)),
                         list(c = matrix(rowSums(units$c)), cell = units$cell))
  coefs <- pf$state$coef
  fine <- cell_centres(4096L)
  lg_fine <- g$logf(fine)[, 1]
  lz <- apply(spline_basis(fine, 12L) %*% coefs, 2, function(e) {
    e <- e + lg_fine
    mx <- max(e)
    mx + log(sum(exp(e - mx)) * (1 - 2 * tm_margin) / 4096)
  })
  list(logf = function(t) {
    out <- sweep(spline_basis(t, 12L) %*% coefs, 2, lz) + g$logf(t)[, 1]
    out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
    out
  }, log_share = function(t) spline_basis(t, 12L) %*% coefs)
}

proto_planted <- function(seed) {
  pc <- planted_corpus(seed)
  scale <- quillmere:::new_time_scale(pc$year)
  t <- quillmere:::time_to_unit(scale, pc$year)
  do.call(rbind, lapply(proto_models, function(model) {
    pf <- proto_fit(pc$x, t, pc$K, model, seed = seed)
    own <- vapply(seq_len(pc$K), function(k) {
      rowSums(pf$phi[, (k - 1) * pc$block + seq_len(pc$block), drop = FALSE])
    }, numeric(pc$K))
    match_k <- apply(own, 2, which.max)
    cand <- proto_candidate(pf, seq_along(t))
    cells <- cell_centres()[sort(unique(cell_of(t)))]
    curve <- curve_modes(cand, cells)
    tol <- 0.03 * (1 - 2 * tm_margin)
    planted <- which(!vapply(pc$peaks, anyNA, TRUE))
    hit <- vapply(planted, function(k) {
      m <- curve[[match_k[k]]]
      target <- quillmere:::time_to_unit(scale, pc$peaks[[k]])
      length(m) == length(target) &&
        all(vapply(target, function(p) any(abs(m - p) <= tol), TRUE))
    }, TRUE)
    data.frame(corpus = "planted", seed = seed, model = model,
               topic1_modes = paste(round(quillmere:::unit_to_time(
                 scale, curve[[match_k[1]]])), collapse = "/"),
               pass1 = hit[1], others = sum(hit[-1]),
               prev_med = NA, prev_min = NA, heldout = NA, words = NA,
               sweeps_s = pf$seconds, refit_s = pf$refit_seconds)
  }))
}

proto_corpus <- function(name, seed) {
  r <- tm_fit(name, 1L)
  cp <- r$corpus
  scale <- r$fit$time_scale
  tr <- !cp$held
  x_tr <- cp$x[tr, ]
  t_tr <- quillmere:::time_to_unit(scale, cp$time[tr])
  prev <- as.data.frame(suppressWarnings(qm_prevalence(r$fit)))
  bins <- unique(prev[, c("start", "end")])
  b_lo <- quillmere:::time_to_unit(scale, bins$start)
  b_hi <- quillmere:::time_to_unit(scale, bins$end)
  fine <- cell_centres(4096L)
  half <- (1 - 2 * tm_margin) / 4096 / 2
  in_bin <- vapply(seq_along(b_lo), function(i) {
    o <- pmax(0, pmin(fine + half, b_hi[i]) - pmax(fine - half, b_lo[i]))
    if (sum(o) == 0) o[which.min(abs(fine - b_lo[i]))] <- 1
    o
  }, numeric(length(fine)))
  doc_bin <- findInterval(t_tr, b_lo, rightmost.closed = TRUE)
  doc_bin[t_tr >= max(b_lo)] <- length(b_lo)
  held_t <- pmin(pmax(quillmere:::time_to_unit(scale, cp$time[cp$held]),
                      tm_margin), 1 - tm_margin)
  # Held-out documents: tokens in random order, first half for fold-in of
  # the word score, all of them for the time score.
  tok <- as_tokens(cp$x[cp$held, ])
  set.seed(seed)
  o <- order(tok$docs, stats::runif(length(tok$docs)))
  tok$words <- tok$words[o]
  pos <- stats::ave(seq_along(o), tok$docs, FUN = seq_along)
  nd <- tabulate(tok$docs + 1L, tok$n_docs)
  first <- pos <= nd[tok$docs + 1L] / 2
  do.call(rbind, lapply(proto_models, function(model) {
    pf <- proto_fit(x_tr, t_tr, cp$k, model, seed = seed, unit = cp$unit[tr])
    cand <- proto_candidate(pf, cp$unit[tr])
    pi_k <- pf$nk / sum(pf$nk)
    f <- exp(cand$logf(fine))
    implied <- sweep(crossprod(in_bin, f), 2, pi_k, "*")
    implied <- implied / rowSums(implied)
    n_d <- colSums(pf$ndk)
    assigned <- t(vapply(seq_len(nrow(bins)), function(b) {
      rowSums(pf$ndk[, doc_bin == b, drop = FALSE]) /
        max(sum(n_d[doc_bin == b]), 1)
    }, numeric(cp$k)))
    has <- tabulate(doc_bin, nrow(bins)) > 0
    cors <- vapply(seq_len(cp$k), function(k) {
      suppressWarnings(stats::cor(implied[has, k], assigned[has, k]))
    }, 0)
    set.seed(300 + seed)
    th_all <- proto_foldin(tok$words, tok$docs, tok$n_docs, pf$phi, 0.1,
                           60L, 20L)
    theta <- t(th_all + 0.1)
    theta <- theta / rowSums(theta)
    lf <- cand$logf(held_t)
    mx <- apply(lf, 1, max)
    ll <- mx + log(rowSums(theta * exp(lf - mx)))
    set.seed(400 + seed)
    th_half <- proto_foldin(tok$words[first], tok$docs[first], tok$n_docs,
                            pf$phi, 0.1, 60L, 20L)
    th_half <- t(th_half + 0.1)
    th_half <- th_half / rowSums(th_half)
    sc <- rowSums(th_half[tok$docs[!first] + 1L, , drop = FALSE] *
                    t(pf$phi[, tok$words[!first] + 1L, drop = FALSE]))
    data.frame(corpus = name, seed = seed, model = model, topic1_modes = "",
               pass1 = NA, others = NA,
               prev_med = stats::median(cors, na.rm = TRUE),
               prev_min = min(cors, na.rm = TRUE), heldout = mean(ll),
               words = mean(log(sc)), sweeps_s = pf$seconds,
               refit_s = pf$refit_seconds)
  }))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(TRUE)
  seed <- as.integer(args[1])
  for (name in args[-1]) {
    file <- file.path(tm_cache, sprintf("proto-%s-s%d.rds", name, seed))
    if (file.exists(file)) next
    res <- if (name == "planted") proto_planted(seed) else
      proto_corpus(name, seed)
    saveRDS(res, file)
  }
  files <- list.files(tm_cache, "^proto-.*[.]rds$", full.names = TRUE)
  all <- do.call(rbind, lapply(files, readRDS))
  all <- all[order(match(all$corpus, c("planted", tm_corpus_names)),
                   all$seed, all$model), ]
  tm_write("proto.out",
           c("", "In-chain prototype, 300 sweeps, k of corpora.out (planted: 6), alpha 0.1,",
             "beta 0.01, time weight 4; beta = today's refit, share = the share model",
             "(lambda by Fellner-Schall each sweep), share_cv (lambda by unit CV every 50).",
             "heldout/words in nats (per document / per token); sweeps_s the whole",
             "chain, refit_s its refits (R code here; see cost.out for C++).", "",
             tm_fmt(all)), c(tm_corpus_packages, "Rcpp", "splines"))
}
