# Shared by bench.R and paths.R: the synthetic corpus and the machine's floor
# for the sampler's inner loop.

# About a million tokens drawn from an LDA model with 40 topics over 20,000
# words, each topic peaking somewhere in time. A corpus is its tokens in
# document order: 0-based word indices, offsets, time stamps in (0, 1) and
# the vocabulary size.
synthetic <- function(n_docs = 5000L, mean_len = 200L, v = 20000L, k = 40L) {
  set.seed(42)
  zipf <- 1 / seq_len(v)
  phi <- vapply(seq_len(k), function(j) {
    p <- stats::rgamma(v, 0.2) * zipf[sample.int(v)]
    p / sum(p)
  }, numeric(v))
  peaks <- stats::runif(k, 0.05, 0.95)
  times <- stats::runif(n_docs, 0.02, 0.98)
  len <- stats::rpois(n_docs, mean_len)
  prefer <- exp(-outer(times, peaks, "-")^2 / 0.02)
  theta <- matrix(stats::rgamma(n_docs * k, 0.3), n_docs, k) * prefer
  z <- unlist(lapply(seq_len(n_docs), function(d) {
    sample.int(k, len[d], TRUE, theta[d, ])
  }))
  words <- integer(length(z))
  for (j in seq_len(k)) {
    i <- which(z == j)
    words[i] <- sample.int(v, length(i), TRUE, phi[, j]) - 1L
  }
  list(words = words, offsets = as.integer(c(0, cumsum(len))),
       times = times, v = v)
}

floor_code <- '
#include <Rcpp.h>
#include <chrono>
#include <vector>
// The running sum of K table entries per token, as the sampler forms it:
// each addition waits for the one before, and every partial sum is stored.
// In the sampler a token cannot start before the draw of the one before, so
// here the chain of each token starts from the last sum of the one before.
// [[Rcpp::export]]
double chain_seconds(Rcpp::IntegerVector words, Rcpp::NumericMatrix table,
                     int sweeps) {
  const int K = table.nrow();
  const double* tab = table.begin();
  const int* w = words.begin();
  const R_xlen_t n = words.size();
  std::vector<double> cumulative(K);
  double* cum = cumulative.data();
  double keep = 0.0;
  auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < sweeps; ++s) {
    for (R_xlen_t i = 0; i < n; ++i) {
      const double* col = tab + static_cast<R_xlen_t>(w[i]) * K;
      double sum = keep;
      for (int k = 0; k < K; ++k) {
        sum = sum + col[k];
        cum[k] = sum;
      }
      keep = sum;
    }
  }
  auto end = std::chrono::steady_clock::now();
  if (keep == 42.0) Rcpp::Rcout << "";
  return std::chrono::duration<double>(end - start).count() / sweeps;
}
'

# Compiles chain_seconds() into the calling session.
compile_floor <- function() {
  Sys.setenv(PKG_CXXFLAGS = "-O2 -ffp-contract=off")
  Rcpp::sourceCpp(code = floor_code, env = globalenv())
}

# The floor's seconds per sweep of corpus x at K topics. The table has 64
# columns, so it stays in cache and only the chain's latency is measured.
floor_per_sweep <- function(x, k, sweeps = 3L) {
  set.seed(3)
  table <- matrix(stats::runif(k * 64), k, 64)
  stats::median(replicate(3L, chain_seconds(x$words %% 64L, table, sweeps)))
}
