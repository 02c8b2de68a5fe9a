# Independent pieces of work (the cells of a search, the chains of a fit)
# run through the future framework, so that future::plan() decides where.

# Runs `fun(item, <args>)` for every item and returns the results in the
# items' order. The costliest items are launched first, so that no worker
# is left with a long one while the others wait; small items are sent in
# chunks, so that each future carries enough work to be worth its dispatch.
# An item that fails gives its error condition in its place and the
# others' results are kept. Items whose worker is lost (the process killed,
# not the item's own error) are run once more: every item draws from its
# own seed, so the second run gives what the first would have. An
# interrupt ends the run: items not finished give an error of class
# "quillmere_interrupted" in their place, the finished ones are kept.
# `loading`: what start_loading() gave, when the caller started the workers
# loading the package earlier, to overlap its own preparations.
run_cells <- function(items, fun, cost, args, loading = NULL) {
  n <- length(items)
  if (n == 0) return(list())
  workers <- future::nbrOfWorkers()
  chunks <- cell_chunks(cost, workers)
  if (is.null(loading)) loading <- start_loading(min(workers, length(chunks)))
  finish_loading(loading)
  launch <- function(idx) {
    future::future(quote(run(items, fun, args)), substitute = FALSE,
                   globals = list(run = run_chunk, items = items[idx], fun = fun,
                                  args = args),
                   packages = "quillmere", seed = FALSE)
  }
  results <- vector("list", n)
  interrupted <- FALSE
  futures <- vector("list", length(chunks))
  collect <- function(j) {
    value <- chunk_value(futures[[j]], length(chunks[[j]]))
    if (lost_worker(value)) {
      value <- chunk_value(launch(chunks[[j]]), length(chunks[[j]]))
    }
    results[chunks[[j]]] <<- value
    if (any(vapply(value, inherits, TRUE, "quillmere_interrupted"))) {
      interrupted <<- TRUE
    }
  }
  done <- logical(length(chunks))
  # Under a sequential plan a future runs as it is made: its value is
  # looked at at once, so that an interrupt stops the chunks after it.
  tryCatch({
    for (j in seq_along(chunks)) {
      futures[[j]] <- launch(chunks[[j]])
      if (isTRUE(future::resolved(futures[[j]]))) {
        collect(j)
        done[j] <- TRUE
        if (interrupted) break
      }
    }
    for (j in which(!done & !vapply(futures, is.null, TRUE))) {
      if (interrupted) break
      collect(j)
      done[j] <- TRUE
    }
  }, interrupt = function(e) interrupted <<- TRUE)
  if (interrupted) {
    for (j in which(!done)) {
      if (!is.null(futures[[j]])) {
        tryCatch(future::cancel(futures[[j]]), error = function(e) NULL)
      }
      results[chunks[[j]]] <- list(interrupted_condition())
    }
  }
  results
}

# A chunk's results, or its error condition in every item's place. future
# reports a worker process that died as "interrupted" too; only a future
# run in this process was interrupted by the user.
chunk_value <- function(f, n) {
  value <- tryCatch(future::value(f), error = identity)
  if (inherits(value, "error")) {
    if (inherits(value, "FutureInterruptError") &&
        inherits(f, "SequentialFuture")) {
      value <- interrupted_condition()
    }
    value <- rep(list(value), n)
  }
  value
}

# Whether a chunk failed because its worker was lost rather than by an
# item's own error or an interrupt.
lost_worker <- function(value) {
  any(vapply(value, inherits, TRUE, "FutureError"))
}

interrupted_condition <- function() {
  errorCondition("interrupted", class = c("quillmere_interrupted"))
}

# The package loaded on every worker at once. Launching a future that needs
# a package waits until its worker has loaded it, so without this the
# workers would load quillmere one after the other, seconds each, before
# the last of them gets its work.
start_loading <- function(n = future::nbrOfWorkers()) {
  if (!is.finite(n) || n < 2) return(list())
  lapply(seq_len(n), function(i) {
    future::future(quote(requireNamespace("quillmere", quietly = TRUE)),
                   substitute = FALSE, globals = FALSE, seed = FALSE)
  })
}

finish_loading <- function(loading) {
  invisible(lapply(loading, function(f) tryCatch(future::value(f),
                                                 error = identity)))
}

# Defined here, not inside run_cells(), so that a future carries only its
# own items and not the caller's frame.
# An interrupt stops the chunk: its remaining items are not run.
run_chunk <- function(items, fun, args) {
  out <- vector("list", length(items))
  stopped <- FALSE
  for (i in seq_along(items)) {
    out[i] <- list(if (stopped) interrupted_condition() else
      tryCatch(do.call(fun, c(list(items[[i]]), args)), error = identity,
               interrupt = function(e) interrupted_condition()))
    stopped <- stopped || inherits(out[[i]], "quillmere_interrupted")
  }
  out
}

# Item numbers grouped into chunks, in launch order: by decreasing cost
# (ties in item order); an item of at least a quarter of a worker's fair
# share of the work goes alone, smaller ones are grouped up to that size.
cell_chunks <- function(cost, workers) {
  if (!is.finite(workers) || workers < 1) workers <- 1
  launch <- order(-cost, seq_along(cost))
  target <- sum(cost) / (4 * workers)
  chunks <- list()
  current <- integer()
  load <- 0
  for (i in launch) {
    current <- c(current, i)
    load <- load + cost[i]
    if (load >= target) {
      chunks[[length(chunks) + 1L]] <- current
      current <- integer()
      load <- 0
    }
  }
  if (length(current) > 0) chunks[[length(chunks) + 1L]] <- current
  chunks
}

# A fit run under with_dry_run() makes every check and stops before its
# first draw, so that a grid of fits can be refused before any of them runs.
run_state <- new.env(parent = emptyenv())
run_state$dry <- FALSE

with_dry_run <- function(code) {
  old <- run_state$dry
  run_state$dry <- TRUE
  on.exit(run_state$dry <- old)
  code
}

dry_run <- function() isTRUE(run_state$dry)
