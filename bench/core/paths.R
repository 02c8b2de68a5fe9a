# The two sweep paths and the floor side by side in one process, taking
# turns: training on the synthetic million-token corpus, AVX2 (where the
# processor has it) and portable (QUILLMERE_PORTABLE=1), each repetition
# timing 1 and 1 + S sweeps of both paths and the floor. On a shared
# machine the fastest repetition is the best estimate of each one's own
# speed; the medians are printed beside it. Run from the package root:
#   Rscript bench/core/paths.R [reps] [sweeps]
args <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 7L
sweeps <- if (length(args) >= 2) args[2] else 3L
source(file.path("tools", "deps.R"))
source(file.path("bench", "common", "synthetic.R"))
lib <- install_checkout(".")
invisible(loadNamespace("quillmere"))
compile_floor()

x <- synthetic()
weights <- rep(1, length(x$times))
n_tok <- length(x$words)
seconds <- function(k, n, portable) {
  if (portable) Sys.setenv(QUILLMERE_PORTABLE = "1") else
    Sys.unsetenv("QUILLMERE_PORTABLE")
  on.exit(Sys.unsetenv("QUILLMERE_PORTABLE"))
  gc()
  set.seed(7)
  unname(system.time(.Call(
    "_quillmere_qm_gibbs_cpp", x$words, x$offsets, x$times, weights, k,
    x$v, 0.1, 0.01, as.integer(n), FALSE, PACKAGE = "quillmere"))["elapsed"])
}
per_sweep <- function(k, portable) {
  (seconds(k, 1L + sweeps, portable) - seconds(k, 1L, portable)) / sweeps
}

cat(sprintf("%d tokens; %d repetitions of %d sweeps; path taken: %s\n",
            n_tok, reps, sweeps,
            .Call("_quillmere_qm_native_path_cpp", PACKAGE = "quillmere")))
for (k in c(20L, 50L, 100L)) {
  t <- matrix(NA_real_, reps, 3, dimnames = list(NULL, c("avx2", "portable",
                                                         "floor")))
  for (r in seq_len(reps)) {
    t[r, ] <- c(per_sweep(k, FALSE), per_sweep(k, TRUE),
                floor_per_sweep(x, k))
  }
  ns <- function(s) s / (n_tok * k) * 1e9
  best <- apply(t, 2, min)
  cat(sprintf(paste("K = %3d  ns/token/topic (fastest): avx2 %.2f,",
                    "portable %.2f, floor %.2f | portable / avx2 %.2f",
                    "(median %.2f) | avx2 / floor %.2f (median %.2f)\n"),
              k, ns(best[1]), ns(best[2]), ns(best[3]), best[2] / best[1],
              stats::median(t[, 2] / t[, 1]), best[1] / best[3],
              stats::median(t[, 1] / t[, 3])))
}
