# Does the running-mean phi change dating? The chain of bench/priors/priors.R's
# `QM_SEED=<seed> QM_CHECKPOINTS=400,1000` job (each leg from
# set.seed(seed)), dated at 400 and 1000 sweeps with the model's phi (the
# running mean) and with the final state's phi, the same calibration.
#   Rscript bench/priors/priors-dating-phi.R <qm-default|qm-learn-tw4|qm-learn-tw5> <seed>
# from the package root, quillmere on the library path.
args <- commandArgs(TRUE); job <- args[1]; seed <- as.integer(args[2])
source(file.path("bench", "common", "completion.R"))
suppressPackageStartupMessages(library(quillmere))
source(file.path("bench", "common", "header.R"))
bench_header()
set_ <- list(`qm-default` = list(alpha = 1 / 50, beta = 0.01, time_weight = 10),
             `qm-learn-tw4` = list(alpha = "learn", beta = "learn", time_weight = 4),
             `qm-learn-tw5` = list(alpha = "learn", beta = "learn", time_weight = 5))[[job]]
cp <- heldout_corpus("sotu")
g <- factor(cp$test_unit)
x <- methods::as(Matrix::fac2sparse(g) %*% cp$test_x, "CsparseMatrix"); rownames(x) <- levels(g)
truth <- as.numeric(tapply(cp$test_time, g, min))
date_err <- function(f) { set.seed(11); s <- qm_predict_time(f, x); as.numeric(s$time) - truth }
# phi of the counts under general priors (general_phi() in the builds
# before one prior object; the same formula from beta_matrix() since).
general_phi <- function(nkw, nk, beta, prior) {
  ns <- asNamespace("quillmere")
  if (exists("general_phi", ns, inherits = FALSE)) return(ns$general_phi(nkw, nk, beta, prior))
  b <- ns$beta_matrix(beta, prior, ncol(nkw))
  (nkw + b) / (nk + rowSums(b))
}
final_of <- function(fit) {
  fit$phi <- if (is.null(fit$prior)) (fit$nkw + fit$beta) / (fit$nk + length(fit$vocab) * fit$beta) else
    general_phi(fit$nkw, fit$nk, fit$beta, fit$prior)
  fit
}
set.seed(seed)
fit <- suppressWarnings(suppressMessages(do.call(qm_fit, c(list(x = cp$train_x, time = cp$train_time, k = cp$k, verbose = FALSE, n_iter = 400), set_))))
out <- list()
for (s in c(400, 1000)) {
  if (s > 400) { set.seed(seed); fit <- suppressWarnings(suppressMessages(qm_continue(fit, n_iter = 600, verbose = FALSE))) }
  em <- date_err(fit); ef <- date_err(final_of(fit))
  out[[as.character(s)]] <- list(e_mean = em, e_final = ef)
  cat(sprintf("%s seed %d at %d: MAE mean-phi %.2f, final-phi %.2f; max |err| %.0f / %.0f\n", job, seed, s, mean(abs(em)), mean(abs(ef)), max(abs(em)), max(abs(ef))))
}
