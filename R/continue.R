#' Continue a chain, or resume it from a checkpoint
#'
#' Runs more sweeps of the same Gibbs chain a model was fitted with, from
#' its final topic assignments and Beta shapes, or resumes a run from the
#' checkpoint file it wrote (see `checkpoint` in [qm_fit()]). The corpus is
#' not needed again: the model and the checkpoint carry it.
#'
#' Continuing is exact. With R's random number generator untouched in
#' between, `qm_fit(..., n_iter = a)` followed by `qm_continue(fit, b)` gives
#' a model [identical()] to `qm_fit(..., n_iter = a + b)`, trace and call
#' included (the continued model's `call` asks for `a + b` sweeps). A run
#' resumed from its checkpoint restores the generator's state saved with it,
#' so the finished model is identical to the one the run would have given
#' had it not been stopped, and the generator is left where that run would
#' have left it.
#'
#' A model fitted by an earlier version of quillmere, which kept no running
#' mean of its counts (`fit$nkw_mean`, see *Word distributions* in
#' [qm_fit()]), is continued with its final counts as the mean's start.
#'
#' @param fit A model fitted by [qm_fit()] (or by `qm_continue()`), or the
#'   path of a checkpoint file.
#' @param n_iter For a model: the number of further sweeps (0 returns the
#'   model unchanged), or `"auto"` to run until the trace levels off,
#'   checking every 50 sweeps, for at most 5,000 further sweeps (see
#'   [qm_trace] for the rule). For a checkpoint: missing to finish the run
#'   the checkpoint belongs to (as planned by its `n_iter`), or the number
#'   of sweeps to run from the checkpoint's state instead.
#' @param verbose Print the sampler's line "iteration N / M" every 50
#'   sweeps, counted from the chain's start; the progress display is as in
#'   [qm_fit()].
#' @param checkpoint,checkpoint_every For a model: write a checkpoint of
#'   the continued run every `checkpoint_every` sweeps, as in [qm_fit()].
#'   A resumed checkpoint goes on writing to its own file at its own
#'   interval, and these arguments must be left alone.
#' @param threads For a model: the threads of the further sweeps, as in
#'   [qm_fit()]; by default the model's own (`fit$threads`, 1 for a model
#'   fitted without). A resumed checkpoint goes on with its own.
#' @return A `qm_model` (see [qm_fit()]). A warning of class
#'   `"quillmere_not_converged"` says when the trace has still not levelled
#'   off.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 40, verbose = FALSE)
#' fit <- qm_continue(fit, 60, verbose = FALSE)
#' fit$n_iter
#'
#' \donttest{
#' # A checkpointed run, resumed from its file.
#' path <- tempfile(fileext = ".rds")
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 100, checkpoint = path, checkpoint_every = 50,
#'               verbose = FALSE)
#' again <- qm_continue(path, verbose = FALSE)
#' identical(again, fit)
#' }
#' @export
qm_continue <- function(fit, n_iter, verbose = FALSE,
                        checkpoint = NULL, checkpoint_every = 100,
                        threads = NULL) {
  check_flag(verbose, "verbose")
  if (is.character(fit)) {
    if (!missing(checkpoint) || !missing(checkpoint_every)) {
      qm_abort(paste0("A resumed checkpoint goes on writing to its own file; ",
                      "leave `checkpoint` and `checkpoint_every` unset."))
    }
    if (!is.null(threads)) {
      qm_abort(paste0("A resumed checkpoint goes on with its own threads; ",
                      "leave `threads` unset."))
    }
    return(resume_checkpoint(fit, n_iter, verbose))
  }
  check_chain(fit, "fit")
  threads <- if (is.null(threads)) chain_threads(fit) else check_threads(threads)
  thread_sampler(chain_sampler(fit), threads)
  if (is.null(fit$tokens)) {
    qm_abort("`fit` does not carry its tokens, so it cannot be continued.")
  }
  mean <- fit$nkw_mean
  if (!is.null(mean) && !identical(dim(mean), c(fit$k, length(fit$vocab)))) {
    qm_abort(sprintf(paste0(
      "`fit` cannot be continued: its mean counts `nkw_mean` do not fit its ",
      "%d topics and %d terms."), fit$k, length(fit$vocab)))
  }
  if (missing(n_iter)) {
    qm_abort("`n_iter` is required: the number of further sweeps, or \"auto\".")
  }
  n_iter <- check_n_iter(n_iter, lower = 0)
  checkpoint <- check_checkpoint_path(checkpoint)
  chain <- chain_of_model(fit, threads)
  chain$plan <- chain_plan(n_iter, chain$state$sweeps, fit$trace_every,
                           checkpoint, checkpoint_every)
  model <- chain_model(run_chain(chain, verbose))
  # Fields the chain does not touch stay as they were, in their order.
  fit[names(model)] <- model
  if (is.null(model$calibration_skipped)) {
    fit$dating <- model$dating
  } else {
    # Kept in its place, for the calibration asked for later.
    fit["dating"] <- list(NULL)
    fit$calibration_skipped <- model$calibration_skipped
  }
  warn_not_converged(fit)
}
