# Peak memory of a large fit, and how fast an impossible fit is refused.
#
#   Rscript bench/memory/memory.R [--lib=PATH] [--tokens=1e7] [--k=100]
#                          [--modes=baseline,fit,fit-tight,fit-pieces,stages,
#                                   sweeps,refuse]
#
# With --lib, measures the quillmere installed there (for a before/after
# comparison); otherwise installs this checkout into a temporary library.
# Each measurement runs in its own child R process under /usr/bin/time -v
# (one core each, one after the other):
#
# - "baseline": R, the package and the corpus loaded, nothing else.
# - "fit": qm_fit() on a synthetic corpus (default 10 million tokens in
#   50,000 documents over 20,000 terms, k = 100, 2 sweeps: memory does not
#   depend on the number of sweeps). R heap: gc(reset = TRUE) just before
#   the call, gc()'s "max used" after it, minus the heap the corpus itself
#   holds; plus the child's maximum resident size (compare with the
#   baseline's).
# - "fit-tight": the same with R_GC_MEM_GROW=0 (the heap grown as little as
#   R allows), so that garbage awaiting collection counts less.
# - "fit-pieces": qm_fit() with its chain run in two pieces of 2 sweeps
#   (as n_iter = "auto" runs it, in pieces of 50), a checkpoint after each.
# - "stages": qm_fit()'s steps one at a time (corpus conversion, token
#   layout, sweeps, building the model; then sweeps and model together),
#   each step's peak above the heap at its start.
# - "sweeps": the native sampler alone on the same tokens, inputs laid out
#   beforehand: what the sweeps themselves need (the tokens, the topic of
#   every token and the count tables).
# - "refuse": qm_fit(sotu_dtm, sotu_docs$year, k = 1e5), which cannot fit
#   this machine: seconds until it is refused (killed after 30 s).
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}

child <- function() {
  mode <- Sys.getenv("QM_BENCH_MODE")
  n_tokens <- as.numeric(Sys.getenv("QM_BENCH_TOKENS"))
  k <- as.integer(Sys.getenv("QM_BENCH_K"))
  suppressPackageStartupMessages(library(quillmere))
  # The sampler alone runs through the training entry (qm_train_cpp in
  # builds before it; bench/common/native.R).
  source(file.path("bench", "common", "native.R"))
  ns <- asNamespace("quillmere")
  # doc_time_weights() was token_time_weights() before.
  weights_of <- if (exists("doc_time_weights", ns, inherits = FALSE)) {
    ns$doc_time_weights
  } else {
    ns$token_time_weights
  }
  say <- function(key, value) cat(sprintf("%s\t%s\n", key, value))
  heap_mb <- function(g) sum(g[, 2])
  peak_mb <- function(g) sum(g[, 6])
  if (mode == "refuse") {
    data(sotu_dtm, sotu_docs, package = "quillmere")
    t0 <- proc.time()[["elapsed"]]
    err <- tryCatch(qm_fit(sotu_dtm, sotu_docs$year, k = 1e5,
                           verbose = FALSE),
                    error = conditionMessage)
    say("refused_after_s", sprintf("%.2f", proc.time()[["elapsed"]] - t0))
    say("message", if (is.character(err)) err else "(fitted)")
    return(invisible())
  }
  counts <- readRDS(Sys.getenv("QM_BENCH_CORPUS"))
  years <- 1900 + (seq_len(nrow(counts)) %% 100)
  say("tokens", sum(counts))
  say("documents", nrow(counts))
  say("terms", ncol(counts))
  say("k", k)
  if (mode == "baseline") {
    invisible(gc())
  } else if (mode == "fit") {
    base <- heap_mb(gc(reset = TRUE))
    fit <- qm_fit(counts, years, k = k, n_iter = 2, verbose = FALSE)
    g <- gc()
    say("corpus_heap_mb", sprintf("%.0f", base))
    say("fit_peak_mb", sprintf("%.0f", peak_mb(g) - base))
    say("model_mb", sprintf("%.0f", utils::object.size(fit) / 2^20))
    tables <- utils::object.size(fit$ndk) + utils::object.size(fit$nkw)
    say("ndk_nkw_mb", sprintf("%.0f", tables / 2^20))
  } else if (mode == "fit-pieces") {
    # The chain in two pieces (as n_iter = "auto" runs it, 50 sweeps at a
    # time), here with a checkpoint after each.
    base <- heap_mb(gc(reset = TRUE))
    fit <- qm_fit(counts, years, k = k, n_iter = 4, verbose = FALSE,
                  checkpoint = tempfile(fileext = ".rds"), checkpoint_every = 2)
    g <- gc()
    say("corpus_heap_mb", sprintf("%.0f", base))
    say("fit_peak_mb", sprintf("%.0f", peak_mb(g) - base))
    say("model_mb", sprintf("%.0f", utils::object.size(fit) / 2^20))
  } else if (mode == "stages") {
    # qm_fit()'s steps one by one, what qm_fit() holds at each step kept
    # alive: peak of each step above the heap at its start.
    step <- function(label, expr) {
      base <- heap_mb(gc(reset = TRUE))
      value <- expr
      say(paste0("stage_", label, "_mb"),
          sprintf("%.0f", peak_mb(gc()) - base))
      value
    }
    # The value of `name` in the caller, its binding removed, so that the
    # function it is handed to holds it alone (as qm_fit() hands the chain
    # from run_chain() to chain_model()).
    pop <- function(name) {
      value <- get(name, envir = parent.frame())
      rm(list = name, envir = parent.frame())
      value
    }
    # As qm_fit() converts and lays out the corpus (before the token layout
    # could read columns in place, the canonical matrix was copied).
    in_place <- "columns" %in% names(formals(ns$as_counts))
    converted <- step("as_counts", if (in_place) {
      ns$as_counts(counts, "x", columns = TRUE)
    } else {
      ns$as_counts(counts, "x")
    })
    cc <- converted$counts
    columns <- if (in_place) converted$columns else seq_len(ncol(cc))
    tokens <- step("expand_tokens", if (in_place) {
      ns$expand_tokens(cc, columns)
    } else {
      ns$expand_tokens(cc)
    })
    vocab <- colnames(cc)[columns]
    documents <- ns$document_names(cc)
    rm(converted, cc)
    scale <- ns$new_time_scale(years)
    unit <- ns$time_to_unit(scale, years)
    weights <- weights_of(10, tokens$lengths)
    plan <- ns$chain_plan(2L, 0L, 10L, NULL, 100L)
    # The chain as qm_fit() builds it (new_qm_chain() from its four parts;
    # new_chain() in builds before them).
    new_chain <- if (exists("new_qm_chain", ns, inherits = FALSE)) {
      function() {
        ns$new_qm_chain(
          data = ns$new_chain_data(tokens$words, tokens$offsets, unit,
                                   weights, k, length(vocab), 1 / k, 0.01),
          setup = ns$new_chain_setup(vocab, documents, tokens$lengths, years,
                                     scale, 1 / k, 0.01, 10,
                                     quote(qm_fit())),
          plan = plan, state = ns$new_chain_state())
      }
    } else {
      function() {
        ns$new_chain(tokens, unit, weights, k, vocab, 1 / k, 0.01, plan,
                     setup = list(vocab = vocab, documents = documents,
                                  doc_lengths = tokens$lengths, time = years,
                                  scale = scale, alpha = 1 / k, beta = 0.01,
                                  time_weight = 10, call = quote(qm_fit())))
      }
    }
    chain <- step("sweeps", ns$run_chain(new_chain(), FALSE))
    model <- step("model", ns$chain_model(pop("chain")))
    rm(model)
    model <- step("sweeps_and_model",
                  ns$chain_model(ns$run_chain(new_chain(), FALSE)))
  } else {
    # The corpus stays (the user holds it); its laid-out tokens are what
    # the sampler reads.
    base <- heap_mb(gc(reset = TRUE))
    tokens <- ns$expand_tokens(ns$as_counts(counts)$counts)
    scale <- ns$new_time_scale(years)
    unit <- ns$time_to_unit(scale, years)
    weights <- weights_of(10, tokens$lengths)
    invisible(gc(reset = TRUE))
    out <- bench_train(tokens$words, tokens$offsets, unit, weights, k,
                       ncol(counts), 1 / k, 0.01, 2L, trace_every = 10L)
    g <- gc()
    say("sweep_need_mb", sprintf("%.0f", peak_mb(g) - base))
    say("native_result_mb", sprintf("%.0f", utils::object.size(out) / 2^20))
  }
}

# Synthetic corpus, made once and read by every child: documents of equal
# length over Zipf-distributed terms.
make_corpus <- function(n_tokens) {
  file <- file.path(tempdir(), sprintf("qm-memory-corpus-%.0f.rds", n_tokens))
  if (file.exists(file)) return(file)
  set.seed(1)
  n_docs <- 50000L
  n_terms <- 20000L
  doc_len <- as.integer(round(n_tokens / n_docs))
  words <- sample.int(n_terms, n_docs * doc_len, replace = TRUE,
                      prob = 1 / seq_len(n_terms))
  counts <- Matrix::sparseMatrix(
    i = rep(seq_len(n_docs), each = doc_len), j = words, x = 1,
    dims = c(n_docs, n_terms),
    dimnames = list(paste0("d", seq_len(n_docs)),
                    paste0("w", seq_len(n_terms))))
  saveRDS(counts[, Matrix::colSums(counts) > 0], file)
  file
}

if (nzchar(Sys.getenv("QM_BENCH_MODE"))) {
  child()
} else {
  lib <- opt("lib", "")
  if (!nzchar(lib)) {
    source(file.path("tools", "deps.R"))
    lib <- install_checkout(".")
  }
  corpus_file <- make_corpus(as.numeric(opt("tokens", "1e7")))
  script <- normalizePath(sub("^--file=", "",
                              grep("^--file=", commandArgs(), value = TRUE)))
  rscript <- file.path(R.home("bin"), "Rscript")
  modes <- strsplit(opt("modes",
                        paste0("baseline,fit,fit-tight,fit-pieces,stages,",
                               "sweeps,refuse")),
                    ",")[[1]]
  for (mode in modes) {
    log <- tempfile()
    # fit-tight: the same fit with the heap grown as little as R allows,
    # so that garbage awaiting collection inflates the peak less.
    env <- c(paste0("R_LIBS=", lib),
             paste0("QM_BENCH_MODE=", sub("-tight$", "", mode)),
             if (grepl("-tight$", mode)) "R_GC_MEM_GROW=0",
             paste0("QM_BENCH_TOKENS=", opt("tokens", "1e7")),
             paste0("QM_BENCH_K=", opt("k", "100")),
             paste0("QM_BENCH_CORPUS=", corpus_file),
             "OMP_NUM_THREADS=1")
    out <- suppressWarnings(system2(
      "timeout", c(if (mode == "refuse") "30" else "1800", "/usr/bin/time",
                   "-v", rscript, shQuote(script)),
      stdout = TRUE, stderr = log, env = env))
    rss <- grep("Maximum resident set size", readLines(log), value = TRUE)
    cat(sprintf("== %s\n", mode))
    if (length(out)) cat(out, sep = "\n")
    if (mode == "refuse" && !any(grepl("^refused_after_s", out))) {
      cat("refused_after_s\tnot refused within 30 s (killed)\n")
    }
    if (length(rss)) {
      cat(sprintf("max_rss_mb\t%.0f\n",
                  as.numeric(sub(".*: ", "", rss)) / 1024))
    }
  }
}
