# A chain is everything a run of the sampler needs to go on from where it
# stopped: the token layout and priors it samples with, the settings the
# model is built from, the plan (how many sweeps, how often to trace and to
# checkpoint) and the state (topics z, Beta shapes psi, the trace so far and
# the number of sweeps done). qm_fit(), qm_continue() and checkpoints all
# drive the same loop, so a chain split into pieces runs exactly the sweeps
# of the unsplit one.

# n_iter = "auto": convergence is checked every `auto_check_every` sweeps
# (counted from the chain's start) and the run stops at the first check
# that finds the trace levelled off, or after `auto_max_sweeps` sweeps (the
# README's own example levels off after 3,950; bench/convergence/stop-rule.md).
auto_check_every <- 50L
auto_max_sweeps <- 5000L

check_n_iter <- function(n_iter, lower = 1, auto = TRUE) {
  if (auto && identical(n_iter, "auto")) return(n_iter)
  if (is.character(n_iter)) {
    qm_abort(sprintf("`n_iter` must be a number of sweeps%s, not %s.",
                     if (auto) " or \"auto\"" else "",
                     describe_value(n_iter)))
  }
  check_count(n_iter, "n_iter", lower = lower)
  as.integer(n_iter)
}

check_checkpoint_path <- function(path) {
  if (is.null(path)) return(NULL)
  if (!is.character(path) || length(path) != 1 || is.na(path) ||
      !nzchar(path)) {
    qm_abort(sprintf("`checkpoint` must be a file path (one string), not %s.",
                     describe_value(path)))
  }
  path <- normalizePath(path, mustWork = FALSE)
  dir <- dirname(path)
  if (!dir.exists(dir)) {
    qm_abort(sprintf("`checkpoint`: the directory \"%s\" does not exist.",
                     dir))
  }
  if (file.access(dir, 2) != 0) {
    qm_abort(sprintf("`checkpoint`: the directory \"%s\" is not writable.",
                     dir))
  }
  if (dir.exists(path)) {
    qm_abort(sprintf("`checkpoint` must name a file, not the directory \"%s\".",
                     path))
  }
  path
}

# The plan of a run starting at `done` sweeps: stop at `target` sweeps
# (NA for "auto", then at the first converged check or at `max`).
chain_plan <- function(n_iter, done, trace_every, checkpoint,
                       checkpoint_every) {
  check_count(trace_every, "trace_every", lower = 0)
  check_count(checkpoint_every, "checkpoint_every")
  auto <- identical(n_iter, "auto")
  if (auto && trace_every == 0) {
    qm_abort("`n_iter = \"auto\"` needs a trace: `trace_every` must be at least 1.")
  }
  total <- if (auto) done + auto_max_sweeps else done + as.double(n_iter)
  if (total > .Machine$integer.max) {
    qm_abort(sprintf("`n_iter`: the chain would run %.0f sweeps, more than %d.",
                     total, .Machine$integer.max))
  }
  list(target = if (auto) NA_integer_ else as.integer(total),
       max = as.integer(total), trace_every = as.integer(trace_every),
       checkpoint = checkpoint, checkpoint_every = as.integer(checkpoint_every))
}

# The chain's four parts, each built here only: qm_fit(), qm_continue()
# (from a model) and checkpoints (from a file) give the same structure, and
# qm_chain_problem() checks it wherever it comes from outside.
new_qm_chain <- function(data, setup, plan, state) {
  structure(list(data = data, setup = setup, plan = plan, state = state),
            class = "qm_chain")
}

# What the sampler reads: the token layout, each document's rescaled time
# stamp and per-token time weight, the sizes, the priors, which training
# sampler runs it ("dense" or "sparse", see R/sampler.R) and on how many
# threads (R/threads.R). Under the share time model (R/time-share.R) also
# `time_model` and each document's fold of the penalties' choice; a Beta
# chain records neither, as it always did.
new_chain_data <- function(words, offsets, times, time_weights, k,
                           vocab_size, alpha, beta, sampler = "dense",
                           threads = 1L, time_model = "beta",
                           folds = NULL) {
  c(list(words = words, offsets = offsets, times = times,
         time_weights = time_weights, k = as.integer(k),
         vocab_size = as.integer(vocab_size), alpha = as.double(alpha),
         beta = as.double(beta), sampler = sampler,
         threads = as.integer(threads)),
    if (identical(time_model, "share")) {
      list(time_model = "share", folds = as.integer(folds))
    })
}

# What the model is built from besides the counts: the corpus description
# and the settings as the user gave them. `continued` marks a chain run on
# from a model, whose call then asks for all its sweeps.
new_chain_setup <- function(vocab, documents, doc_lengths, time, scale,
                            alpha, beta, time_weight, call, group = NULL,
                            labels = NULL,
                            continued = FALSE, calibrate = TRUE) {
  c(list(vocab = vocab, documents = documents, doc_lengths = doc_lengths,
         time = time, scale = scale, alpha = alpha, beta = beta,
         time_weight = time_weight, call = call),
    if (!is.null(group)) list(group = group),
    if (!is.null(labels)) list(labels = labels),
    if (continued) list(continued = TRUE),
    # Only a skipped calibration is recorded, so that the setup (and a
    # checkpoint) of a calibrated chain is what it always was.
    if (!calibrate) list(calibrate = FALSE))
}

# Where the chain stands: topics, Beta shapes and sweeps done (NULL shapes
# and topics before the random start), the trace so far, the last state's
# log-likelihood terms and the native path that ran it.
# `nkw_mean` is the running mean of the topic-word counts (NULL before the
# random start), the counts phi is formed from.
# Under general priors (with_priors()) also the priors reached so far and
# the trace's alpha_k; with covariates, their coefficients `lambda`
# (R/covariates.R). Under the share time model `share` is its state
# (share_state()), NULL before the random start.
new_chain_state <- function(z = NULL, psi = NULL, sweeps = 0L,
                            trace = empty_trace(), loglik = NULL,
                            path = NULL, alpha = NULL, beta = NULL,
                            trace_alpha = NULL, nkw_mean = NULL,
                            share = NULL, lambda = NULL) {
  c(list(z = z, psi = psi, sweeps = as.integer(sweeps), trace = trace,
         loglik = loglik, path = path, nkw_mean = nkw_mean),
    if (!is.null(alpha)) list(alpha = as.double(alpha),
                              beta = as.double(beta),
                              trace_alpha = trace_alpha),
    if (!is.null(share)) list(share = share),
    if (!is.null(lambda)) list(lambda = lambda))
}

# The running mean a piece of the chain goes on from: the state's, zeros
# before the random start (the first sweep replaces them), or, for a state
# of a version that kept no mean, its counts.
chain_count_mean <- function(chain) {
  s <- chain$state
  if (!is.null(s$nkw_mean)) return(s$nkw_mean)
  d <- chain$data
  if (is.null(s$z)) return(matrix(0, d$k, d$vocab_size))
  counts_from_state(chain)$nkw + 0
}

# Runs the chain to the end of its plan; returns the chain with `out`, the
# routine's result of the last piece (NULL when no sweep was run).
# `claimed` is the stamp of a checkpoint file the chain was just read from,
# which needs no second reading to be known as its own.
run_chain <- function(chain, verbose, claimed = NULL) {
  plan <- chain$plan
  auto <- is.na(plan$target)
  stop_at <- if (auto) plan$max else plan$target
  n_tokens <- length(chain$data$words)
  saved_at <- if (is.null(plan$checkpoint)) NA else chain$state$sweeps
  stamp <- claimed
  if (!is.null(plan$checkpoint) && is.null(stamp)) {
    stamp <- claim_checkpoint(chain, plan$checkpoint)
  }
  save <- function() {
    stamp <<- write_checkpoint_checked(chain, plan$checkpoint, stamp)
    if (is.null(stamp)) plan$checkpoint <<- NULL
  }
  progress <- progress_start(chain$state$sweeps, stop_at, auto, verbose,
                             tail = calibration_sweeps(chain, stop_at))
  # Handed on to chain_model(), which ends it after the calibration.
  on.exit(if (is.null(chain$progress)) progress_end(progress), add = TRUE)
  out <- NULL
  draws <- list()
  repeat {
    done <- chain$state$sweeps
    if (done >= stop_at) break
    if (auto && done %% auto_check_every == 0 &&
        isTRUE(trace_converged(chain$state$trace, done, n_tokens,
                               chain_schedule(chain)))) {
      if (verbose) cat(sprintf("levelled off after %d sweeps\n", done))
      break
    }
    every <- c(if (auto) auto_check_every,
               if (!is.null(plan$checkpoint)) plan$checkpoint_every,
               if (!is.null(chain$data$covariates)) {
                 covariates_every(chain$setup$prior$schedule)
               })
    upto <- as.integer(min(c(stop_at, (done %/% every + 1) * every,
                             done + progress_step(progress),
                             next_draw_sweep(plan$draws, done)),
                           na.rm = TRUE))
    # The last piece's tables are not needed while the next one samples.
    out <- NULL
    out <- run_piece(chain, upto - done, verbose, stop_at)
    chain$state <- new_chain_state(
      z = out$z, psi = out$psi, sweeps = upto,
      trace = bind_trace(chain$state$trace, trace_rows(out$trace)),
      loglik = out$loglik, path = out$path, alpha = out$alpha,
      beta = out$beta,
      trace_alpha = bind_trace_alpha(chain$state$trace_alpha, out$trace),
      nkw_mean = out$nkw_mean, share = share_state(out),
      lambda = chain$state$lambda)
    chain <- step_covariates(chain, out)
    progress_update(progress, upto)
    if (!is.null(plan$draws)) {
      draws <- record_draw(draws, plan$draws, out, upto, upto == stop_at)
    }
    if (!is.null(plan$checkpoint) && upto %% plan$checkpoint_every == 0) {
      save()
      saved_at <- upto
    }
  }
  if (!is.null(plan$checkpoint) && !identical(saved_at, chain$state$sweeps)) {
    save()
  }
  chain$out <- out
  if (!is.null(plan$draws)) chain$draws <- draws
  chain$progress <- progress
  chain
}

run_piece <- function(chain, n_sweeps, verbose, sweep_total) {
  train_piece(chain$data, chain$state, chain_prior(chain), n_sweeps,
              verbose, chain$plan$trace_every, sweep_total,
              chain_count_mean(chain))
}

# The fitted model of a finished chain. The routine's result is taken out
# of the chain so that only this frame holds it: R then names its count
# tables in place, where naming them in any function it is passed to would
# copy them. Pass the chain straight from run_chain(), unbound, for the same
# reason.
chain_model <- function(chain) {
  out <- chain$out
  chain$out <- NULL
  progress <- chain$progress
  chain$progress <- NULL
  on.exit(progress_end(progress), add = TRUE)
  if (is.null(out)) out <- counts_from_state(chain)
  st <- chain$setup
  # The sampling is done: a failure now (memory, most often) must not
  # take the chain with it.
  model <- tryCatch({
    topics <- topic_names(chain$data$k)
    dimnames(out$ndk) <- list(topics, st$documents)
    dimnames(out$nkw) <- list(topics, st$vocab)
    if (!is.null(out$nkw_mean)) {
      dimnames(out$nkw_mean) <- list(topics, st$vocab)
    }
    if (isTRUE(st$continued)) {
      st$call <- call_with_n_iter(st$call, chain$state$sweeps)
    }
    prior <- chain_prior(chain)
    model <- with_model_priors(new_qm_model(out, st, chain$state$sweeps, prior),
                               prior)
    model <- with_time_model(model, chain)
    attach_chain(model, chain)
  }, error = function(e) keep_chain(chain, e))
  if (isFALSE(st$calibrate)) return(skip_calibration(model, st$group))
  progress_phase(progress, "calibrating the dating")
  model$dating <- dating_of_fit(model, st$group)
  # The group is otherwise kept by the calibration only; an uncalibrated
  # model keeps it itself, for a later calibration or continuation.
  if (is.null(model$dating) && !is.null(st$group)) model$group <- st$group
  model
}

# A finished chain whose model could not be built is saved as a checkpoint
# (its own, or a temporary file), from which qm_continue() builds the
# model without sampling again; the error says where. A chain run in a
# future worker (option quillmere.return_unbuilt, set by the chains' and
# the search cells' workers) is not written there: the worker's files may
# be on another machine, or go when the worker does, so the chain goes back
# to the caller inside the error, and keep_returned_chain() keeps it in the
# caller's session.
keep_chain <- function(chain, error) {
  path <- chain$plan$checkpoint
  if (is.null(path) || !file.exists(path)) {
    if (isTRUE(getOption("quillmere.return_unbuilt"))) {
      stop(errorCondition(conditionMessage(error), chain = chain,
                          error = error, class = "quillmere_chain_unbuilt"))
    }
    path <- tempfile("quillmere-chain-", fileext = ".rds")
    saved <- tryCatch({
      write_checkpoint(chain, path)
      TRUE
    }, error = function(e) FALSE)
    if (!saved) stop(error)
  }
  qm_abort(sprintf(paste0(
    "The chain finished its %d sweeps, but building the model failed (%s). ",
    "The chain is kept in the checkpoint \"%s\": qm_continue(\"%s\") ",
    "builds the model from it without sampling again."),
    chain$state$sweeps, conditionMessage(error), path, path))
}

# A worker's result, with the chain a worker could not build a model of
# (keep_chain()) kept here and its error the one keep_chain() gives.
keep_returned_chain <- function(x) {
  if (!inherits(x, "quillmere_chain_unbuilt")) return(x)
  old <- options(quillmere.return_unbuilt = NULL)
  on.exit(options(old))
  tryCatch(keep_chain(x$chain, x$error), error = identity)
}

# The chain's fields of a model (see ?qm_fit).
attach_chain <- function(model, chain) {
  s <- chain$state
  model$z <- s$z
  model$tokens <- chain$data$words
  model$trace <- s$trace
  model$loglik <- s$loglik
  model$trace_every <- chain$plan$trace_every
  model$converged <- trace_converged(model$trace, s$sweeps,
                                     length(chain$data$words),
                                     chain_schedule(chain))
  model$native_path <- s$path
  if (!is.null(s$trace_alpha)) {
    model$trace_alpha <- s$trace_alpha
    colnames(model$trace_alpha) <- topic_names(model$k)
  }
  model$draws <- chain$draws
  model$sampler <- chain_sampler(chain$data)
  model$threads <- chain_threads(chain$data)
  model
}

# The counts of a state, for a chain resumed at its very end (no sweep to
# run, so the routine gives no result to build the model from).
counts_from_state <- function(chain) {
  d <- chain$data
  z <- chain$state$z
  k <- d$k
  doc <- rep.int(seq_len(length(d$offsets) - 1L), diff(d$offsets))
  n_docs <- length(d$offsets) - 1L
  list(ndk = matrix(tabulate(z + 1L + k * (doc - 1L), k * n_docs), k),
       nkw = matrix(tabulate(z + 1L + k * d$words, k * d$vocab_size), k),
       nk = tabulate(z + 1L, k), psi = chain$state$psi,
       alpha = chain$state$alpha, beta = chain$state$beta,
       nkw_mean = chain$state$nkw_mean)
}

# The call of a continued chain: as if qm_fit() had been asked for all its
# sweeps at once.
call_with_n_iter <- function(call, n_iter) {
  call$n_iter <- as.double(n_iter)
  fn <- call[[1]]
  call[[1]] <- quote(qm_fit)
  call <- match.call(qm_fit, call)
  call[[1]] <- fn
  call
}

# The `group` a model was fitted or calibrated with: its calibration's; for
# a model fitted with `calibrate = FALSE` the one its calibration will hold
# out; for one whose calibration failed its own (earlier versions kept none).
fit_group <- function(fit) {
  if (!is.null(fit$dating)) return(fit$dating$group)
  if (!is.null(fit$calibration_skipped)) return(fit$calibration_skipped$group)
  fit$group
}

# The chain a model carries, to be run further, on `threads` threads.
chain_of_model <- function(fit, threads = chain_threads(fit)) {
  chain <- new_qm_chain(
    data = new_chain_data(
      words = fit$tokens, offsets = as.integer(c(0, cumsum(fit$doc_lengths))),
      times = time_to_unit(fit$time_scale, fit$time),
      time_weights = doc_time_weights(fit$time_weight, fit$doc_lengths),
      k = fit$k, vocab_size = length(fit$vocab), alpha = fit$alpha,
      beta = fit$beta, sampler = chain_sampler(fit), threads = threads,
      time_model = chain_time_model(fit),
      folds = share_folds(fit_group(fit), length(fit$doc_lengths))),
    setup = new_chain_setup(
      vocab = fit$vocab, documents = fit$documents,
      doc_lengths = fit$doc_lengths, time = fit$time, scale = fit$time_scale,
      alpha = fit$alpha, beta = fit$beta, time_weight = fit$time_weight,
      call = fit$call, group = fit_group(fit), labels = fit$labels,
      continued = TRUE, calibrate = is.null(fit$calibration_skipped)),
    plan = NULL,
    state = new_chain_state(
      z = fit$z, psi = unname(fit$psi), sweeps = fit$n_iter,
      trace = fit$trace, loglik = fit$loglik, path = fit$native_path,
      nkw_mean = if (!is.null(fit$nkw_mean)) unname(fit$nkw_mean),
      share = share_state_of_model(fit),
      lambda = fit$covariates$lambda))
  with_priors(chain, model_prior(fit), fit$trace_alpha)
}

# What is wrong with a chain's content, or NULL. Everything the sampler
# will index with is checked, so that a damaged chain is refused before any
# draw.
qm_chain_problem <- function(ch) {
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
  general <- !is.null(d$priors)
  if (!is_int(d$k, 1) || d$k < 1 || !is_int(d$vocab_size, 1) ||
      d$vocab_size < 1 || !is_dbl(d$beta, 1) ||
      !is_dbl(d$alpha, if (general) d$k else 1)) {
    return("its sizes or priors are missing")
  }
  if (general) {
    problem <- chain_priors_problem(d, s)
    if (!is.null(problem)) return(problem)
  }
  cv <- d$covariates
  if (!is.null(cv) &&
      (!is.double(cv$x) || !is.matrix(cv$x) ||
         nrow(cv$x) != length(d$offsets) - 1L || anyNA(cv$x) ||
         !is.double(cv$u) || !is.matrix(cv$u) || ncol(cv$u) != ncol(cv$x) ||
         !is.integer(cv$rows) || length(cv$rows) != nrow(cv$x) ||
         anyNA(cv$rows) || any(cv$rows < 1L | cv$rows > nrow(cv$u)) ||
         !is.double(s$lambda) || !identical(dim(s$lambda), c(d$k, ncol(cv$x))) ||
         any(!is.finite(s$lambda)) ||
         !identical(dim(cv$prec), dim(s$lambda)))) {
    return("its covariates do not match its documents and topics")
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
  if (!is_dbl(d$times, n_docs) || !is_dbl(d$time_weights, n_docs)) {
    return("its time stamps or weights do not match its documents")
  }
  # Well-formed but impossible values would give NaN Beta shapes or
  # negative weights without a word.
  if (any(!is.finite(d$times) | d$times <= 0 | d$times >= 1)) {
    return("its time stamps are not all inside (0, 1)")
  }
  if (any(!is.finite(d$time_weights) | d$time_weights < 0 |
          d$time_weights > 1)) {
    return("its time weights are not all between 0 and 1")
  }
  if (any(!is.finite(d$alpha) | d$alpha <= 0) || !is.finite(d$beta) ||
      d$beta <= 0) {
    return("its priors are not positive finite numbers")
  }
  # A symmetric prior is read from the settings (chain_prior()).
  set <- ch$setup
  if (!general && (!is.numeric(set$alpha) || !is.numeric(set$beta) ||
                   !identical(as.double(set$alpha), d$alpha) ||
                   !identical(as.double(set$beta), d$beta))) {
    return("its priors differ from its settings")
  }
  if (!is.null(d$sampler) && !(identical(d$sampler, "dense") ||
                               identical(d$sampler, "sparse"))) {
    return("its sampler is neither \"dense\" nor \"sparse\"")
  }
  if (!is.null(d$threads) &&
      (!is_int(d$threads, 1) || d$threads < 1 ||
       (d$threads > 1 && identical(d$sampler, "sparse")))) {
    return(paste("its threads are not a whole number of 1 or more",
                 "on the dense sampler"))
  }
  if (!is.null(d$time_model)) {
    if (!identical(d$time_model, "share") ||
        !is_int(d$folds, n_docs) || any(d$folds < 0 | d$folds >= 5)) {
      return("its time model is not \"share\" with a fold per document")
    }
    if (!is.null(s$z)) {
      problem <- share_state_problem(s, d$k)
      if (!is.null(problem)) return(problem)
    }
  }
  if (!is_int(s$sweeps, 1) || s$sweeps < 0) return("its sweep count is missing")
  if (!is_int(s$z, n_tokens) || any(s$z < 0 | s$z >= d$k)) {
    return("its topic assignments are not topics of its tokens")
  }
  if (!is.double(s$psi) || !identical(dim(s$psi), c(d$k, 2L)) ||
      any(!is.finite(s$psi)) || any(s$psi <= 0)) {
    return("its Beta shapes are not a K x 2 matrix of positive numbers")
  }
  if (!is_trace(s$trace)) {
    return(sprintf("its trace is not a data frame of columns %s",
                   paste(trace_columns, collapse = ", ")))
  }
  if (!is.double(s$loglik) || length(s$loglik) != 4) {
    return("its final log-likelihood is missing")
  }
  if (!is.null(s$nkw_mean) &&
      (!is.double(s$nkw_mean) ||
         !identical(dim(s$nkw_mean), c(d$k, d$vocab_size)) ||
         any(!is.finite(s$nkw_mean)) || any(s$nkw_mean < 0))) {
    return("its mean topic-word counts are not a K x V matrix of counts")
  }
  if (!is_int(p$max, 1) || !is.integer(p$target) || length(p$target) != 1 ||
      !is_int(p$trace_every, 1) || !is_int(p$checkpoint_every, 1)) {
    return("its plan is missing")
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
