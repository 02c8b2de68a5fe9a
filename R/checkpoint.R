# Checkpoint files: one R object, written uncompressed (a checkpoint is
# written often and read once, and compressing costs more time than the
# bytes it saves), holding the whole chain - the token layout, the settings
# and corpus description the model is built from, the plan, the state - and
# R's generator state after the last sweep. A checkpoint is first written
# to a temporary file in the same directory and then renamed over the old
# one, so a process killed at any moment leaves either the previous
# complete checkpoint or the new complete one, never a torn file.

checkpoint_format <- "quillmere chain checkpoint"
checkpoint_version <- 2L

checkpoint_abort <- function(message) {
  stop(errorCondition(message,
                      class = c("quillmere_checkpoint_error", "quillmere_error"),
                      call = entry_call()))
}

write_checkpoint <- function(chain, path) {
  chain$out <- NULL
  obj <- list(format = checkpoint_format, version = checkpoint_version,
              package = getNamespaceVersion("quillmere")[[1]],
              chain = chain, rng = rng_state())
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

# What is wrong with a checkpoint's content, or NULL: its chain, and the
# generator state the run goes on with.
checkpoint_problem <- function(obj) {
  problem <- qm_chain_problem(obj$chain)
  if (!is.null(problem)) return(problem)
  seed <- obj$rng$seed
  if (!is.integer(seed) || length(seed) < 2) {
    return("its random number generator state is missing")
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
  restore_rng(obj$rng)
  warn_not_converged(chain_model(run_chain(chain, verbose)))
}
