# Independent pieces of work (the cells of a search, the chains of a fit)
# run through the future framework, so that future::plan() decides where.

# Runs `fun(item, <args>)` for every item and returns the results in the
# items' order. The costliest items are launched first, so that no worker
# is left with a long one while the others wait; small items are sent in
# chunks, so that each future carries enough work to be worth its dispatch.
# An item that fails, or whose worker is lost, gives its error condition in
# its place and the others' results are kept.
# `loading`: what start_loading() gave, when the caller started the workers
# loading the package earlier, to overlap its own preparations.
run_cells <- function(items, fun, cost, args, loading = NULL) {
  n <- length(items)
  if (n == 0) return(list())
  workers <- future::nbrOfWorkers()
  chunks <- cell_chunks(cost, workers)
  if (is.null(loading)) loading <- start_loading(min(workers, length(chunks)))
  finish_loading(loading)
  futures <- lapply(chunks, function(idx) {
    future::future(quote(run(items, fun, args)), substitute = FALSE,
                   globals = list(run = run_chunk, items = items[idx], fun = fun,
                                  args = args),
                   packages = "quillmere", seed = FALSE)
  })
  results <- vector("list", n)
  for (j in seq_along(chunks)) {
    value <- tryCatch(future::value(futures[[j]]), error = identity)
    if (inherits(value, "error")) {
      value <- rep(list(value), length(chunks[[j]]))
    }
    results[chunks[[j]]] <- value
  }
  results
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
run_chunk <- function(items, fun, args) {
  lapply(items, function(item) {
    tryCatch(do.call(fun, c(list(item), args)), error = identity)
  })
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
