# Memory a fit needs, checked before any sweep so that an impossible k is
# refused at once instead of after hours of sampling.

# Bytes a fit adds to the session once the corpus is laid out, the larger
# of two moments. Building the model: the topic of every token (4 N), the
# two integer count tables (4 K D and 4 K V, named in place) and phi and
# theta as doubles (8 K V and 8 K D). A chain run in pieces (n_iter =
# "auto", checkpoints): the last piece's topics beside the next piece's
# topics and tables (8 N + 4 K (D + V)). Per-document vectors add a few
# dozen bytes each. The running mean of the topic-word counts (8 K V, as
# doubles) is kept by the model, and while a piece runs the state's mean
# and the routine's copy of it are both held. Measured peaks are in
# bench/CLAIMS.md, MEM-01 and MEM-02.
fit_memory_bytes <- function(k, n_docs, n_terms, n_tokens) {
  k <- as.double(k)
  n <- as.double(n_tokens)
  tables <- 4 * k * (as.double(n_docs) + n_terms)
  mean <- 8 * k * as.double(n_terms)
  max(4 * n + 3 * tables + mean, 8 * n + tables + 2 * mean) +
    64 * as.double(n_docs)
}

# Bytes the fit may use: options(quillmere.max_memory) when set, else the
# memory this machine has available now (Linux: MemAvailable in
# /proc/meminfo, lowered to a cgroup's limit when one applies; elsewhere
# the ps package's reading when it is installed), else Inf: without a
# reading nothing is refused.
memory_limit <- function() {
  opt <- getOption("quillmere.max_memory")
  if (!is.null(opt)) {
    if (!is.numeric(opt) || length(opt) != 1 || is.na(opt) || opt <= 0) {
      qm_abort(sprintf(paste0("options(quillmere.max_memory) must be a ",
                              "positive number of bytes (Inf for no limit), ",
                              "not %s."), describe_value(opt)))
    }
    return(list(bytes = as.double(opt), source = "quillmere.max_memory"))
  }
  bytes <- min(meminfo_available(), cgroup_available())
  if (!is.finite(bytes) && has_package("ps")) {
    bytes <- tryCatch(as.double(ps::ps_system_memory()$avail),
                      error = function(e) Inf)
  }
  # A process limit (ulimit -v) binds however much the machine has free.
  process <- address_space_available()
  if (process < bytes) {
    return(list(bytes = process, source = "address space"))
  }
  list(bytes = bytes, source = "available")
}

# What this process may still map under its address-space limit (ulimit
# -v; "Max address space" in /proc/self/limits, soft limit), less what it
# has mapped already (VmSize in /proc/self/status); Inf without a limit or
# a reading.
address_space_available <- function(limits = "/proc/self/limits",
                                    status = "/proc/self/status") {
  read <- function(f) {
    tryCatch(suppressWarnings(readLines(f)), error = function(e) character())
  }
  hit <- grep("^Max address space", read(limits), value = TRUE)
  if (length(hit) != 1) return(Inf)
  fields <- strsplit(trimws(sub("^Max address space", "", hit)), "[[:space:]]+")
  soft <- fields[[1]][1]
  limit <- suppressWarnings(as.double(soft))
  if (is.na(limit)) return(Inf)
  vm <- grep("^VmSize:", read(status), value = TRUE)
  used <- if (length(vm) == 1) {
    suppressWarnings(as.double(gsub("[^0-9]", "", vm))) * 1024
  } else {
    NA_real_
  }
  if (is.na(used)) used <- 0
  max(0, limit - used)
}

meminfo_available <- function(path = "/proc/meminfo") {
  lines <- tryCatch(suppressWarnings(readLines(path)),
                    error = function(e) character())
  hit <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(hit) != 1) return(Inf)
  kb <- suppressWarnings(as.double(gsub("[^0-9]", "", hit)))
  if (is.na(kb)) Inf else kb * 1024
}

# cgroup v2: what the container may still take.
cgroup_available <- function(dir = "/sys/fs/cgroup") {
  read1 <- function(f) {
    x <- tryCatch(suppressWarnings(readLines(file.path(dir, f), n = 1)),
                  error = function(e) character())
    if (length(x) != 1) NA_real_ else suppressWarnings(as.double(x))
  }
  max <- read1("memory.max")
  used <- read1("memory.current")
  if (is.na(max) || is.na(used)) Inf else max(0, max - used)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1, min(length(units), floor(log(max(bytes, 1), 1000)) + 1))
  if (i == 1) return(sprintf("%.0f bytes", bytes))
  sprintf("%.1f %s", bytes / 1000^(i - 1), units[i])
}

# Bytes the priors add inside the training entry, on either sampler and
# under any prior: the learner's histograms of the counts (K x 1025
# doubles), the trace's log-likelihood table by count (K x up to 1024
# doubles) and the prior columns the model reads (K x (C + 1) doubles for C
# boost columns, beside the boosts' own copy); `prior` is a prior object or
# chain data's native form (NULL: the symmetric prior, no boosts).
# Covariates add each document's alpha_dk, formed documents x topics and
# handed over transposed: two K x D tables.
prior_memory_bytes <- function(prior, k, longest) {
  columns <- if (is.null(prior$boost)) 0 else ncol(prior$boost)
  n_docs <- if (!is.null(prior$covariates)) {
    length(prior$covariates$rows)
  } else if (!is.null(prior$doc_alpha)) ncol(prior$doc_alpha) else 0
  8 * as.double(k) * (1025 + min(as.double(longest) + 1, 1024) +
                        2 * columns + 1 + 2 * as.double(n_docs))
}

# What a chain's routine adds beside the fit's tables: the sampler's
# structures and the priors' tables.
# `freq`: each term's tokens (term_tokens()).
routine_memory_bytes <- function(sampler, k, freq, prior, longest) {
  sampler_memory_bytes(sampler, k, freq) +
    prior_memory_bytes(prior, k, longest)
}

# Each term's tokens, from the tokens' terms (0-based).
term_tokens <- function(words, n_terms) tabulate(words + 1L, nbins = n_terms)

# Bytes the dating calibration at the end of a fit adds beside the model:
# the chains run without each fold (their counts, running means and phi,
# K x V each), the folds' topics kept for the scoring, the fold-ins, and
# the shares over time on the calibration's grid. Measured peaks on the
# bundled corpus (bench/memory/calibration-peak.out) gave about 68 bytes
# per topic and term.
calibration_memory_bytes <- function(k, n_docs, n_terms) {
  k <- as.double(k)
  68 * k * as.double(n_terms) + 12 * k * as.double(n_docs) +
    8 * 256 * 4 * (k + as.double(n_terms))
}

# `extra`: what the routine adds (routine_memory_bytes()). The dating
# calibration that ends the fit is counted too: a fit that samples for
# hours and then cannot calibrate is what the check is for.
check_fit_memory <- function(k, n_docs, n_terms, n_tokens, extra = 0) {
  need <- fit_memory_bytes(k, n_docs, n_terms, n_tokens) + extra +
    calibration_memory_bytes(k, n_docs, n_terms)
  limit <- memory_limit()
  if (need <= limit$bytes) return(invisible(need))
  where <- if (limit$source == "available") {
    sprintf("the %s this machine has available", format_bytes(limit$bytes))
  } else if (limit$source == "address space") {
    sprintf(paste0("the %s this R process may still take under its ",
                   "address-space limit (ulimit -v)"),
            format_bytes(limit$bytes))
  } else {
    sprintf("the %s allowed by options(quillmere.max_memory)",
            format_bytes(limit$bytes))
  }
  qm_abort(sprintf(paste0(
    "`k` = %s topics would need about %s for this corpus (%s documents, ",
    "%s terms, %s tokens), more than %s. Choose a smaller `k`, or set ",
    "options(quillmere.max_memory = <bytes>) to allow more (Inf for no ",
    "limit)."), format(k, scientific = FALSE), format_bytes(need),
    format(n_docs, big.mark = ","), format(n_terms, big.mark = ","),
    format(n_tokens, big.mark = ",", scientific = FALSE), where))
}
