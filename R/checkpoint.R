# Checkpoint files: one R object, written uncompressed (a checkpoint is
# written often and read once, and compressing costs more time than the
# bytes it saves), holding the whole chain - the token layout, the settings
# and corpus description the model is built from, the plan, the state - and
# R's generator state after the last sweep. The chain and the generator are
# kept serialized, with the MD5 sum of those bytes: a file damaged on disk
# or in transfer is refused instead of resumed into another model. A
# checkpoint is first written to a temporary file in the same directory and
# then renamed over the old one, so a process killed at any moment leaves
# either the previous complete checkpoint or the new complete one, never a
# torn file.

checkpoint_format <- "quillmere chain checkpoint"
checkpoint_version <- 3L
# Version 2 (no checksum, the chain stored as an R object) is still read.
checkpoint_versions <- c(2L, 3L)

checkpoint_abort <- function(message) {
  stop(errorCondition(message,
                      class = c("quillmere_checkpoint_error", "quillmere_error"),
                      call = entry_call()))
}

write_checkpoint <- function(chain, path) {
  chain$out <- NULL
  write_checkpoint_content(list(chain = chain, rng = rng_state()), path)
}

# `content`: the chain and the generator state, as read_checkpoint() gives
# them back.
write_checkpoint_content <- function(content, path) {
  payload <- serialize(content[c("chain", "rng")], NULL)
  write_atomic(path, function(tmp) {
    obj <- list(format = checkpoint_format, version = checkpoint_version,
                package = getNamespaceVersion("quillmere")[[1]],
                checksum = raw_md5(payload, tmp), payload = payload)
    saveRDS(obj, tmp, compress = FALSE)
  })
}

# The MD5 sum of a raw vector. Where tools::md5sum() sums only files (older
# R), the bytes go through `scratch` (a file the caller owns and will
# overwrite or remove).
raw_md5 <- function(bytes, scratch = tempfile()) {
  md5 <- tools::md5sum
  if ("bytes" %in% names(formals(md5))) return(unname(md5(bytes = bytes)))
  on.exit(unlink(scratch))
  writeBin(bytes, scratch)
  unname(md5(scratch))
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
# this chain's own checkpoint (the run continues it). Another chain's
# checkpoint, finished or not (a finished chain's file may be the only copy
# of its model), a damaged one, or a file that is no checkpoint is never
# overwritten. Returns the file's stamp, to tell later whether another run
# has written to it.
claim_checkpoint <- function(chain, path) {
  remove_orphans(path)
  if (!file.exists(path)) return(file_stamp(path))
  found <- open_checkpoint(path)
  if (found$status == "unreadable") {
    checkpoint_abort(sprintf(paste0(
      "`checkpoint`: \"%s\" exists and this R session has no permission to ",
      "read it; it is left alone. Choose another path."), path))
  }
  if (found$status %in% c("not_rds", "foreign")) {
    checkpoint_abort(sprintf(paste0(
      "`checkpoint`: \"%s\" exists and is not a quillmere checkpoint; it ",
      "is left alone. Choose another path, or remove the file."), path))
  }
  if (found$status != "ok") {
    checkpoint_abort(sprintf(paste0(
      "`checkpoint`: \"%s\" holds a checkpoint that cannot be resumed (%s); ",
      "it is left alone. Choose another path, or remove the file."), path,
      found$problem))
  }
  other <- found$content$chain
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
  checkpoint_abort(sprintf(paste0(
    "`checkpoint`: \"%s\" holds the checkpoint of another, finished chain ",
    "(%s); it is left alone. qm_continue(\"%s\") gives its model back. ",
    "Choose another path, or remove the file."), path, what, path))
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

# What a path holds: `status` "ok" with the checkpoint's `content` (its
# chain and generator state), or why it holds none ("absent", "folder",
# "unreadable", "not_rds", "foreign", "version", "damaged") with `problem`.
open_checkpoint <- function(path) {
  fail <- function(status, problem = NULL) {
    list(status = status, problem = problem)
  }
  if (dir.exists(path)) return(fail("folder"))
  if (!file.exists(path)) return(fail("absent"))
  if (file.access(path, 4) != 0) return(fail("unreadable"))
  obj <- tryCatch(readRDS(path), error = function(e) e)
  if (inherits(obj, "error")) return(fail("not_rds", conditionMessage(obj)))
  if (!is.list(obj) || !identical(obj$format, checkpoint_format)) {
    return(fail("foreign"))
  }
  if (!is.integer(obj$version) || length(obj$version) != 1 ||
      !(obj$version %in% checkpoint_versions)) {
    return(fail("version", format(obj$version)))
  }
  content <- if (identical(obj$version, 2L)) obj[c("chain", "rng")] else
    checkpoint_payload(obj)
  if (is.character(content)) return(fail("damaged", content))
  problem <- checkpoint_problem(content)
  if (!is.null(problem)) return(fail("damaged", problem))
  list(status = "ok", content = content)
}

# The chain and generator state of a checkpoint of the current version, or
# what is wrong with it.
checkpoint_payload <- function(obj) {
  if (!is.raw(obj$payload) || !is.character(obj$checksum) ||
      length(obj$checksum) != 1 || is.na(obj$checksum)) {
    return("its content or its checksum is missing")
  }
  if (!identical(raw_md5(obj$payload), obj$checksum)) {
    return("its content does not match its checksum")
  }
  content <- tryCatch(unserialize(obj$payload), error = function(e) NULL)
  if (!is.list(content) || !identical(names(content), c("chain", "rng"))) {
    return("its content cannot be read")
  }
  content
}

read_checkpoint <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    qm_abort(sprintf("`fit` must be a model or a checkpoint path, not %s.",
                     describe_value(path)))
  }
  found <- open_checkpoint(path)
  switch(found$status,
    ok = found$content,
    absent = checkpoint_abort(sprintf(
      "The checkpoint \"%s\" does not exist.", path)),
    folder = checkpoint_abort(sprintf(paste0(
      "\"%s\" is a folder, not a checkpoint: give the path of the ",
      "checkpoint file in it."), path)),
    unreadable = checkpoint_abort(sprintf(paste0(
      "The checkpoint \"%s\" cannot be read: this R session has no ",
      "permission to read it."), path)),
    not_rds = checkpoint_abort(sprintf(paste0(
      "The file \"%s\" cannot be read as a checkpoint: it is truncated, ",
      "damaged or not an R data file (%s)."), path, found$problem)),
    foreign = checkpoint_abort(sprintf(
      "The file \"%s\" is not a quillmere checkpoint.", path)),
    version = checkpoint_abort(sprintf(paste0(
      "The checkpoint \"%s\" has format version %s; this version of ",
      "quillmere reads versions %s."), path, found$problem,
      paste(checkpoint_versions, collapse = " and "))),
    damaged = checkpoint_abort(sprintf(
      "The checkpoint \"%s\" is damaged: %s.", path, found$problem)))
}

# What is wrong with a checkpoint's content, or NULL: its chain, and the
# generator state the run goes on with.
checkpoint_problem <- function(content) {
  problem <- tryCatch(qm_chain_problem(content$chain) %||%
                        setup_problem(content$chain),
                      error = function(e) "its chain cannot be read")
  if (!is.null(problem)) return(problem)
  rng_problem(content$rng)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# What is wrong with the settings a checkpoint's model is built from, or
# NULL. qm_chain_problem() checks what the sampler reads; these are the
# rest: each must agree with the chain's data, or the run would go on
# into another model than the one it was (or fail with R's own errors).
setup_problem <- function(ch) {
  st <- ch$setup
  d <- ch$data
  n_docs <- length(d$offsets) - 1L
  number <- function(x, n = 1) {
    is.double(x) && length(x) %in% n && all(is.finite(x)) && all(x > 0)
  }
  if (!is.integer(st$doc_lengths) ||
      !identical(st$doc_lengths, diff(d$offsets))) {
    return("its document lengths do not match its tokens")
  }
  if (!number(st$time_weight) ||
      !identical(doc_time_weights(st$time_weight, st$doc_lengths),
                 d$time_weights)) {
    return("its time weight does not match its documents' weights")
  }
  if (!number(st$alpha, c(1, d$k)) || !number(st$beta)) {
    return("its priors as set are not positive numbers")
  }
  if (!is.null(st$call) && !is.call(st$call)) return("its call is not a call")
  if (!is.null(st$labels) &&
      (!is.character(st$labels) || length(st$labels) != d$k)) {
    return("its topic labels are not one per topic")
  }
  sc <- st$scale
  if (!(identical(sc$type, "numeric") || identical(sc$type, "Date") ||
        identical(sc$type, "POSIXct")) ||
      !(is.null(sc$tz) || (is.character(sc$tz) && length(sc$tz) == 1))) {
    return("its time scale is of no known type")
  }
  if (!is.null(st$keyword_strength) && !(is.double(st$keyword_strength) &&
        length(st$keyword_strength) == 1 &&
        is.finite(st$keyword_strength) && st$keyword_strength >= 0)) {
    return("its keyword strength is not a number")
  }
  if (!is.null(st$keywords) && !is.list(st$keywords)) {
    return("its keywords are not a list")
  }
  if (!is.null(st$group) && length(st$group) != n_docs) {
    return("its group does not have one value per document")
  }
  pr <- st$prior
  if (is.null(pr) != is.null(d$priors)) {
    return("its priors per topic are missing")
  }
  if (!is.null(pr)) {
    kinds <- c("learn", "fixed", if (!is.null(d$covariates)) "covariates")
    schedule <- pr$schedule
    if (!identical(pr$boost, d$priors$boost) ||
        !identical(pr$beta_index, d$priors$beta_index) ||
        !identical(pr$word_topics, d$priors$word_topics) ||
        !is.character(pr$kind) || length(pr$kind) != 2 ||
        !all(pr$kind %in% kinds) ||
        !identical(as.integer(pr$kind == "learn"), d$priors$learn[1:2]) ||
        !is.list(schedule) ||
        !identical(c(schedule$burnin, schedule$every), d$priors$learn[3:4]) ||
        !number(pr$start$alpha, d$k) || !number(pr$start$beta)) {
      return("its priors per topic do not match those it samples with")
    }
  }
  NULL
}

# Whether a saved generator state can be put back and drawn from; tried on
# the generator itself, which is left as it was.
rng_problem <- function(rng) {
  seed <- rng$seed
  if (!is.list(rng) || !is.character(rng$kind) || length(rng$kind) != 3 ||
      anyNA(rng$kind) || !is.integer(seed) || length(seed) < 2 ||
      anyNA(seed)) {
    return("its random number generator state is missing")
  }
  saved <- rng_state()
  on.exit({
    # The tried state goes first: RNGkind() itself refuses a broken one.
    if (is.null(saved$seed)) {
      suppressWarnings(rm(".Random.seed", envir = globalenv()))
    } else {
      assign(".Random.seed", saved$seed, envir = globalenv())
    }
    restore_rng(saved)
  })
  ok <- tryCatch({
    suppressWarnings(restore_rng(rng))
    stats::runif(1)
    identical(RNGkind(), rng$kind)
  }, error = function(e) FALSE)
  if (!isTRUE(ok)) return("its random number generator state is not valid")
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
