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
       isTRUE(trace_converged(as.data.frame(s$trace), s$sweeps,
                              length(chain$data$words))))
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
  # Well-formed but impossible values would give NaN Beta shapes or
  # negative weights without a word.
  if (any(!is.finite(d$times) | d$times <= 0 | d$times >= 1)) {
    return("its time stamps are not all inside (0, 1)")
  }
  if (any(!is.finite(d$weights) | d$weights < 0 | d$weights > 1)) {
    return("its time weights are not all between 0 and 1")
  }
  if (!is.finite(d$alpha) || d$alpha <= 0 || !is.finite(d$beta) ||
      d$beta <= 0) {
    return("its priors are not positive finite numbers")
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
  sc <- st$scale
  if (!is.numeric(sc$lo) || !is.numeric(sc$hi) || !is.numeric(sc$margin) ||
      length(sc$lo) != 1 || length(sc$hi) != 1 || length(sc$margin) != 1 ||
      !is.finite(sc$lo) || !is.finite(sc$hi) || !(sc$hi > sc$lo) ||
      !is.finite(sc$margin) || sc$margin <= 0 || sc$margin >= 0.5 ||
      any(!is.finite(as.numeric(st$time)))) {
    return("its time scale or time stamps are not finite")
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
