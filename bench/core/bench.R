# Times quillmere's training (on both sweep paths) and fold-in against the
# collapsed Gibbs samplers of lda and topicmodels on the same corpora, topic
# counts and sweep counts, measures the machine's floor for the sampler's
# inner loop and the cost of the log-likelihood trace. Run from the package
# root:
#   Rscript bench/core/bench.R            # full run (about 20 minutes)
#   Rscript bench/core/bench.R --quick    # one repetition, fewer sweeps
# Every configuration runs in a child R process of its own, so that its peak
# resident memory can be read from /proc ("peak MB": the whole process, R
# and the packages it loaded included; "fit MB": what the fit added to the
# resident size it started from); seconds per sweep are the
# difference between a run of 1 + S sweeps and a run of 1 sweep, divided by
# S, so setup and result conversion are not counted. Figures are medians over
# the repetitions. A figure whose longer run did not take longer than its
# one-sweep run (possible in a quick run on a busy machine) is printed as
# "unreliable" rather than as a negative time.
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 1L else 3L
sweeps <- if (quick) 5L else 10L
ks <- c(20L, 50L, 100L)
alpha <- 0.1
beta <- 0.01

source(file.path("tools", "deps.R"))
repos <- getOption("repos")
if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
  options(repos = c(CRAN = "https://cloud.r-project.org"))
}
install_missing(c(package_deps("."), "callr", "slam"))
if (!requireNamespace("topicmodels", quietly = TRUE)) {
  # topicmodels links to the GNU Scientific Library.
  if (nzchar(Sys.which("apt-get")) &&
      !file.exists("/usr/include/gsl/gsl_rng.h")) {
    system("apt-get update -qq && apt-get install -y -qq libgsl-dev")
  }
  install_missing("topicmodels")
}
if (!requireNamespace("lda", quietly = TRUE)) {
  # lda's current release needs R >= 4.3; 1.4.2 builds on older R.
  if (getRversion() < "4.3.0") {
    utils::install.packages(
      paste0(getOption("repos")[["CRAN"]],
             "/src/contrib/Archive/lda/lda_1.4.2.tar.gz"),
      repos = NULL, type = "source", quiet = TRUE)
  } else {
    install_missing("lda")
  }
}
lib <- install_checkout(".")
source(file.path("bench", "common", "synthetic.R"))

# ---- corpora -------------------------------------------------------------

# A corpus is its tokens in document order: 0-based word indices, offsets,
# time stamps in (0, 1) and the vocabulary size.
from_counts <- function(dtm, years) {
  dtm <- methods::as(dtm, "TsparseMatrix")
  ord <- order(dtm@i, dtm@j)
  doc <- dtm@i[ord]
  words <- rep(dtm@j[ord], dtm@x[ord])
  len <- tabulate(rep(doc, dtm@x[ord]) + 1L, nbins = nrow(dtm))
  span <- range(years)
  list(words = as.integer(words), offsets = as.integer(c(0, cumsum(len))),
       times = 0.02 + 0.96 * (years - span[1]) / diff(span),
       v = ncol(dtm))
}

sotu <- function() {
  if (!requireNamespace("Matrix", quietly = TRUE)) return(NULL)
  env <- new.env()
  ok <- tryCatch({
    utils::data("sotu_dtm", "sotu_docs", package = "quillmere", envir = env,
                lib.loc = lib)
    TRUE
  }, warning = function(w) FALSE, error = function(e) FALSE)
  if (!ok || !exists("sotu_dtm", env)) return(NULL)
  from_counts(env$sotu_dtm, env$sotu_docs$year)
}

# ---- one configuration in a child process --------------------------------

child <- function(method, corpus_file, k, sweeps, alpha, beta, lib) {
  .libPaths(c(lib, .libPaths()))
  # The portable path is forced for this process only.
  if (method == "quillmere portable") Sys.setenv(QUILLMERE_PORTABLE = "1")
  loadNamespace("quillmere")
  x <- readRDS(corpus_file)
  n_docs <- length(x$times)
  weights <- rep(1, n_docs)
  doc_of <- rep(seq_len(n_docs), diff(x$offsets))

  gibbs <- function(n) {
    .Call("_quillmere_qm_gibbs_cpp", x$words, x$offsets, x$times, weights,
          k, x$v, alpha, beta, as.integer(n), FALSE, PACKAGE = "quillmere")
  }
  run <- switch(method,
    quillmere = gibbs,
    "quillmere portable" = gibbs,
    "quillmere fold-in" = {
      set.seed(1)
      phi <- matrix(stats::rgamma(k * x$v, 0.1) + 1e-12, k, x$v)
      phi <- phi / rowSums(phi)
      psi <- cbind(stats::runif(k, 1, 8), stats::runif(k, 1, 8))
      function(n) {
        .Call("_quillmere_qm_foldin_cpp", x$words, x$offsets, x$times,
              weights, phi, psi, alpha, as.integer(n), PACKAGE = "quillmere")
      }
    },
    lda = {
      docs <- lapply(split(x$words, factor(doc_of, seq_len(n_docs))),
                     function(w) {
                       tab <- tabulate(w + 1L, x$v)
                       j <- which(tab > 0L)
                       rbind(as.integer(j - 1L), as.integer(tab[j]))
                     })
      vocab <- paste0("w", seq_len(x$v))
      function(n) {
        lda::lda.collapsed.gibbs.sampler(docs, k, vocab, n, alpha, beta)
      }
    },
    topicmodels = {
      key <- doc_of * (x$v + 1) + x$words
      u <- sort(unique(key))
      cnt <- tabulate(match(key, u), length(u))
      dtm <- slam::simple_triplet_matrix(
        i = as.integer(u %/% (x$v + 1)), j = as.integer(u %% (x$v + 1)) + 1L,
        v = cnt, nrow = n_docs, ncol = x$v,
        dimnames = list(NULL, paste0("w", seq_len(x$v))))
      class(dtm) <- c("DocumentTermMatrix", class(dtm))
      attr(dtm, "weighting") <- c("term frequency", "tf")
      function(n) {
        topicmodels::LDA(dtm, k, method = "Gibbs",
                         control = list(alpha = alpha, delta = beta,
                                        iter = n, burnin = 0L, thin = n,
                                        seed = 1L))
      }
    })

  elapsed <- function(n) {
    gc()
    set.seed(7)
    unname(system.time(run(n))["elapsed"])
  }
  status_mb <- function(field) {
    status <- readLines("/proc/self/status")
    line <- grep(paste0("^", field), status, value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  # Writing 5 to clear_refs resets the high-water mark to the current
  # resident size, so the fit's own peak can be told from the setup's.
  gc()
  reset <- tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  before <- status_mb("VmRSS")
  t1 <- elapsed(1L)
  tn <- elapsed(1L + sweeps)
  peak <- status_mb("VmHWM")
  path <- if (grepl("^quillmere", method)) {
    .Call("_quillmere_qm_native_path_cpp", PACKAGE = "quillmere")
  } else ""
  c(per_sweep = if (tn > t1) (tn - t1) / sweeps else NA, peak_mb = peak,
    fit_mb = if (reset) peak - before else NA, path = path)
}

# The trace's cost: the same chain with a trace row after every sweep and
# with none; the difference per sweep is one evaluation of the joint
# log-likelihood, and a trace every 10 sweeps costs a tenth of it per sweep.
trace_child <- function(corpus_file, k, sweeps, alpha, beta, lib) {
  .libPaths(c(lib, .libPaths()))
  loadNamespace("quillmere")
  # The training entry (qm_train_cpp in the build that made the recorded
  # figures; bench/common/native.R).
  source(file.path("bench", "common", "native.R"))
  x <- readRDS(corpus_file)
  weights <- rep(1, length(x$times))
  train <- function(every) {
    gc()
    set.seed(7)
    unname(system.time(bench_train(
      x$words, x$offsets, x$times, weights, k, x$v, alpha, beta, sweeps,
      trace_every = every))["elapsed"])
  }
  plain <- train(0L)
  traced <- train(1L)
  c(per_sweep = plain / sweeps, per_row = (traced - plain) / sweeps)
}

# ---- the floor: a dependent chain of K additions per token ---------------

compile_floor()

# ---- run -----------------------------------------------------------------

format_or_unreliable <- function(x, fmt) {
  ifelse(is.na(x), "unreliable", sprintf(fmt, x))
}

corpora <- list(synthetic = synthetic())
sotu_corpus <- sotu()
if (!is.null(sotu_corpus)) corpora <- c(list(sotu = sotu_corpus), corpora)

methods_run <- c("quillmere", "quillmere portable", "quillmere fold-in",
                 "lda", "topicmodels")
rows <- list()
traces <- list()
for (cname in names(corpora)) {
  x <- corpora[[cname]]
  file <- tempfile(fileext = ".rds")
  saveRDS(x, file)
  n_tok <- sum(pmax(diff(x$offsets), 0))
  for (k in ks) {
    # Repetitions take turns between the methods and the floor, so that a
    # change in the machine's speed during the run falls on all of them.
    res <- list()
    floor_s <- numeric(0)
    for (r in seq_len(reps)) {
      floor_s <- c(floor_s, floor_per_sweep(x, k))
      for (m in methods_run) {
        res[[m]] <- cbind(res[[m]], callr::r(child, list(m, file, k, sweeps,
                                                         alpha, beta, lib)))
      }
      if (cname == "sotu" && k == 50L) {
        traces[[length(traces) + 1L]] <- callr::r(
          trace_child, list(file, k, 2L * sweeps, alpha, beta, lib))
      }
    }
    for (m in methods_run) {
      num <- function(field) suppressWarnings(as.numeric(res[[m]][field, ]))
      per_sweep <- num("per_sweep")
      rows[[length(rows) + 1L]] <- data.frame(
        corpus = cname, tokens = n_tok, K = k, method = m,
        # A repetition without a usable difference makes the figure
        # unreliable rather than wrong.
        sec_per_sweep = if (anyNA(per_sweep)) NA else stats::median(per_sweep),
        peak_mb = stats::median(num("peak_mb")),
        fit_mb = stats::median(num("fit_mb")),
        path = paste(unique(res[[m]]["path", ]), collapse = "/"),
        floor_sec = stats::median(floor_s))
      cat(sprintf("%-9s K=%3d %-18s %s s/sweep\n", cname, k, m,
                  format_or_unreliable(rows[[length(rows)]]$sec_per_sweep,
                                       "%.4f")))
    }
  }
}
tab <- do.call(rbind, rows)
tab$ns_tok_topic <- tab$sec_per_sweep / (tab$tokens * tab$K) * 1e9
ours <- ifelse(tab$method == "quillmere fold-in", "quillmere fold-in",
               "quillmere")
ref <- tab$sec_per_sweep[match(paste(tab$corpus, tab$K, ours),
                               paste(tab$corpus, tab$K, tab$method))]
tab$ratio_to_ours <- tab$sec_per_sweep / ref
tab$floor_ns <- tab$floor_sec / (tab$tokens * tab$K) * 1e9
tab$vs_floor <- ifelse(grepl("^quillmere", tab$method),
                       tab$ns_tok_topic / tab$floor_ns, NA)

lscpu <- pipe("lscpu")
cpu <- grep("^Model name", readLines(lscpu), value = TRUE)
close(lscpu)
cat("\n", sub("^Model name:\\s*", "CPU: ", cpu), ", ",
    parallel::detectCores(), " cores; ", R.version.string, "\n", sep = "")
cat(sprintf(paste("%d sweeps timed per run, median of %d runs;",
                  "alpha = %g, beta = %g\n\n"), sweeps, reps, alpha, beta))
out <- data.frame(
  corpus = tab$corpus, tokens = tab$tokens, K = tab$K, method = tab$method,
  path = tab$path,
  `s/sweep` = format_or_unreliable(tab$sec_per_sweep, "%.4f"),
  `ns/token/topic` = format_or_unreliable(tab$ns_tok_topic, "%.2f"),
  `peak MB` = sprintf("%.0f", tab$peak_mb),
  `fit MB` = sprintf("%.0f", tab$fit_mb),
  `ratio to ours` = format_or_unreliable(tab$ratio_to_ours, "%.2f"),
  `floor ns` = sprintf("%.2f", tab$floor_ns),
  `ours / floor` = ifelse(!grepl("^quillmere", tab$method), "",
                          format_or_unreliable(tab$vs_floor, "%.2f")),
  check.names = FALSE)
print(out, row.names = FALSE, right = TRUE)

if (length(traces) > 0L) {
  tr <- do.call(rbind, traces)
  per_row <- stats::median(tr[, "per_row"])
  per_sweep <- stats::median(tr[, "per_sweep"])
  cat(sprintf(paste0("\nTrace (sotu, K = 50, %d sweeps, median of %d): ",
                     "one log-likelihood row %.2f ms, a sweep %.1f ms; ",
                     "trace_every = 10 costs %s of a sweep\n"),
              2L * sweeps, nrow(tr), per_row * 1e3, per_sweep * 1e3,
              if (per_row > 0) sprintf("%.2f %%", 100 * per_row / 10 / per_sweep)
              else "too little to measure"))
}
