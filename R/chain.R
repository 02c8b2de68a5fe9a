# A chain is everything a run of the sampler needs to go on from where it
# stopped: the token layout and priors it samples with, the settings the
# model is built from, the plan (how many sweeps, how often to trace and to
# checkpoint) and the state (topics z, Beta shapes psi, the trace so far and
# the number of sweeps done). qm_fit(), qm_continue() and checkpoints all
# drive the same loop, so a chain split into pieces runs exactly the sweeps
# of the unsplit one.

# n_iter = "auto": convergence is checked every `auto_check_every` sweeps
# (counted from the chain's start) and the run stops at the first check
# that finds the trace levelled off, or after `auto_max_sweeps` sweeps.
auto_check_every <- 50L
auto_max_sweeps <- 3000L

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

new_chain <- function(tokens, unit_time, weights, k, vocab, alpha, beta,
                      plan, setup, sampler = "dense") {
  list(
    data = list(words = tokens$words, offsets = tokens$offsets,
                times = unit_time, weights = weights, k = as.integer(k),
                vocab_size = length(vocab), alpha = as.double(alpha),
                beta = as.double(beta), sampler = sampler),
    setup = setup, plan = plan,
    state = list(z = NULL, psi = NULL, sweeps = 0L,
                 trace = empty_trace(), loglik = NULL, path = NULL)
  )
}

empty_trace <- function() {
  matrix(double(), 0, 5, dimnames = list(NULL, c("sweep", "words", "topics",
                                                 "time", "total")))
}

# Runs the chain to the end of its plan; returns the chain with `out`, the
# routine's result of the last piece (NULL when no sweep was run).
run_chain <- function(chain, verbose) {
  plan <- chain$plan
  auto <- is.na(plan$target)
  stop_at <- if (auto) plan$max else plan$target
  n_tokens <- length(chain$data$words)
  saved_at <- if (is.null(plan$checkpoint)) NA else chain$state$sweeps
  out <- NULL
  repeat {
    done <- chain$state$sweeps
    if (done >= stop_at) break
    if (auto && done %% auto_check_every == 0 &&
        isTRUE(trace_converged(as.data.frame(chain$state$trace), done,
                               n_tokens))) {
      if (verbose) cat(sprintf("levelled off after %d sweeps\n", done))
      break
    }
    every <- c(if (auto) auto_check_every,
               if (!is.null(plan$checkpoint)) plan$checkpoint_every)
    upto <- as.integer(min(c(stop_at, (done %/% every + 1) * every)))
    # The last piece's tables are not needed while the next one samples.
    out <- NULL
    out <- run_piece(chain, upto - done, verbose, stop_at)
    chain$state <- list(z = out$z, psi = out$psi, sweeps = upto,
                        trace = rbind(chain$state$trace, out$trace),
                        loglik = out$loglik, path = out$path)
    if (!is.null(plan$checkpoint) && upto %% plan$checkpoint_every == 0) {
      write_checkpoint(chain, plan$checkpoint)
      saved_at <- upto
    }
  }
  if (!is.null(plan$checkpoint) && !identical(saved_at, chain$state$sweeps)) {
    write_checkpoint(chain, plan$checkpoint)
  }
  chain$out <- out
  chain
}

run_piece <- function(chain, n_sweeps, verbose, sweep_total) {
  d <- chain$data
  s <- chain$state
  train <- train_routine(d$sampler)
  train(d$words, d$offsets, d$times, d$weights, d$k, d$vocab_size, d$alpha,
        d$beta, as.integer(n_sweeps), verbose, s$z, s$psi,
        chain$plan$trace_every, s$sweeps, as.integer(sweep_total))
}

# The fitted model of a finished chain. The routine's result is taken out
# of the chain so that only this frame holds it: R then names its count
# tables in place, where naming them in any function it is passed to would
# copy them. Pass the chain straight from run_chain(), unbound, for the same
# reason.
chain_model <- function(chain) {
  out <- chain$out
  chain$out <- NULL
  if (is.null(out)) out <- counts_from_state(chain)
  st <- chain$setup
  topics <- topic_names(nrow(out$ndk))
  dimnames(out$ndk) <- list(topics, st$documents)
  dimnames(out$nkw) <- list(topics, st$vocab)
  call <- st$call
  if (isTRUE(st$continued)) call <- call_with_n_iter(call, chain$state$sweeps)
  model <- new_model(out, vocab = st$vocab, documents = st$documents,
                     doc_lengths = st$doc_lengths, time = st$time,
                     scale = st$scale, alpha = st$alpha, beta = st$beta,
                     n_iter = chain$state$sweeps,
                     time_weight = st$time_weight, call = call)
  attach_chain(model, chain)
}

# The chain's fields of a model (see ?qm_fit).
attach_chain <- function(model, chain) {
  s <- chain$state
  model$z <- s$z
  model$tokens <- chain$data$words
  model$trace <- trace_frame(s$trace)
  model$loglik <- s$loglik
  model$trace_every <- chain$plan$trace_every
  model$converged <- trace_converged(model$trace, s$sweeps,
                                     length(chain$data$words))
  model$native_path <- s$path
  model$sampler <- if (is.null(chain$data$sampler)) "dense" else
    chain$data$sampler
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
       nk = tabulate(z + 1L, k), psi = chain$state$psi)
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

# The chain a model carries, to be run further.
chain_of_model <- function(fit) {
  k <- nrow(fit$psi)
  list(
    data = list(words = fit$tokens,
                offsets = as.integer(c(0, cumsum(fit$doc_lengths))),
                times = time_to_unit(fit$time_scale, fit$time),
                weights = token_time_weights(fit$time_weight,
                                             fit$doc_lengths),
                k = k, vocab_size = length(fit$vocab),
                alpha = as.double(fit$alpha), beta = as.double(fit$beta),
                sampler = if (is.null(fit$sampler)) "dense" else fit$sampler),
    setup = list(vocab = fit$vocab, documents = fit$documents,
                 doc_lengths = fit$doc_lengths, time = fit$time,
                 scale = fit$time_scale, alpha = fit$alpha, beta = fit$beta,
                 time_weight = fit$time_weight, call = fit$call,
                 continued = TRUE),
    plan = NULL,
    state = list(z = fit$z, psi = unname(fit$psi),
                 sweeps = as.integer(fit$n_iter),
                 trace = trace_matrix(fit$trace), loglik = fit$loglik,
                 path = fit$native_path)
  )
}
