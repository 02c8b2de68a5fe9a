# The two forms of the AVX2 path's sums (QUILLMERE_SUMS: one token at a
# time, two at once) and the default, which takes the pairs only while most
# tokens keep their topic, taking turns in one process on the synthetic
# million-token corpus: sweeps 2 to 1 + S from the random start (where most
# tokens move, as in bench.R and paths.R) and S sweeps from a state after
# 150 sweeps (where almost none does). ns per token per topic, fastest and
# median of the repetitions. Run from the package root:
#   Rscript bench/core/sums-forms.R [reps] [sweeps]
args <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 9L
sweeps <- if (length(args) >= 2) args[2] else 2L
source(file.path("tools", "deps.R"))
source(file.path("bench", "common", "synthetic.R"))
lib <- install_checkout(".")
invisible(loadNamespace("quillmere"))
# Chains run through the training entry (qm_train_cpp in the builds that
# made the recorded figures; bench/common/native.R).
source(file.path("bench", "common", "native.R"))

x <- synthetic()
weights <- rep(1, length(x$times))
n_tok <- length(x$words)
train <- function(k, n, z = NULL, psi = NULL) {
  bench_train(x$words, x$offsets, x$times, weights, k, x$v, 0.1, 0.01, n, z,
              psi)
}
forms <- c(default = "", single = "single", overlap = "overlap")
seconds <- function(form, k, n, state = NULL) {
  Sys.setenv(QUILLMERE_SUMS = form)
  on.exit(Sys.unsetenv("QUILLMERE_SUMS"))
  gc()
  set.seed(7)
  unname(system.time(train(k, n, state$z, state$psi))["elapsed"])
}
cat(sprintf("%d tokens; %d repetitions of %d sweeps; path taken: %s\n",
            n_tok, reps, sweeps,
            .Call("_quillmere_qm_native_path_cpp", PACKAGE = "quillmere")))
for (k in c(20L, 50L, 100L)) {
  set.seed(1)
  burnt <- train(k, 150L)
  for (start in c("random", "burnt-in")) {
    t <- matrix(NA_real_, reps, 3, dimnames = list(NULL, names(forms)))
    for (r in seq_len(reps)) for (f in names(forms)) {
      t[r, f] <- if (start == "random") {
        (seconds(forms[[f]], k, 1L + sweeps) - seconds(forms[[f]], k, 1L)) /
          sweeps
      } else {
        seconds(forms[[f]], k, sweeps, burnt) / sweeps
      }
    }
    ns <- t / (n_tok * k) * 1e9
    cat(sprintf(paste("K = %3d, %-8s start: fastest default %.2f, single",
                      "%.2f, overlap %.2f | median %.2f, %.2f, %.2f\n"),
                k, start, min(ns[, 1]), min(ns[, 2]), min(ns[, 3]),
                stats::median(ns[, 1]), stats::median(ns[, 2]),
                stats::median(ns[, 3])))
  }
}
