# The sparse sampler against the dense one: seconds per sweep, held-out
# perplexity against training time, and peak memory, at k = 50, 100, 500 and
# 1000, on the bundled State of the Union paragraphs and on a synthetic
# corpus of 10 million tokens. Run from the package root:
#   Rscript bench/sparse.R [--lib=PATH] [--jobs=4] [--only=sotu|synthetic]
#     [--ks=50,100,500,1000] [--work=DIR] [--table]
#   Rscript bench/sparse.R --scale [--tokens=1e8]   # one large sparse fit
# Every configuration runs in a child R process under /usr/bin/time -v (its
# maximum resident size is the "peak MB"), up to --jobs at once. A chain is
# fitted with qm_fit() and continued with qm_continue() in pieces; after each
# piece the held-out perplexity is computed (qm_perplexity(), 50 fold-in
# sweeps, R's generator saved and restored around it, so that the chain's
# draws do not depend on the evaluations) and is not counted as training
# time. A piece's seconds per sweep are its wall time less the fixed cost of
# a call (building the model), measured once per chain as the time of a
# 1-sweep call less one sweep.
#
# Held out: whole addresses (bundled corpus, 10% of them) or whole documents
# (synthetic, 2%). Dense chains at k = 500 and 1000 on 10 million tokens take
# 8-17 s a sweep, so they run a few sweeps from the random start and a few
# from the sparse chain's last state; their time to a perplexity is then the
# sparse chain's number of sweeps times the dense seconds per sweep (both
# samplers make the same exact draw of each token from the same
# conditional, so their chains need the same number of sweeps in
# distribution).
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else sub(paste0("^--", name, "="), "", hit[1])
}
source(file.path("tools", "deps.R"))
source(file.path("bench", "common.R"))
lib <- arg_value("lib")
if (is.null(lib) && is.null(arg_value("worker"))) lib <- install_checkout(".")
work <- arg_value("work", file.path(tempdir(), "sparse-bench"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)

# ---- corpora ---------------------------------------------------------------

# The synthetic corpus as a documents x terms dgCMatrix with its times: an
# LDA draw of 200 topics over 20,000 words (bench/common.R's generator),
# documents of about 200 tokens.
synthetic_corpus <- function(n_tokens) {
  n_docs <- as.integer(round(n_tokens / 200))
  x <- synthetic(n_docs = n_docs, mean_len = 200L, v = 20000L, k = 200L)
  doc <- rep.int(seq_len(n_docs), diff(x$offsets))
  dtm <- Matrix::sparseMatrix(i = doc, j = x$words + 1L, x = 1,
                              dims = c(n_docs, x$v),
                              dimnames = list(sprintf("d%06d", seq_len(n_docs)),
                                              sprintf("w%05d", seq_len(x$v))))
  set.seed(9)
  held <- sort(sample.int(n_docs, round(0.02 * n_docs)))
  list(dtm = dtm, time = x$times, held = held)
}

sotu_corpus <- function() {
  library(quillmere, lib.loc = lib)
  dtm <- quillmere::sotu_dtm
  docs <- quillmere::sotu_docs
  set.seed(9)
  addresses <- unique(docs$address)
  held_out <- sample(addresses, round(0.1 * length(addresses)))
  list(dtm = dtm, time = docs$year, held = which(docs$address %in% held_out))
}

corpus_file <- function(name) file.path(work, paste0(name, ".rds"))

ensure_corpus <- function(name) {
  path <- corpus_file(name)
  if (!file.exists(path)) {
    x <- if (name == "sotu") sotu_corpus() else synthetic_corpus(1e7)
    saveRDS(x, path)
  }
  path
}

# ---- one chain (child process) -------------------------------------------

run_worker <- function(config) {
  library(quillmere, lib.loc = lib)
  config$pieces <- config$pieces[config$pieces > 0]
  x <- readRDS(corpus_file(config$corpus))
  train <- x$dtm[-x$held, ]
  held <- x$dtm[x$held, ]
  t_train <- x$time[-x$held]
  t_held <- x$time[x$held]
  rm(x)
  perplexity <- function(fit) {
    seed <- .Random.seed
    on.exit(assign(".Random.seed", seed, envir = globalenv()))
    set.seed(5)
    as.numeric(qm_perplexity(fit, held, time = t_held, n_iter = 50))
  }
  timed <- function(expr) {
    t <- system.time(value <- suppressWarnings(expr))[["elapsed"]]
    list(value = value, seconds = t)
  }
  set.seed(1)
  one <- timed(qm_fit(train, t_train, k = config$k, n_iter = 1,
                      trace_every = 0, verbose = FALSE,
                      sampler = config$sampler))
  fit <- one$value
  two <- timed(qm_continue(fit, 1, verbose = FALSE))
  fit <- two$value
  three <- timed(qm_continue(fit, config$first - 2, verbose = FALSE))
  fit <- three$value
  per_sweep <- (three$seconds - two$seconds) / (config$first - 3)
  fixed <- max(0, two$seconds - per_sweep)
  # The first two sweeps counted at the third's rate plus their own excess.
  rows <- list()
  elapsed <- one$seconds - fixed + two$seconds - fixed + three$seconds - fixed
  rows[[1]] <- data.frame(sweeps = fit$n_iter, seconds = elapsed,
                          per_sweep = per_sweep, perplexity = perplexity(fit))
  for (piece in config$pieces) {
    step <- timed(qm_continue(fit, piece, verbose = FALSE))
    fit <- step$value
    s <- max(step$seconds - fixed, 0)
    elapsed <- elapsed + s
    rows[[length(rows) + 1]] <- data.frame(
      sweeps = fit$n_iter, seconds = elapsed, per_sweep = s / piece,
      perplexity = perplexity(fit))
  }
  late <- NA_real_
  if (isTRUE(config$dense_late)) {
    # A few dense sweeps from this chain's last state.
    dense <- fit
    dense$sampler <- "dense"
    a <- timed(qm_continue(dense, 1, verbose = FALSE))
    b <- timed(qm_continue(a$value, 4, verbose = FALSE))
    late <- (b$seconds - a$seconds) / 3
  }
  out <- do.call(rbind, rows)
  out$corpus <- config$corpus
  out$k <- config$k
  out$sampler <- config$sampler
  list(trace = out, dense_late = late, fixed = fixed,
       tokens = sum(fit$doc_lengths))
}

# ---- the whole run ---------------------------------------------------------

config_text <- function(config) {
  paste(names(config), vapply(config, function(v) paste(v, collapse = ":"), ""),
        sep = "=", collapse = ",")
}
parse_config <- function(text) {
  parts <- strsplit(strsplit(text, ",")[[1]], "=")
  config <- stats::setNames(lapply(parts, `[`, 2), vapply(parts, `[`, "", 1))
  for (n in c("k", "first")) config[[n]] <- as.integer(config[[n]])
  config$pieces <- as.integer(strsplit(config$pieces, ":")[[1]])
  config$dense_late <- identical(config$dense_late, "TRUE")
  config
}

launch <- function(config) {
  tag <- sprintf("%s-k%d-%s", config$corpus, config$k, config$sampler)
  out <- file.path(work, paste0(tag, ".rds"))
  time_file <- file.path(work, paste0(tag, ".time"))
  cmd <- sprintf(paste(
    "/usr/bin/time -v -o %s Rscript bench/sparse.R --worker='%s' --lib=%s",
    "--work=%s --out=%s > %s 2>&1"), time_file, config_text(config), lib, work,
    out, file.path(work, paste0(tag, ".log")))
  system(cmd, wait = FALSE)
  list(tag = tag, out = out, time_file = time_file)
}

peak_mb <- function(time_file) {
  lines <- readLines(time_file)
  kb <- as.numeric(sub(".*: ", "", grep("Maximum resident", lines,
                                        value = TRUE)))
  kb / 1024
}

if (!is.null(arg_value("worker"))) {
  result <- run_worker(parse_config(arg_value("worker")))
  saveRDS(result, arg_value("out"))
  quit(save = "no")
}

if ("--scale" %in% args) {
  # One sparse chain on the native routine (the sampler alone: no model is
  # built), timed per sweep; run under /usr/bin/time -v for its peak.
  library(quillmere, lib.loc = lib)
  n_tokens <- as.numeric(arg_value("tokens", "1e8"))
  sweeps <- as.integer(arg_value("sweeps", "12"))
  k <- 1000L
  t0 <- Sys.time()
  x <- synthetic(n_docs = as.integer(n_tokens / 1000), mean_len = 1000L,
                 v = 20000L, k = 200L)
  cat(sprintf("corpus: %s tokens, %d documents, %.0f s to draw\n",
              format(length(x$words), big.mark = ","), length(x$times),
              as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  w <- pmin(1, 10 / pmax(diff(x$offsets), 1))
  st <- NULL
  gc()
  set.seed(1)
  for (s in seq_len(sweeps)) {
    t <- system.time(st <- quillmere:::qm_train_sparse_cpp(
      x$words, x$offsets, x$times, w, k, x$v, 1 / k, 0.01, 1L, FALSE, st$z,
      st$psi, 0L, s - 1L, sweeps))[["elapsed"]]
    held <- mean(colSums(st$nkw > 0)[x$words + 1L])
    cat(sprintf("sweep %d: %.1f s (mean topics per word list %.0f)\n", s, t,
                held))
  }
  quit(save = "no")
}

jobs <- as.integer(arg_value("jobs", "4"))
only <- arg_value("only")
corpora <- if (is.null(only)) c("sotu", "synthetic") else only
for (name in corpora) ensure_corpus(name)

# --ks=500,1000: only these numbers of topics.
ks <- as.integer(strsplit(arg_value("ks", "50,100,500,1000"), ",")[[1]])
configs <- list()
for (name in corpora) {
  for (k in ks) {
    big <- name == "synthetic" && k >= 500L
    for (sampler in c("dense", "sparse")) {
      pieces <- if (name == "sotu") rep(40L, 4) else rep(20L, 3)
      if (big && sampler == "dense") pieces <- integer()
      configs[[length(configs) + 1]] <- list(
        corpus = name, k = k, sampler = sampler,
        first = if (big && sampler == "dense") 5L else 20L,
        pieces = if (length(pieces)) pieces else 0L,
        dense_late = big && sampler == "sparse")
    }
  }
}
# The longest first, so that the jobs end together.
cost <- vapply(configs, function(s) s$k * (if (s$corpus == "sotu") 1 else 15) *
                 (if (s$sampler == "dense") 1 else 0.3) *
                 (s$first + sum(s$pieces)), 0)
configs <- configs[order(-cost)]

running <- list()
done <- list()
# --table: nothing is run; the tables of the results in `work`.
queue <- if ("--table" %in% args) list() else configs
# A configuration whose result is in `work` already is not run again, so
# that a run stopped part way can be resumed (one launched but unfinished
# is left alone unless --rerun is given).
for (s in configs) {
  tag <- sprintf("%s-k%d-%s", s$corpus, s$k, s$sampler)
  out <- file.path(work, paste0(tag, ".rds"))
  if (!file.exists(out)) {
    # Launched by a run that was stopped, and perhaps still going.
    if (file.exists(file.path(work, paste0(tag, ".log"))) &&
        !"--rerun" %in% args) {
      queue <- Filter(function(q) !identical(q, s), queue)
    }
    next
  }
  res <- readRDS(out)
  res$peak_mb <- peak_mb(file.path(work, paste0(tag, ".time")))
  done[[tag]] <- res
  queue <- Filter(function(q) !identical(q, s), queue)
}
while (length(queue) || length(running)) {
  while (length(queue) && length(running) < jobs) {
    s <- queue[[1]]
    queue <- queue[-1]
    running[[length(running) + 1]] <- launch(s)
  }
  Sys.sleep(5)
  finished <- vapply(running, function(r) file.exists(r$time_file) &&
                       length(grep("Exit status", readLines(r$time_file))) > 0,
                     TRUE)
  for (r in running[finished]) {
    if (!file.exists(r$out)) {
      cat(sprintf("%s failed: see its log\n", r$tag))
      next
    }
    res <- readRDS(r$out)
    res$peak_mb <- peak_mb(r$time_file)
    done[[r$tag]] <- res
    cat(sprintf("%s done: %d sweeps, peak %.0f MB\n", r$tag,
                max(res$trace$sweeps), res$peak_mb))
  }
  running <- running[!finished]
}
saveRDS(done, file.path(work, "results.rds"))

# ---- tables ----------------------------------------------------------------

trace <- do.call(rbind, lapply(done, `[[`, "trace"))
cat("\n## Every evaluation\n\n")
print(trace, row.names = FALSE)

cat("\n## Seconds per sweep, time to a held-out perplexity, peak memory\n\n")
cat(paste("| corpus | k | dense s/sweep (start; late) | sparse s/sweep",
          "(start; late) | speed-up late | target perplexity | dense s to",
          "target | sparse s to target | peak MB dense | peak MB sparse |\n"))
cat("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (name in corpora) {
  for (k in c(50L, 100L, 500L, 1000L)) {
    d <- done[[sprintf("%s-k%d-dense", name, k)]]
    s <- done[[sprintf("%s-k%d-sparse", name, k)]]
    if (is.null(d) || is.null(s)) next
    dt <- d$trace
    st <- s$trace
    d_start <- dt$per_sweep[1]
    d_late <- if (!is.na(s$dense_late)) s$dense_late else
      dt$per_sweep[nrow(dt)]
    s_start <- st$per_sweep[1]
    s_late <- st$per_sweep[nrow(st)]
    extrapolated <- !is.na(s$dense_late)
    target <- 1.02 * if (extrapolated) min(st$perplexity) else
      max(min(dt$perplexity), min(st$perplexity))
    first_at <- function(tr) {
      i <- which(tr$perplexity <= target)[1]
      if (is.na(i)) NA_real_ else tr$seconds[i]
    }
    s_time <- first_at(st)
    d_time <- if (extrapolated) {
      i <- which(st$perplexity <= target)[1]
      # Sweeps at the rate measured from the start up to 20, then late.
      n <- st$sweeps[i]
      min(n, 20) * d_start + max(n - 20, 0) * d_late
    } else first_at(dt)
    cat(sprintf("| %s | %d | %.3f; %.3f | %.3f; %.3f | %.1fx | %.0f | %s%.0f | %.0f | %.0f | %.0f |\n",
                name, k, d_start, d_late, s_start, s_late, d_late / s_late,
                target, if (extrapolated) "~" else "", d_time, s_time,
                d$peak_mb, s$peak_mb))
  }
}
