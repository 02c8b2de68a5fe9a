# Shared by bench/priors/priors.R, bench/keywords/keywords.R and
# bench/dating/dating-nogroup.R: one document-completion evaluator for every
# package, on the held-out designs of bench/common/heldout.R, restricted to
# the terms seen in training with empty training documents dropped, so that
# every package sees the same matrix.
source(file.path("bench", "common", "heldout.R"))

heldout_corpus <- function(name) heldout_split(name, restrict = TRUE)

# Gibbs fold-in of documents against fixed topics, the document-topic prior
# a vector: each token starts in a topic drawn uniformly, then n_iter
# sweeps draw z from (n_dk + alpha_k) phi_kw. Returns n_dk (k x documents)
# of the final state, or with 0 <= burnin < n_iter its mean over the sweeps
# after burnin. R's generator throughout.
foldin_code <- '
#include <Rcpp.h>
#include <vector>
// [[Rcpp::export]]
Rcpp::NumericMatrix bench_foldin(Rcpp::IntegerVector words,
                                 Rcpp::IntegerVector offsets,
                                 Rcpp::NumericMatrix phi,
                                 Rcpp::NumericVector alpha, int n_iter,
                                 int burnin) {
  const int K = phi.nrow();
  const int D = offsets.size() - 1;
  Rcpp::IntegerMatrix ndk(K, D);
  Rcpp::NumericMatrix mean(K, D);
  std::vector<int> z(words.size());
  std::vector<double> cum(K);
  const double* ph = phi.begin();
  Rcpp::RNGScope scope;
  for (int d = 0; d < D; ++d) {
    int* n = &ndk(0, d);
    for (int i = offsets[d]; i < offsets[d + 1]; ++i) {
      int k = static_cast<int>(unif_rand() * K);
      if (k >= K) k = K - 1;
      z[i] = k;
      ++n[k];
    }
  }
  for (int s = 0; s < n_iter; ++s) {
    for (int d = 0; d < D; ++d) {
      int* n = &ndk(0, d);
      for (int i = offsets[d]; i < offsets[d + 1]; ++i) {
        --n[z[i]];
        const double* col = ph + static_cast<R_xlen_t>(words[i]) * K;
        double sum = 0.0;
        for (int k = 0; k < K; ++k) {
          sum += (n[k] + alpha[k]) * col[k];
          cum[k] = sum;
        }
        const double u = unif_rand() * sum;
        int k = 0;
        while (k < K - 1 && cum[k] < u) ++k;
        z[i] = k;
        ++n[k];
      }
    }
    if (s >= burnin) {
      for (R_xlen_t c = 0; c < ndk.size(); ++c) mean[c] += ndk[c];
    }
  }
  if (burnin < 0 || burnin >= n_iter) {
    for (R_xlen_t c = 0; c < ndk.size(); ++c) mean[c] = ndk[c];
  } else {
    for (R_xlen_t c = 0; c < ndk.size(); ++c) mean[c] /= (n_iter - burnin);
  }
  return mean;
}
'
compile_foldin <- function() {
  Sys.setenv(PKG_CXXFLAGS = "-O2 -ffp-contract=off")
  Rcpp::sourceCpp(code = foldin_code, env = globalenv())
}

# Document completion, as qm_perplexity() does it: the same random split of
# each held-out document's tokens (quillmere's own, under set.seed(seed)),
# the first half folded in (100 sweeps) against phi (k x V, over the
# training vocabulary) with the document-topic prior alpha (scalar or
# vector), the second half scored by log(sum_k theta_dk phi_kw).
# `theta_of` replaces the Gibbs fold-in by a package's own inference: a
# function of the observed half's counts giving documents x k proportions.
#
# With `chains` > 0 the fold-in is predict()'s estimator instead: n_dk
# averaged over the last half of the sweeps of each of `chains` chains,
# and over the chains (the posterior mean rather than one state).
completion <- function(phi, alpha, test_x, seed = 1L, n_iter = 100L,
                       theta_of = NULL, chains = 0L) {
  k <- nrow(phi)
  alpha <- rep_len(as.double(alpha), k)
  phi <- phi / rowSums(phi)
  set.seed(seed)
  halves <- quillmere:::split_halves(test_x)
  n_obs <- Matrix::rowSums(halves$observed)
  n_sc <- Matrix::rowSums(halves$scored)
  use <- which(n_obs >= 1 & n_sc >= 1)
  obs <- halves$observed[use, , drop = FALSE]
  if (is.null(theta_of)) {
    tk <- quillmere:::expand_tokens(obs)
    if (chains == 0) {
      ndk <- bench_foldin(tk$words, tk$offsets, phi, alpha, n_iter, -1L)
    } else {
      ndk <- 0
      for (ch in seq_len(chains)) {
        ndk <- ndk + bench_foldin(tk$words, tk$offsets, phi, alpha, n_iter,
                                  n_iter %/% 2L) / chains
      }
    }
    theta <- t((ndk + alpha) / rep(n_obs[use] + sum(alpha), each = k))
  } else {
    theta <- theta_of(obs)
  }
  ll <- quillmere:::score_tokens(theta, phi, halves$scored[use, , drop = FALSE])
  exp(-sum(ll) / sum(n_sc[use]))
}

# Wall seconds of an expression, run for its side effects; its CPU seconds
# (user and system, this process) are added to `cpu_seconds`, which on a
# loaded machine says more about a single-threaded fit's cost.
cpu_seconds <- 0
seconds <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  cpu_seconds <<- cpu_seconds + t[["user.self"]] + t[["sys.self"]]
  t[["elapsed"]]
}
