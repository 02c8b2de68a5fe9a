# The threads of one chain's sweeps (qm_fit(threads = ), qm_continue()).
# One thread is the sequential chain; more run the dense sweeps on one of
# two schedules (the native training_parallel.h): in steps over (document
# block, term block) cells, or, where the word counts are small beside the
# document counts, each thread on its documents against its own copy of the
# word counts for the sweep. A chain then depends on the seed, the corpus, k and
# the number of threads, nothing else.

# The number of threads asked for, checked; more than the machine's cores
# is cut down to them, with a message.
check_threads <- function(threads) {
  check_count(threads, "threads")
  threads <- as.integer(threads)
  cores <- machine_cores()
  if (threads > cores) {
    message(sprintf(paste0("`threads` = %d is more than the %d cores of ",
                           "this machine; running on %d."),
                    threads, cores, cores))
    threads <- cores
  }
  threads
}

# The machine's cores, as parallel::detectCores() counts them (1 when it
# cannot tell).
machine_cores <- function() {
  n <- suppressWarnings(parallel::detectCores())
  if (length(n) != 1 || is.na(n) || n < 1) 1L else as.integer(n)
}

# The sampler of a chain on `threads` threads: the threaded sweep is the
# dense one, so "auto" takes it and "sparse" is refused.
thread_sampler <- function(sampler, threads) {
  if (threads == 1L) return(sampler)
  if (sampler == "sparse") {
    qm_abort(paste0("`sampler` = \"sparse\" runs on one thread: leave ",
                    "`threads` at 1, or use `sampler` = \"dense\" (or ",
                    "\"auto\") with threads."))
  }
  "dense"
}

# One budget of cores for chains (or search cells) and their threads: the
# tasks that run at once, at most future's workers, times each task's
# threads must fit in the cores they share. Those are this machine's,
# unless options(quillmere.cores = n) says how many the workers have (a
# plan of workers on other machines, where this one's count says nothing).
# Over the budget the fit is refused rather than cut down, since another
# number of threads is another chain.
check_threads_chains <- function(threads, chains, what = "chains") {
  if (threads <= 1L || chains <= 1) return(invisible(threads))
  workers <- if (requireNamespace("future", quietly = TRUE)) {
    as.integer(min(future::nbrOfWorkers(), .Machine$integer.max))
  } else 1L
  at_once <- as.integer(min(workers, chains))
  cores <- budget_cores()
  if (at_once * threads > cores) {
    qm_abort(sprintf(paste0(
      "%d %s at a time (future's workers) on %d threads each need %d ",
      "cores, more than the %d there are: use `threads` = %d or fewer, or ",
      "a plan with fewer workers (future::plan()); for workers on other ",
      "machines set options(quillmere.cores = <their cores>)."),
      at_once, what, threads, at_once * threads, cores,
      max(1L, cores %/% at_once)))
  }
  invisible(threads)
}

# The cores the budget above shares out.
budget_cores <- function() {
  n <- getOption("quillmere.cores")
  if (is.null(n)) return(machine_cores())
  check_count(n, "options(quillmere.cores)")
  as.integer(n)
}

# Bytes the threads add to a fit, at most: each thread's topic totals, time
# factors and scratch (a few vectors of k), the term blocks' token counts
# (8 bytes a term), and the tables of the schedule the native side takes
# (training_parallel.h, choose_schedule()): the threads' copies of the word
# counts where they fit twice the bytes of the chain's count tables and
# tokens, otherwise the cells' kept time factors, within a third of those.
threads_memory_bytes <- function(threads, k, n_terms, n_docs, n_tokens) {
  if (threads <= 1L) return(0)
  k <- as.double(k)
  tables <- 4 * (k * (as.double(n_docs) + n_terms) + 2 * as.double(n_tokens))
  copies <- as.double(threads) * 4 * k * n_terms
  schedule <- if (copies <= 2 * tables) copies else tables / 3
  as.double(threads) * 100 * k + 8 * as.double(n_terms) + schedule
}

# The threads of a chain's data or of a model; one that records none (made
# before threads existed) ran on one.
chain_threads <- function(x) {
  if (is.null(x$threads)) 1L else as.integer(x$threads)
}
