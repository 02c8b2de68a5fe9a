# Checkpoint files: one R object, written uncompressed (a checkpoint is
# written often and read once, and compressing costs more time than the
# bytes it saves), holding the whole chain - the token layout, the settings
# and corpus description the model is built from, the plan, the state - and
# R's generator state after the last sweep. A checkpoint is first written
# to a temporary file in the same directory and then renamed over the old
# one, so a process killed at any moment leaves either the previous
# complete checkpoint or the new complete one, never a torn file.

checkpoint_format <- "quillmere chain checkpoint"
checkpoint_version <- 1L

checkpoint_abort <- function(message) {
  stop(errorCondition(message,
                      class = c("quillmere_checkpoint_error", "quillmere_error"),
                      call = entry_call()))
}

write_checkpoint <- function(chain, path) {
  chain$out <- NULL
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  obj <- list(format = checkpoint_format, version = checkpoint_version,
              package = getNamespaceVersion("quillmere")[[1]],
              chain = chain, rng = list(seed = seed, kind = RNGkind()))
  write_atomic(path, function(tmp) saveRDS(obj, tmp, compress = FALSE))
}

# Writes through `write(tmp)` to a temporary file beside `path`, then
# renames it over `path`. On any failure the temporary file goes and
# `path` keeps its previous content.
write_atomic <- function(path, write) {
  tmp <- tempfile(paste0(".", basename(path), "-"), tmpdir = dirname(path),
                  fileext = ".tmp")
  on.exit(unlink(tmp), add = TRUE)
  tryCatch(write(tmp), error = function(e) {
    checkpoint_abort(sprintf(paste0("Could not write the checkpoint \"%s\" ",
                                    "(%s); the previous checkpoint is kept."),
                             path, conditionMessage(e)))
  })
  if (!file.rename(tmp, path)) {
    checkpoint_abort(sprintf(paste0("Could not replace the checkpoint \"%s\"; ",
                                    "the previous checkpoint is kept."), path))
  }
  invisible(path)
}

read_checkpoint <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    qm_abort(sprintf("`fit` must be a model or a checkpoint path, not %s.",
                     describe_value(path)))
  }
  if (!file.exists(path) || dir.exists(path)) {
    checkpoint_abort(sprintf("The checkpoint \"%s\" does not exist.", path))
  }
  obj <- tryCatch(readRDS(path), error = function(e) {
    checkpoint_abort(sprintf(paste0(
      "The file \"%s\" cannot be read as a checkpoint: it is truncated, ",
      "damaged or not an R data file (%s)."), path, conditionMessage(e)))
  })
  if (!is.list(obj) || !identical(obj$format, checkpoint_format)) {
    checkpoint_abort(sprintf(
      "The file \"%s\" is not a quillmere checkpoint.", path))
  }
  if (!identical(obj$version, checkpoint_version)) {
    checkpoint_abort(sprintf(paste0(
      "The checkpoint \"%s\" has format version %s; this version of ",
      "quillmere reads version %d."), path, format(obj$version),
      checkpoint_version))
  }
  problem <- checkpoint_problem(obj)
  if (!is.null(problem)) {
    checkpoint_abort(sprintf("The checkpoint \"%s\" is damaged: %s.", path,
                             problem))
  }
  obj
}

# What is wrong with a checkpoint's content, or NULL. Everything the
# sampler will index with is checked here, so that a damaged file is
# refused before any draw.
checkpoint_problem <- function(obj) {
  ch <- obj$chain
  if (!is.list(ch) || !all(c("data", "setup", "plan", "state") %in% names(ch))) {
    return("its chain is incomplete")
  }
  d <- ch$data
  s <- ch$state
  p <- ch$plan
  is_int <- function(x, n = NULL) {
    is.integer(x) && !anyNA(x) && (is.null(n) || length(x) == n)
  }
  is_dbl <- function(x, n) is.double(x) && length(x) == n && !anyNA(x)
  if (!is_int(d$k, 1) || d$k < 1 || !is_int(d$vocab_size, 1) ||
      d$vocab_size < 1 || !is_dbl(d$alpha, 1) || !is_dbl(d$beta, 1)) {
    return("its sizes or priors are missing")
  }
  n_docs <- length(d$offsets) - 1L
  n_tokens <- length(d$words)
  if (!is_int(d$offsets) || n_docs < 1 || d$offsets[1] != 0 ||
      is.unsorted(d$offsets) || d$offsets[n_docs + 1] != n_tokens) {
    return("its document offsets do not match its tokens")
  }
  if (!is_int(d$words) || any(d$words < 0 | d$words >= d$vocab_size)) {
    return("its tokens are not term indices")
  }
  if (!is_dbl(d$times, n_docs) || !is_dbl(d$weights, n_docs)) {
    return("its time stamps or weights do not match its documents")
  }
  if (!is.null(d$sampler) && !(identical(d$sampler, "dense") ||
                               identical(d$sampler, "sparse"))) {
    return("its sampler is neither \"dense\" nor \"sparse\"")
  }
  if (!is_int(s$sweeps, 1) || s$sweeps < 0) return("its sweep count is missing")
  if (!is_int(s$z, n_tokens) || any(s$z < 0 | s$z >= d$k)) {
    return("its topic assignments are not topics of its tokens")
  }
  if (!is.double(s$psi) || !identical(dim(s$psi), c(d$k, 2L)) ||
      any(!is.finite(s$psi)) || any(s$psi <= 0)) {
    return("its Beta shapes are not a K x 2 matrix of positive numbers")
  }
  if (!is.matrix(s$trace) || !is.double(s$trace) || ncol(s$trace) != 5) {
    return("its trace is not a five-column matrix")
  }
  if (!is.double(s$loglik) || length(s$loglik) != 4) {
    return("its final log-likelihood is missing")
  }
  if (!is_int(p$max, 1) || !is.integer(p$target) || length(p$target) != 1 ||
      !is_int(p$trace_every, 1) || !is_int(p$checkpoint_every, 1)) {
    return("its plan is missing")
  }
  seed <- obj$rng$seed
  if (!is.integer(seed) || length(seed) < 2) {
    return("its random number generator state is missing")
  }
  st <- ch$setup
  if (length(st$vocab) != d$vocab_size || length(st$documents) != n_docs ||
      length(st$time) != n_docs || !inherits(st$scale, "qm_time_scale")) {
    return("its vocabulary, documents or time stamps do not match its tokens")
  }
  NULL
}

resume_checkpoint <- function(path, n_iter, verbose) {
  obj <- read_checkpoint(path)
  chain <- obj$chain
  plan <- chain$plan
  plan$checkpoint <- normalizePath(path)
  if (!missing(n_iter)) {
    n_iter <- check_n_iter(n_iter, lower = 0)
    plan <- chain_plan(n_iter, chain$state$sweeps, plan$trace_every,
                       plan$checkpoint, plan$checkpoint_every)
    chain$setup$continued <- TRUE
  }
  chain$plan <- plan
  assign(".Random.seed", obj$rng$seed, envir = globalenv())
  warn_not_converged(chain_model(run_chain(chain, verbose)))
}
