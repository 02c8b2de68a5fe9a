# Seconds per sweep of the two forms the native core reads priors in: one
# alpha and one beta (the symmetric priors' routines) and alpha per topic
# with a beta column per word (the general priors' routine), dense and
# sparse, and fold-in with one alpha or alpha_k, for two builds side by side.
# Rows, each on the synthetic million-token corpus of bench/common/synthetic.R:
#   fixed          qm_train_cpp / qm_train_sparse_cpp / qm_foldin_mean_cpp
#   general equal  qm_train_priors_cpp (dense or sparse) with K equal alpha_k,
#                  no boosts, no learning; qm_foldin_priors_cpp, equal alpha_k
# In builds with the training and fold-in entries every row runs through
# them, with the same priors (bench/common/native.R); the old routines named
# here are those of builds before them, which made the recorded output.
#   general form   the same, but alpha learning scheduled after the last
#                  sweep (so it never moves: the same chain as "fixed"),
#                  which keeps the per-topic form; fold-in with the last
#                  alpha_k 1e-12 larger
# The sparse rows run every sweep on the sparse kernel
# (QUILLMERE_SPARSE_SWEEPS=always). Each build and path runs in its own child
# R process, the builds taking turns within every repetition; seconds per
# sweep are (time of 1 + S sweeps - time of 1 sweep) / S in processor time
# of the child (user + system), after one unmeasured call. Prints medians
# and fastest, and after / before. Run from the package root with two installed builds:
#   Rscript bench/core/prior-forms.R BEFORE_LIB AFTER_LIB [reps] [sweeps]
args <- commandArgs(trailingOnly = TRUE)
child <- identical(args[1], "--child")
if (!child) {
  stopifnot(length(args) >= 2)
  libs <- c(before = args[1], after = args[2])
  reps <- if (length(args) >= 3) as.integer(args[3]) else 5L
  sweeps <- if (length(args) >= 4) as.integer(args[4]) else 3L
}
dense_ks <- c(20L, 100L)
sparse_ks <- c(100L, 400L)
foldin_ks <- c(20L, 100L)

if (child) {
  suppressMessages(library(quillmere))
  source(file.path("bench", "common", "native.R"))
  x <- readRDS(args[2])
  sweeps <- as.integer(args[3])
  w <- rep(1, length(x$times))
  sampler <- function(sparse) if (sparse) "sparse" else "dense"
  fixed <- function(sparse) function(k, n) {
    bench_train(x$words, x$offsets, x$times, w, k, x$v, 0.1, 0.01, n,
                sampler = sampler(sparse))
  }
  general <- function(sparse, learn) function(k, n) {
    bench_train(x$words, x$offsets, x$times, w, k, x$v, rep(0.1, k), 0.01,
                n, sampler = sampler(sparse), boost = matrix(0, k, 0),
                beta_index = integer(x$v), learn = learn,
                word_topics = integer(x$v), general = TRUE)
  }
  never <- c(1L, 0L, 1000000L, 1L)
  off <- c(0L, 0L, 0L, 1L)
  model <- function(k) {
    set.seed(k)
    phi <- matrix(stats::rgamma(k * x$v, 0.3), k, x$v)
    list(phi = phi / rowSums(phi), psi = matrix(stats::runif(2 * k, 1, 6), k, 2))
  }
  foldin <- function(alpha_of) function(k, n) {
    m <- model(k)
    a <- alpha_of(k)
    bench_foldin(x$words, x$offsets, x$times, w, m$phi, m$psi,
                 if (is.null(a)) 0.1 else a, n, 0L, 1L,
                 general = !is.null(a))
  }
  per_sweep <- function(f, k) {
    # One unmeasured call first, so that no row pays for the first touch of
    # the memory the routines allocate.
    set.seed(7)
    invisible(f(k, 1L))
    time <- function(n) {
      gc()
      set.seed(7)
      t <- system.time(f(k, n))
      unname(t["user.self"] + t["sys.self"])
    }
    (time(1L + sweeps) - time(1L)) / sweeps
  }
  row <- function(sampler, prior, f, k) {
    cat(sampler, prior, k, per_sweep(f, k), "\n", sep = "\t")
  }
  for (k in dense_ks) {
    row("dense", "fixed", fixed(FALSE), k)
    row("dense", "general equal", general(FALSE, off), k)
    row("dense", "general form", general(FALSE, never), k)
  }
  Sys.setenv(QUILLMERE_SPARSE_SWEEPS = "always")
  for (k in sparse_ks) {
    row("sparse", "fixed", fixed(TRUE), k)
    row("sparse", "general equal", general(TRUE, off), k)
    row("sparse", "general form", general(TRUE, never), k)
  }
  for (k in foldin_ks) {
    row("fold-in", "fixed", foldin(function(k) NULL), k)
    row("fold-in", "general equal", foldin(function(k) rep(0.1, k)), k)
    row("fold-in", "general form",
        foldin(function(k) c(rep(0.1, k - 1), 0.1 + 1e-12)), k)
  }
  cat("path", .Call("_quillmere_qm_native_path_cpp", PACKAGE = "quillmere"),
      "\n")
  quit(save = "no")
}

source(file.path("bench", "common", "synthetic.R"))
commit <- system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE)
version_of <- function(lib) {
  as.character(utils::packageVersion("quillmere", lib.loc = lib))
}
cat("# Rscript bench/core/prior-forms.R", paste(args, collapse = " "), "\n")
cat("# commit", commit, "(after build from the working tree);", R.version.string,
    "; quillmere before", version_of(libs[["before"]]), "after",
    version_of(libs[["after"]]), ";", format(Sys.time(), "%Y-%m-%d %H:%M UTC",
                                             tz = "UTC"), "\n")
corpus <- tempfile(fileext = ".rds")
saveRDS(synthetic(), corpus)
script <- file.path("bench", "core", "prior-forms.R")
rows <- list()
for (r in seq_len(reps)) {
  for (portable in c(FALSE, TRUE)) {
    for (build in names(libs)) {
      env <- c(paste0("R_LIBS=", libs[[build]]),
               paste0("QUILLMERE_PORTABLE=", if (portable) "1" else "0"))
      out <- system2("Rscript", c(script, "--child", corpus, sweeps),
                     stdout = TRUE, env = env)
      path <- trimws(sub("^path ", "", grep("^path ", out, value = TRUE)))
      fields <- do.call(rbind, strsplit(grep("\t", out, value = TRUE), "\t"))
      rows[[length(rows) + 1]] <- data.frame(
        rep = r, build = build, path = path, sampler = fields[, 1],
        prior = fields[, 2], k = as.integer(fields[, 3]),
        seconds = as.numeric(fields[, 4]))
    }
  }
}
d <- do.call(rbind, rows)
cat(sprintf("# %d tokens; %d repetitions of %d sweeps; seconds per sweep; %s\n",
            length(readRDS(corpus)$words), reps, sweeps,
            paste("load", paste(readLines("/proc/loadavg"), collapse = ""))))
cat("| path | sampler | prior | K | before median | after median |",
    "after / before (median) | before fastest | after fastest |\n")
cat("|---|---|---|---:|---:|---:|---:|---:|---:|\n")
cells <- unique(d[c("path", "sampler", "k", "prior")])
for (i in seq_len(nrow(cells))) {
  cell <- merge(d, cells[i, ])
  b <- cell$seconds[cell$build == "before"]
  a <- cell$seconds[cell$build == "after"]
  cat(sprintf("| %s | %s | %s | %d | %.4f | %.4f | %.3f | %.4f | %.4f |\n",
              cells$path[i], cells$sampler[i], cells$prior[i], cells$k[i],
              stats::median(b), stats::median(a),
              stats::median(a) / stats::median(b), min(b), min(a)))
}
# The forms side by side within each build: general form / fixed (medians).
cat("\n| build | path | sampler | K | general form / fixed | general equal / fixed |\n")
cat("|---|---|---|---:|---:|---:|\n")
for (build in names(libs)) {
  for (cell in split(d[d$build == build, ], d[d$build == build, c("path", "sampler", "k")],
                     drop = TRUE)) {
    m <- tapply(cell$seconds, cell$prior, stats::median)
    cat(sprintf("| %s | %s | %s | %d | %.3f | %.3f |\n", build, cell$path[1],
                cell$sampler[1], cell$k[1], m[["general form"]] / m[["fixed"]],
                m[["general equal"]] / m[["fixed"]]))
  }
}
