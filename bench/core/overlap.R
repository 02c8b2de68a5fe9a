# The overlapped sums of the AVX2 path against the one-token sums and
# against two floors, on the synthetic million-token corpus and on the
# bundled corpus, after 200 sweeps of burn-in, at K = 100, single-threaded:
#   Rscript bench/core/overlap.R [reps] [sweeps]
# Floors (compiled -O2 -ffp-contract=off, table kept in cache):
# - one chain: K dependent additions per token, each token starting from the
#   last sum of the one before (the limit of the one-token sums);
# - two chains: tokens in pairs, the pair's two chains of K dependent
#   additions interleaved, each pair starting from the last sums of the one
#   before (the limit of the overlapped sums).
# Seconds per sweep are (time of 1 + S sweeps - time of 1 sweep) / S from the
# burnt-in state; the two forms of the sums and the floors take turns.
# Figures are medians over the repetitions, and the fastest repetition of
# each is printed too (on a shared machine the best estimate of its own
# speed). "held" is the share of
# speculations that held in one sweep from the burnt-in state: the first
# token of each pair (the document's tokens taken two at a time) kept its
# topic. Run from the package root.
args <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 5L
sweeps <- if (length(args) >= 2) args[2] else 5L
k <- 100L
burn_in <- 200L
alpha <- 0.1
beta <- 0.01

source(file.path("tools", "deps.R"))
lib <- install_checkout(".")
library(quillmere, lib.loc = lib)
# Chains run through the training entry (qm_train_cpp in the builds that
# made the recorded figures; bench/common/native.R).
source(file.path("bench", "common", "native.R"))

source(file.path("bench", "common", "synthetic.R"))
# The bundled corpus as bench.R reads it: its two function definitions only.
for (e in parse(file.path("bench", "core", "bench.R"))) {
  if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]]) &&
      as.character(e[[2]]) %in% c("from_counts", "sotu")) {
    eval(e)
  }
}

floor2_code <- '
#include <Rcpp.h>
#include <chrono>
#include <vector>
// Two tokens at a time: their running sums of K table entries as two
// interleaved chains, each addition waiting for the one before in its own
// chain only. A pair starts from the last sums of the pair before.
// [[Rcpp::export]]
double chain2_seconds(Rcpp::IntegerVector words, Rcpp::NumericMatrix table,
                      int sweeps) {
  const int K = table.nrow();
  const double* tab = table.begin();
  const int* w = words.begin();
  const R_xlen_t n = words.size();
  std::vector<double> cum_a(K), cum_b(K);
  double* ca = cum_a.data();
  double* cb = cum_b.data();
  double keep_a = 0.0, keep_b = 0.0;
  auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < sweeps; ++s) {
    for (R_xlen_t i = 0; i + 1 < n; i += 2) {
      const double* col_a = tab + static_cast<R_xlen_t>(w[i]) * K;
      const double* col_b = tab + static_cast<R_xlen_t>(w[i + 1]) * K;
      double a = keep_a, b = keep_b;
      for (int k = 0; k < K; ++k) {
        a = a + col_a[k];
        ca[k] = a;
        b = b + col_b[k];
        cb[k] = b;
      }
      keep_a = a;
      keep_b = b;
    }
  }
  auto end = std::chrono::steady_clock::now();
  if (keep_a + keep_b == 42.0) Rcpp::Rcout << "";
  return std::chrono::duration<double>(end - start).count() / sweeps;
}
'
compile_floor()
Rcpp::sourceCpp(code = floor2_code)

floors <- function(x) {
  set.seed(3)
  table <- matrix(stats::runif(k * 64), k, 64)
  words <- x$words %% 64L
  c(one = chain_seconds(words, table, 3L),
    two = chain2_seconds(words, table, 3L))
}

train <- function(x, n, z = NULL, psi = NULL) {
  bench_train(x$words, x$offsets, x$times, rep(1, length(x$times)), k, x$v,
              alpha, beta, n, z, psi)
}

# Seconds per sweep from the state, with the given form of the sums.
per_sweep <- function(x, state, sums) {
  Sys.setenv(QUILLMERE_SUMS = sums)
  on.exit(Sys.unsetenv("QUILLMERE_SUMS"))
  elapsed <- function(n) {
    gc()
    set.seed(7)
    unname(system.time(train(x, n, state$z, state$psi))["elapsed"])
  }
  t1 <- elapsed(1L)
  tn <- elapsed(1L + sweeps)
  (tn - t1) / sweeps
}

# The first token of every pair: the document's tokens two at a time, a
# last odd token left alone.
pair_firsts <- function(offsets) {
  unlist(lapply(seq_len(length(offsets) - 1L), function(d) {
    n <- offsets[d + 1L] - offsets[d]
    if (n < 2L) return(integer(0))
    offsets[d] + seq(1L, 2L * (n %/% 2L) - 1L, by = 2L)
  }))
}

corpora <- list(synthetic = synthetic(), sotu = sotu())
rows <- list()
for (cname in names(corpora)) {
  x <- corpora[[cname]]
  n_tok <- sum(pmax(diff(x$offsets), 0))
  set.seed(1)
  state <- train(x, burn_in)
  set.seed(2)
  after <- train(x, 1L, state$z, state$psi)
  firsts <- pair_firsts(x$offsets)
  held <- mean(after$z[firsts] == state$z[firsts])
  kept <- mean(after$z == state$z)
  # Identical tables from both forms of the sums, as a check of the run.
  one <- function(sums) {
    Sys.setenv(QUILLMERE_SUMS = sums)
    on.exit(Sys.unsetenv("QUILLMERE_SUMS"))
    set.seed(9)
    train(x, 2L, state$z, state$psi)
  }
  stopifnot(identical(one("single"), one("overlap")))
  res <- matrix(NA_real_, reps, 4,
                dimnames = list(NULL, c("single", "overlap", "floor1",
                                        "floor2")))
  for (r in seq_len(reps)) {
    fl <- floors(x)
    res[r, ] <- c(per_sweep(x, state, "single"),
                  per_sweep(x, state, "overlap"), fl[["one"]], fl[["two"]])
  }
  for (stat in c("median", "fastest")) {
    fig <- apply(res, 2, if (stat == "median") stats::median else min)
    ns <- fig / (n_tok * k) * 1e9
    rows[[paste(cname, stat)]] <- data.frame(
      corpus = cname, of_reps = stat, tokens = n_tok, K = k,
      single_ns = ns[["single"]], overlap_ns = ns[["overlap"]],
      floor1_ns = ns[["floor1"]], floor2_ns = ns[["floor2"]],
      single_vs_floor1 = ns[["single"]] / ns[["floor1"]],
      overlap_vs_floor1 = ns[["overlap"]] / ns[["floor1"]],
      overlap_vs_floor2 = ns[["overlap"]] / ns[["floor2"]],
      overlap_vs_single = ns[["overlap"]] / ns[["single"]],
      held = held, kept = kept)
  }
  # Per-repetition ratios, to show the spread on a shared machine.
  cat(cname, "per repetition, overlap / single:",
      sprintf("%.2f", res[, "overlap"] / res[, "single"]), "\n")
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL
print(format(tab, digits = 3), row.names = FALSE)
