# Seconds per sweep of two builds of the package side by side, to show that
# a change to the native code slowed no sweep: training (qm_gibbs_cpp) and
# fold-in (qm_foldin_cpp) on the synthetic million-token corpus, K = 20, 50
# and 100, on the AVX2 and the portable path (QUILLMERE_PORTABLE=1). Each
# build and path runs in its own child R process, the builds taking turns
# within every repetition; seconds per sweep are (time of 1 + S sweeps -
# time of 1 sweep) / S, in processor time of the child (user + system), which
# a machine shared with other work disturbs less than the clock. Prints the
# fastest repetition (the best estimate of a build's own speed on a shared
# machine) and the median, and after / before for both. Run from the package root with two installed builds:
#   Rscript bench/core/core-speed.R BEFORE_LIB AFTER_LIB [reps] [sweeps]
# or, in one build, the base routines' scalar priors (before) against the
# same priors as one alpha per topic through the training and fold-in
# entries (after), the route every fit takes:
#   Rscript bench/core/core-speed.R --routes LIB [reps] [sweeps]
args <- commandArgs(trailingOnly = TRUE)
child <- identical(args[1], "--child")
routes <- identical(args[1], "--routes")
if (routes) args <- c(args[2], args[-1])
if (!child) {
  stopifnot(length(args) >= 2)
  libs <- c(before = args[1], after = args[2])
  reps <- if (length(args) >= 3) as.integer(args[3]) else 5L
  sweeps <- if (length(args) >= 4) as.integer(args[4]) else 3L
}
ks <- c(20L, 50L, 100L)

if (child) {
  # --child CORPUS SWEEPS: one line per K and routine, "routine K seconds".
  suppressMessages(library(quillmere))
  x <- readRDS(args[2])
  sweeps <- as.integer(args[3])
  w <- rep(1, length(x$times))
  entries <- identical(Sys.getenv("QM_SPEED_ROUTE"), "entries")
  corpus <- list(words = x$words, offsets = x$offsets, times = x$times,
                 time_weights = w)
  train <- function(k, n) {
    if (entries) {
      return(.Call("_quillmere_qm_train_chain_cpp", corpus, list(),
                   list(alpha = rep(0.1, k), beta = 0.01),
                   list(n_topics = k, vocab_size = x$v, n_iter = as.integer(n)),
                   PACKAGE = "quillmere"))
    }
    .Call("_quillmere_qm_gibbs_cpp", x$words, x$offsets, x$times, w, k, x$v,
          0.1, 0.01, as.integer(n), FALSE, PACKAGE = "quillmere")
  }
  foldin <- function(k, n) {
    set.seed(k)
    phi <- matrix(stats::rgamma(k * x$v, 0.3), k, x$v)
    phi <- phi / rowSums(phi)
    psi <- matrix(stats::runif(2 * k, 1, 6), k, 2)
    if (entries) {
      return(.Call("_quillmere_qm_foldin_chain_cpp", corpus,
                   list(phi = phi, psi = psi), list(alpha = rep(0.1, k)),
                   list(n_iter = as.integer(n)), PACKAGE = "quillmere"))
    }
    .Call("_quillmere_qm_foldin_cpp", x$words, x$offsets, x$times, w, phi,
          psi, 0.1, as.integer(n), PACKAGE = "quillmere")
  }
  per_sweep <- function(f, k) {
    time <- function(n) {
      gc()
      set.seed(7)
      t <- system.time(f(k, n))
      unname(t["user.self"] + t["sys.self"])
    }
    (time(1L + sweeps) - time(1L)) / sweeps
  }
  for (k in ks) {
    cat("training", k, per_sweep(train, k), "\n")
    cat("fold-in", k, per_sweep(foldin, k), "\n")
  }
  cat("path", .Call("_quillmere_qm_native_path_cpp", PACKAGE = "quillmere"),
      "\n")
  quit(save = "no")
}

source(file.path("bench", "common", "synthetic.R"))
corpus <- tempfile(fileext = ".rds")
saveRDS(synthetic(), corpus)
script <- file.path("bench", "core", "core-speed.R")
rows <- list()
for (r in seq_len(reps)) {
  for (portable in c(FALSE, TRUE)) {
    for (build in names(libs)) {
      env <- c(paste0("R_LIBS=", libs[[build]]),
               paste0("QUILLMERE_PORTABLE=", if (portable) "1" else "0"),
               paste0("QM_SPEED_ROUTE=",
                      if (routes && build == "after") "entries" else "base"))
      out <- system2("Rscript", c(script, "--child", corpus, sweeps),
                     stdout = TRUE, env = env)
      path <- sub("^path ", "", grep("^path ", out, value = TRUE))
      fields <- do.call(rbind, strsplit(trimws(grep("^(training|fold-in) ",
                                                    out, value = TRUE)), " "))
      rows[[length(rows) + 1]] <- data.frame(
        rep = r, build = build, path = trimws(path), routine = fields[, 1],
        k = as.integer(fields[, 2]), seconds = as.numeric(fields[, 3]))
    }
  }
}
d <- do.call(rbind, rows)
n_tok <- length(readRDS(corpus)$words)
cells <- unique(d[c("path", "routine", "k")])
cells <- cells[order(cells$path, cells$routine, cells$k), ]
cat(sprintf("%d tokens; %d repetitions of %d sweeps; seconds per sweep\n",
            n_tok, reps, sweeps))
cat("| path | routine | K | before fastest | after fastest | after / before",
    "(fastest) | before median | after median | after / before (median) |\n")
cat("|---|---|---:|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(cells))) {
  cell <- d[d$path == cells$path[i] & d$routine == cells$routine[i] &
              d$k == cells$k[i], ]
  b <- cell$seconds[cell$build == "before"]
  a <- cell$seconds[cell$build == "after"]
  cat(sprintf("| %s | %s | %d | %.4f | %.4f | %.3f | %.4f | %.4f | %.3f |\n",
              cells$path[i], cells$routine[i], cells$k[i], min(b), min(a),
              min(a) / min(b), stats::median(b), stats::median(a),
              stats::median(a) / stats::median(b)))
}
