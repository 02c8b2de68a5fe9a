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
  remove_orphans(path)
  tmp <- tempfile(temp_prefix(path), tmpdir = dirname(path), fileext = ".tmp")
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

# A temporary file names the host and process writing it, so that one left
# by a killed process can be told from one being written now.
temp_prefix <- function(path, pid = Sys.getpid()) {
  sprintf(".%s-%s-%d-", basename(path), host_tag(), pid)
}

host_tag <- function() {
  gsub("[^A-Za-z0-9]", "", Sys.info()[["nodename"]])
}

# Removes the temporary files of writes to `path` that were killed: those of
# this host whose process is gone, and unnamed ones (older versions) left
# for more than an hour. Files of live processes or other hosts are left.
remove_orphans <- function(path) {
  dir <- dirname(path)
  base <- basename(path)
  files <- list.files(dir, all.files = TRUE, no.. = TRUE)
  files <- files[startsWith(files, paste0(".", base, "-")) &
                   endsWith(files, ".tmp")]
  if (length(files) == 0) return(invisible())
  mine <- paste0(".", base, "-", host_tag(), "-")
  orphan <- vapply(files, function(f) {
    if (startsWith(f, mine)) {
      pid <- suppressWarnings(as.integer(sub("-.*", "",
                                             substring(f, nchar(mine) + 1))))
      return(!is.na(pid) && !process_alive(pid))
    }
    legacy <- grepl("^[0-9a-f]+\\.tmp$", substring(f, nchar(base) + 3))
    age <- difftime(Sys.time(), file.mtime(file.path(dir, f)), units = "hours")
    legacy && isTRUE(age > 1)
  }, logical(1))
  unlink(file.path(dir, files[orphan]))
  invisible()
}

process_alive <- function(pid) {
  if (pid == Sys.getpid()) return(TRUE)
  if (dir.exists("/proc/self")) return(dir.exists(file.path("/proc", pid)))
  # Signal 0 only asks whether the process exists.
  isTRUE(tools::pskill(pid, 0L))
}

# Before a run writes its first checkpoint to `path`: a file there must be
# this chain's own checkpoint (the run continues it), or that of a chain
# that has finished (its model was returned; it is replaced with a
# message). The checkpoint of an unfinished chain - a run killed or still
# running - or a file that is no checkpoint is never overwritten. Returns
# the file's stamp, to tell later whether another run has written to it.
claim_checkpoint <- function(chain, path) {
  remove_orphans(path)
  if (!file.exists(path)) return(file_stamp(path))
  obj <- tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.list(obj) || !identical(obj$format, checkpoint_format) ||
      !is.list(obj$chain)) {
    checkpoint_abort(sprintf(paste0(
      "`checkpoint`: \"%s\" exists and is not a quillmere checkpoint; it ",
      "is left alone. Choose another path, or remove the file."), path))
  }
  other <- obj$chain
  if (same_chain(other, chain)) return(file_stamp(path))
  what <- tryCatch(sprintf("k = %d, %d sweeps", other$data$k,
                           other$state$sweeps),
                   error = function(e) "unreadable state")
  if (!isTRUE(tryCatch(chain_finished(other), error = function(e) FALSE))) {
    checkpoint_abort(sprintf(paste0(
      "`checkpoint`: \"%s\" holds the checkpoint of another chain (%s) ",
      "that has not finished; it is left alone. Resume that chain with ",
      "qm_continue(\"%s\"), or choose another path."), path, what, path))
  }
  message(sprintf(paste0("Replacing the checkpoint \"%s\" of another, ",
                         "finished chain (%s)."), path, what))
  file_stamp(path)
}

# Whether `chain` is `other` run further (or as far): the same corpus,
# settings and priors, and at least as many sweeps, with the same topics
# where the sweeps are equal.
same_chain <- function(other, chain) {
  identical(other$data, chain$data) &&
    is.numeric(other$state$sweeps) &&
    other$state$sweeps <= chain$state$sweeps &&
    (other$state$sweeps < chain$state$sweeps ||
       identical(other$state$z, chain$state$z))
}

# Whether a chain has run the whole of its plan.
chain_finished <- function(chain) {
  p <- chain$plan
  s <- chain$state
  if (!is.na(p$target)) return(s$sweeps >= p$target)
  s$sweeps >= p$max ||
    (s$sweeps %% auto_check_every == 0 &&
       isTRUE(trace_converged(s$trace, s$sweeps,
                              length(chain$data$words),
                              chain_schedule(chain))))
}

file_stamp <- function(path) {
  info <- file.info(path, extra_cols = FALSE)
  list(size = info$size, mtime = as.numeric(info$mtime))
}

# Writes the chain's checkpoint unless another run has written to `path`
# since `stamp` (this run's last write, or the file as claimed): then the
# other run's checkpoint is kept, this run goes on without checkpoints,
# and a warning says so. Returns the new stamp, or NULL once stopped.
write_checkpoint_checked <- function(chain, path, stamp) {
  if (!identical(file_stamp(path), stamp)) {
    warning(warningCondition(sprintf(paste0(
      "Another run has written to the checkpoint \"%s\"; its checkpoint ",
      "is kept and this run goes on without writing checkpoints."), path),
      class = "quillmere_checkpoint_taken", call = entry_call()))
    return(NULL)
  }
  write_checkpoint(chain, path)
  file_stamp(path)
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
  stamp <- file_stamp(path)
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
  rm(obj)
  warn_not_converged(chain_model(run_chain(chain, verbose, claimed = stamp)))
}
