# The sparse sampler against the dense one, in one run: seconds per sweep
# (early and late), time to a held-out perplexity and peak memory, at k =
# 50, 100, 500 and 1000, on the bundled State of the Union paragraphs and on
# a synthetic corpus of 10 million tokens. Run from the package root:
#   Rscript bench/training/sparse.R [--lib=PATH] [--jobs=4] [--only=sotu|synthetic]
#     [--ks=50,100,500,1000] [--work=DIR] [--budget-scale=1] [--table]
#   Rscript bench/training/sparse.R --scale [--tokens=1e8]   # one large sparse fit
# Every chain runs in a child R process under /usr/bin/time -v (its maximum
# resident size is the "peak MB"), up to --jobs at once, the longest first.
# A chain is fitted with qm_fit() (alpha = 1 / k, beta = 0.01, so that both
# samplers apply) and continued with qm_continue() in pieces, each about 40%
# of the training time so far, until its training time reaches the chain's
# budget (budgets below). Training time is the time spent in the training
# routine (the sweeps, the start and the refit of the Beta shapes), timed
# around each call of it. After each piece the held-out perplexity is
# computed (qm_perplexity(), R's generator saved and restored around it, so
# that the chain's draws do not depend on the evaluations); it is not
# training time. In the workers the dating calibration every qm_fit() and
# qm_continue() call ends with is switched off: it is not what is compared
# here, and at k = 1000 on 10 million tokens it took minutes a call.
#
# The target perplexity of a (corpus, k) is 2% above the best one the
# slower chain reaches within its budget (the larger of the two chains'
# best): at a plateau the evaluations scatter by about 1%, and the time of
# the best one alone is noise. The time to it is interpolated linearly
# between the evaluations around the first crossing.
#
# Held out: whole addresses (bundled corpus, 10% of them) or whole documents
# (synthetic, 2%).
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default = NULL) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit) == 0) default else sub(paste0("^--", name, "="), "", hit[1])
}
source(file.path("tools", "deps.R"))
source(file.path("bench", "common", "synthetic.R"))
lib <- arg_value("lib")
if (is.null(lib) && is.null(arg_value("worker"))) lib <- install_checkout(".")
work <- arg_value("work", file.path(tempdir(), "sparse-bench"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)

# ---- corpora ---------------------------------------------------------------

# The synthetic corpus as a documents x terms dgCMatrix with its times: an
# LDA draw of 200 topics over 20,000 words (bench/common/synthetic.R's generator),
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

# Seconds of training a chain gets, and fold-in sweeps of each evaluation.
budget_of <- function(corpus, k) {
  if (corpus == "sotu") {
    c(`50` = 60, `100` = 100, `500` = 180, `1000` = 240)[[as.character(k)]]
  } else {
    c(`50` = 180, `100` = 240, `500` = 540, `1000` = 660)[[as.character(k)]]
  }
}
eval_sweeps <- function(corpus) if (corpus == "sotu") 50L else 20L

run_worker <- function(config) {
  library(quillmere, lib.loc = lib)
  ns <- asNamespace("quillmere")
  # The training routine's calls timed; the calibration left out. Builds
  # with the training entry make every call through train_piece(); builds
  # before it chose the routine with train_routine(sampler).
  clock <- new.env()
  clock$seconds <- 0
  timed <- function(f) {
    force(f)
    function(...) {
      t0 <- proc.time()[["elapsed"]]
      on.exit(clock$seconds <- clock$seconds + proc.time()[["elapsed"]] - t0)
      f(...)
    }
  }
  if (exists("train_piece", ns, inherits = FALSE)) {
    utils::assignInNamespace("train_piece", timed(get("train_piece", ns)),
                             "quillmere")
  } else {
    routine_of <- get("train_routine", ns)
    utils::assignInNamespace("train_routine",
                             function(sampler) timed(routine_of(sampler)),
                             "quillmere")
  }
  utils::assignInNamespace("calibrate_dating", function(...) NULL,
                           "quillmere")
  x <- readRDS(corpus_file(config$corpus))
  train <- x$dtm[-x$held, ]
  held <- x$dtm[x$held, ]
  t_train <- x$time[-x$held]
  t_held <- x$time[x$held]
  rm(x)
  n_eval <- eval_sweeps(config$corpus)
  perplexity <- function(fit) {
    seed <- .Random.seed
    on.exit(assign(".Random.seed", seed, envir = globalenv()))
    set.seed(5)
    as.numeric(qm_perplexity(fit, held, time = t_held, n_iter = n_eval))
  }
  budget <- config$budget
  started <- Sys.time()
  rows <- list()
  record <- function(fit, piece, seconds) {
    rows[[length(rows) + 1]] <<- data.frame(
      sweeps = fit$n_iter, seconds = clock$seconds,
      per_sweep = seconds / piece, perplexity = perplexity(fit),
      wall = as.numeric(difftime(Sys.time(), started, units = "secs")))
  }
  set.seed(1)
  fit <- suppressWarnings(qm_fit(
    train, t_train, k = config$k, n_iter = config$first, alpha = 1 / config$k,
    beta = 0.01, trace_every = 0, verbose = FALSE, sampler = config$sampler))
  record(fit, config$first, clock$seconds)
  while (clock$seconds < budget) {
    rate <- rows[[length(rows)]]$per_sweep
    want <- min(max(0.4 * clock$seconds, 5 * rate), budget - clock$seconds)
    piece <- max(1L, as.integer(round(want / rate)))
    before <- clock$seconds
    fit <- suppressWarnings(qm_continue(fit, piece, verbose = FALSE))
    record(fit, piece, clock$seconds - before)
  }
  out <- do.call(rbind, rows)
  out$corpus <- config$corpus
  out$k <- config$k
  out$sampler <- config$sampler
  list(trace = out, tokens = sum(fit$doc_lengths),
       lists = if (config$sampler == "sparse") mean_list(fit) else NA_real_)
}

# Topics per word list at the chain's end, weighted by the words' tokens.
mean_list <- function(fit) {
  held <- colSums(fit$nkw > 0)
  sum(held * colSums(fit$nkw)) / sum(fit$nkw)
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
  config$budget <- as.numeric(config$budget)
  config
}

launch <- function(config) {
  tag <- sprintf("%s-k%d-%s", config$corpus, config$k, config$sampler)
  out <- file.path(work, paste0(tag, ".rds"))
  time_file <- file.path(work, paste0(tag, ".time"))
  cmd <- sprintf(paste(
    "QM_SPARSE_BENCH_WORKER=1 /usr/bin/time -v -o %s Rscript bench/training/sparse.R",
    "--worker='%s' --lib=%s",
    "--work=%s --out=%s > %s 2>&1"), time_file, config_text(config), lib, work,
    out, file.path(work, paste0(tag, ".log")))
  system(cmd, wait = FALSE)
  list(tag = tag, out = out, time_file = time_file, start = Sys.time())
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
# A worker never launches chains of its own.
if (nzchar(Sys.getenv("QM_SPARSE_BENCH_WORKER"))) {
  stop("a worker of bench/training/sparse.R was started without --worker")
}

if ("--scale" %in% args) {
  # One sparse chain on the native routine (the sampler alone: no model is
  # built), timed per sweep; run under /usr/bin/time -v for its peak.
  library(quillmere, lib.loc = lib)
  source(file.path("bench", "common", "native.R"))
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
    t <- system.time(st <- bench_train(
      x$words, x$offsets, x$times, w, k, x$v, 1 / k, 0.01, 1L, st$z,
      st$psi, sweep_offset = s - 1L, sweep_total = sweeps,
      sampler = "sparse"))[["elapsed"]]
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
scale <- as.numeric(arg_value("budget-scale", "1"))

# --ks=500,1000: only these numbers of topics.
ks <- as.integer(strsplit(arg_value("ks", "50,100,500,1000"), ",")[[1]])
configs <- list()
for (name in corpora) {
  for (k in ks) {
    for (sampler in c("dense", "sparse")) {
      configs[[length(configs) + 1]] <- list(
        corpus = name, k = k, sampler = sampler,
        first = if (name == "sotu") 10L else 3L,
        budget = scale * budget_of(name, k))
    }
  }
}
# The longest first, so that the jobs end together.
configs <- configs[order(-vapply(configs, `[[`, 0, "budget"))]

run_start <- Sys.time()
minutes <- function(t) as.numeric(difftime(t, run_start, units = "mins"))
running <- list()
done <- list()
schedule <- list()
# --table: nothing is run; the tables of the results in `work`.
queue <- if ("--table" %in% args) list() else configs
for (s in configs) {
  tag <- sprintf("%s-k%d-%s", s$corpus, s$k, s$sampler)
  out <- file.path(work, paste0(tag, ".rds"))
  if (!file.exists(out) || !"--table" %in% args) next
  res <- readRDS(out)
  res$peak_mb <- peak_mb(file.path(work, paste0(tag, ".time")))
  done[[tag]] <- res
}
while (length(queue) || length(running)) {
  while (length(queue) && length(running) < jobs) {
    s <- queue[[1]]
    queue <- queue[-1]
    running[[length(running) + 1]] <- launch(s)
  }
  Sys.sleep(2)
  finished <- vapply(running, function(r) file.exists(r$time_file) &&
                       length(grep("Exit status", readLines(r$time_file))) > 0,
                     TRUE)
  for (r in running[finished]) {
    schedule[[r$tag]] <- data.frame(chain = r$tag, from = minutes(r$start),
                                    to = minutes(Sys.time()))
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
if (length(schedule)) {
  saveRDS(schedule, file.path(work, "schedule.rds"))
} else if (file.exists(file.path(work, "schedule.rds"))) {
  schedule <- readRDS(file.path(work, "schedule.rds"))
}
saveRDS(done, file.path(work, "results.rds"))

# ---- tables ----------------------------------------------------------------

trace <- do.call(rbind, lapply(done, `[[`, "trace"))
cat("\n## Every evaluation\n\n")
print(trace, row.names = FALSE, digits = 5)
if (length(schedule)) {
  cat("\n## What ran beside what (minutes from the start)\n\n")
  sched <- do.call(rbind, schedule)
  sched[c("from", "to")] <- round(sched[c("from", "to")], 1)
  print(sched, row.names = FALSE)
}

# Training seconds at which a trace first reaches the target, linear
# between the evaluations around the crossing.
seconds_to <- function(tr, target) {
  i <- which(tr$perplexity <= target)[1]
  if (is.na(i)) return(NA_real_)
  if (i == 1) return(tr$seconds[1])
  f <- (tr$perplexity[i - 1] - target) /
    (tr$perplexity[i - 1] - tr$perplexity[i])
  tr$seconds[i - 1] + f * (tr$seconds[i] - tr$seconds[i - 1])
}

# Seconds per sweep over the pieces that started in the second half of
# the chain's training time.
late_rate <- function(tr) {
  before <- c(0, tr$seconds[-nrow(tr)])
  late <- which(before >= tr$seconds[nrow(tr)] / 2)
  (tr$seconds[max(late)] - before[min(late)]) /
    (tr$sweeps[max(late)] - tr$sweeps[min(late) - 1])
}

cat("\n## Seconds per sweep, time to a held-out perplexity, peak memory\n\n")
cat(paste("| corpus | k | dense s/sweep (early; late) | sparse s/sweep",
          "(early; late) | speed-up late | target perplexity | dense s to",
          "target | sparse s to target | speed-up to target | peak MB dense |",
          "peak MB sparse | sweeps dense; sparse |\n"))
cat("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (name in corpora) {
  for (k in c(50L, 100L, 500L, 1000L)) {
    d <- done[[sprintf("%s-k%d-dense", name, k)]]
    s <- done[[sprintf("%s-k%d-sparse", name, k)]]
    if (is.null(d) || is.null(s)) next
    dt <- d$trace
    st <- s$trace
    target <- 1.02 * max(min(dt$perplexity), min(st$perplexity))
    d_time <- seconds_to(dt, target)
    s_time <- seconds_to(st, target)
    d_late <- late_rate(dt)
    s_late <- late_rate(st)
    cat(sprintf(paste0("| %s | %d | %.3f; %.3f | %.3f; %.3f | %.1fx | %.0f |",
                       " %.0f | %.0f | %.1fx | %.0f | %.0f | %d; %d |\n"),
                name, k, dt$per_sweep[1], d_late, st$per_sweep[1], s_late,
                d_late / s_late, target, d_time, s_time, d_time / s_time,
                d$peak_mb, s$peak_mb, max(dt$sweeps), max(st$sweeps)))
  }
}
cat("\nMean topics per word list at the sparse chains' ends (by tokens):\n")
for (tag in grep("sparse$", names(done), value = TRUE)) {
  cat(sprintf("  %s: %.1f\n", tag, done[[tag]]$lists))
}
