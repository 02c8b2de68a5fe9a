#' The chain's log-likelihood trace and convergence
#'
#' Every fit records the joint log-likelihood of its state every
#' `trace_every` sweeps (see [qm_fit()]) in `fit$trace`, a data frame with
#' columns `sweep`, `words`, `topics`, `time` and `total`. `logLik()` returns
#' the value of the final state; `plot(fit, type = "trace")` (base graphics)
#' and `autoplot(fit, type = "trace")` (\pkg{ggplot2}) draw the trace,
#' shading the last fifth of the run on which convergence is judged.
#' `plot_trace()` and `autoplot_trace()` are their deprecated former names.
#'
#' @section The log-likelihood: For a state with K topics, V terms and D
#'   documents (topic-term counts `n_kw`, topic sizes `n_k`, document-topic
#'   counts `n_dk`, document lengths `n_d`), the Beta shapes `(a_k, b_k)`
#'   re-estimated after the sweep, rescaled time stamps `t_d` in (0, 1) and
#'   each document's per-token time weight `w_d = min(1, time_weight / n_d)`:
#'   \preformatted{
#'   words  = sum_k [ lgamma(V beta) - lgamma(n_k + V beta)
#'                    + sum_w (lgamma(n_kw + beta) - lgamma(beta)) ]
#'   topics = sum_d [ lgamma(K alpha) - lgamma(n_d + K alpha)
#'                    + sum_k (lgamma(n_dk + alpha) - lgamma(alpha)) ]
#'   time   = sum_d w_d sum_k n_dk [ (a_k - 1) log t_d
#'                    + (b_k - 1) log1p(-t_d) - lbeta(a_k, b_k) ]
#'   total  = words + topics + time
#'   }
#'   `words` is the log probability of the tokens given their topics with
#'   the topics' word distributions integrated out, `topics` that of the
#'   topic assignments with the documents' proportions integrated out, and
#'   `time` the weighted log Beta density of the time stamps, exactly the
#'   weight with which time enters the sampler. The row for sweep 0 (the
#'   random start, all shapes 1) is recorded as well. Under general priors
#'   (see [qm_fit()]) `lgamma(V beta)` and `lgamma(n_k + V beta)` read the
#'   topic's prior total `B_k = sum_w beta_kw`, `lgamma(n_kw + beta) -
#'   lgamma(beta)` the word's own `beta_kw`, `K alpha` the sum of the
#'   `alpha_k` and `lgamma(n_dk + alpha) - lgamma(alpha)` the topic's own
#'   `alpha_k`, each at the priors of that sweep; the trace then also holds
#'   `alpha` (their sum) and `beta`.
#'
#' @section Convergence: A chain counts as levelled off when its total
#'   log-likelihood rose by at most a tolerance over the last fifth of the
#'   run: 0.005 nats per token (the per-token perplexity improving by less
#'   than 0.5 %), or `5 / sqrt(N)` nats per token for a corpus of `N` tokens
#'   when that is larger (under a million tokens). The rise is the
#'   least-squares slope of the trace rows from the last one at or before
#'   80 % of the sweeps to the end, times a fifth of the sweeps, so that no
#'   single noisy row decides it. When the last fifth is shorter than 300
#'   sweeps the slope is read over the last 300 (over the last half of a
#'   run shorter than 600): a fifth of a short run has too few rows to show
#'   a slow climb. A trace with fewer than two rows in that stretch cannot
#'   be judged (`fit$converged` is `NA`).
#'
#'   With learned priors (the default) the log-likelihood's scale moves
#'   with them, so a chain counts as levelled off only when, besides, the
#'   stretch judged begins after their first update (sweep 60 under the
#'   default `learn`), and each learned prior has settled: its share of the
#'   mass it smooths, `A / (A + n)` for alpha's sum `A` against the mean
#'   document length `n`, and `V beta / (V beta + m)` against the mean
#'   topic size `m` (tokens over topics), moved by at most half a
#'   percentage point (0.005) over the same last fifth. That share is how
#'   much a change of the prior moves the proportions and word
#'   distributions, so an alpha that sinks towards 0 on documents of a
#'   single topic, where it no longer matters, does not hold the chain up.
#'   The trace's columns `alpha` (the sum) and `beta` show the priors'
#'   path; `print()` says when they are what keeps a chain from counting
#'   as levelled off, and so does the warning of a fixed `n_iter`.
#'
#'   The tolerance is measured, not guessed (bench: CNV-01, a row of the
#'   benchmark register bench/CLAIMS.md in the package's source: two
#'   real corpora at 20, 50 and 100 topics, 2,000 to 3,000 sweeps each). On
#'   the chains that had levelled off, the rise still fluctuated from check
#'   to check with a standard deviation of 1.2 to 3.1 (median 2.35) divided
#'   by `sqrt(N)` nats per token, so `5 / sqrt(N)` is about twice the
#'   sampler's own noise. Once a chain met the rule, 75 to 100 % of its
#'   later checks (every 50 sweeps) met it too. Tighter tolerances (0.002,
#'   0.003) failed up to 39 % of the later checks of the same chains; a
#'   looser one (`6 / sqrt(N)`, or 0.01) stopped the 20-topic State of the
#'   Union chain at 650 sweeps, after which it rose again by up to 0.034
#'   nats per token over a fifth of its run.
#'
#' @param x,object A model fitted by [qm_fit()].
#' @param terms Which columns of the trace to draw: any of `"total"`,
#'   `"words"`, `"topics"`, `"time"`; one panel each.
#' @param main,xlab,ylab Title and axis labels (base graphics).
#' @param ... For `logLik()`, unused. For the base graphics plot, further
#'   graphical parameters passed to [graphics::plot()]; for the ggplot,
#'   unused.
#' @return `logLik()`: an object of class `logLik`, the total
#'   log-likelihood of the final state, with attributes `df`, the number of
#'   free parameters of the point estimates `phi`, `theta` and `psi`
#'   (`K (V - 1) + D (K - 1) + 2 K`), and `nobs`, the number of tokens, and
#'   `terms`, the four terms above. The value is a collapsed likelihood (the
#'   word and topic proportions integrated out), so [AIC()] and [BIC()]
#'   computed from it are rough at best and no guide to choosing `k`.
#'   The base graphics plot returns `x` invisibly; the ggplot a ggplot
#'   object.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 100, trace_every = 5, verbose = FALSE)
#' tail(fit$trace)
#' logLik(fit)
#' plot(fit, type = "trace")
#' @name qm_trace
NULL

#' @rdname qm_trace
#' @export
logLik.qm_model <- function(object, ...) {
  check_chain(object, "object")
  k <- object$k
  v <- length(object$vocab)
  d <- length(object$documents)
  structure(unname(object$loglik[["total"]]),
            df = k * (v - 1) + d * (k - 1) + 2 * k,
            nobs = sum(object$doc_lengths),
            terms = object$loglik, class = "logLik")
}

trace_terms <- c("total", "words", "topics", "time")

# The trace has one form, in the chain and in the model alike: a data frame
# of these columns, `sweep` integer and the four terms double. The routine
# returns its rows as a matrix of the same columns; trace_rows() is the one
# place that turns them into the frame.
trace_columns <- c("sweep", "words", "topics", "time", "total")

# A chain under general priors also records, per row, the sum of the
# alpha_k and beta (the alpha_k themselves in the chain's trace_alpha).
trace_prior_columns <- c("alpha", "beta")

trace_rows <- function(m) {
  general <- "beta" %in% colnames(m)
  tr <- m[, trace_columns, drop = FALSE]
  out <- data.frame(sweep = as.integer(tr[, 1L]), words = tr[, 2L],
                    topics = tr[, 3L], time = tr[, 4L], total = tr[, 5L])
  if (general) {
    alpha <- m[, grepl("^alpha[0-9]+$", colnames(m)), drop = FALSE]
    out$alpha <- rowSums(alpha)
    out$beta <- m[, "beta"]
  }
  out
}

empty_trace <- function() {
  trace_rows(matrix(double(), 0, length(trace_columns),
                    dimnames = list(NULL, trace_columns)))
}

# The rows of two pieces of a chain, numbered as a frame built at once.
bind_trace <- function(a, b) {
  out <- rbind(a, b)
  attr(out, "row.names") <- .set_row_names(nrow(out))
  out
}

is_trace <- function(tr) {
  is.data.frame(tr) &&
    (identical(names(tr), trace_columns) ||
       identical(names(tr), c(trace_columns, trace_prior_columns))) &&
    is.integer(tr$sweep) &&
    all(vapply(tr[-1L], is.double, logical(1)))
}

# Nats per token by which a chain may still rise over the last fifth of
# its run and count as levelled off: 0.005 (the per-token perplexity still
# improving by under 0.5 %), or on smaller corpora about twice the
# sampler's own noise in that rise, which bench/CLAIMS.md's CNV-01 measured at
# a median of 2.35 / sqrt(tokens) on chains that had levelled off.
convergence_tolerance <- 0.005
convergence_noise <- 2.5

trace_tolerance <- function(n_tokens) {
  max(convergence_tolerance, 2 * convergence_noise / sqrt(n_tokens))
}

# The rise of the total log-likelihood over the last fifth of `n_sweeps`
# sweeps, per token: the least-squares slope of the trace over the stretch
# judged (judged_rows()), times a fifth of the run. NA when fewer than two
# rows fall in that stretch.
trace_rise <- function(trace, n_sweeps, n_tokens) {
  rows <- judged_rows(trace, n_sweeps)
  if (length(rows) < 2) return(NA_real_)
  fifth_slope(trace$sweep[rows], trace$total[rows]) * (n_sweeps / 5) /
    n_tokens
}

# Learned priors move the log-likelihood's scale as they settle, so a chain
# whose priors are learned is judged only on a stretch that begins after
# their first update, and only once each prior has stopped drifting. A
# prior is judged by its share of the mass it smooths, which is how much it
# moves the estimates: alpha's sum A against a mean document of n tokens,
# A / (A + n), and beta against a mean topic of m tokens, V beta /
# (V beta + m). Over the last fifth that share may move by at most
# `prior_tolerance` (half a percentage point; bench/convergence/stop-rule.md).
# A relative tolerance would never be met by an alpha that sinks towards 0
# on documents of one topic each, where it no longer matters.
prior_tolerance <- 0.005

# The learning schedule of a chain's or model's priors (`prior` as in
# fit$prior) with the names of the priors learned and the sizes their
# shares are judged against; NULL when no prior is learned.
learned_schedule <- function(prior, n_tokens, n_docs, k, n_terms) {
  # Covariates move alpha on the same schedule as learning does.
  moves <- prior$kind %in% c("learn", "covariates")
  if (is.null(prior) || !any(moves)) return(NULL)
  c(prior$schedule,
    list(learned = names(prior$kind)[moves],
         covariates = identical(prior$kind[["alpha"]], "covariates"),
         doc_length = n_tokens / n_docs, topic_size = n_tokens / k,
         n_terms = n_terms))
}

chain_schedule <- function(chain) {
  d <- chain$data
  learned_schedule(chain$setup$prior, length(d$words),
                   length(d$offsets) - 1L, d$k, d$vocab_size)
}

model_schedule <- function(model) {
  learned_schedule(model$prior, sum(model$doc_lengths),
                   length(model$doc_lengths), model$k, length(model$vocab))
}

# The first sweep after which learned priors are updated.
first_update <- function(schedule) {
  first <- function(every) (schedule$burnin %/% every + 1L) * every
  if (!isTRUE(schedule$covariates)) return(first(schedule$every))
  # The covariates' refits have their own cadence; a learned beta its own.
  max(first(covariates_every(schedule)),
      if ("beta" %in% schedule$learned) first(schedule$every))
}

# The drift of a learned prior over the last fifth of `n_sweeps` sweeps:
# the least-squares slope of its share (see prior_tolerance) times a fifth
# of the run, in absolute value.
prior_drift <- function(trace, column, n_sweeps, schedule) {
  rows <- fifth_rows(trace, n_sweeps)
  if (column == "alpha" && isTRUE(schedule$covariates)) {
    # Refits of the covariates can be further apart than a fifth of the
    # run, which would then look settled between two of them: the stretch
    # reaches back to the last refit's step.
    rows <- refit_rows(trace, n_sweeps, covariates_every(schedule))
  }
  if (length(rows) < 2) return(NA_real_)
  mass <- trace[[column]][rows]
  if (column == "alpha") {
    share <- mass / (mass + schedule$doc_length)
  } else {
    mass <- mass * schedule$n_terms
    share <- mass / (mass + schedule$topic_size)
  }
  abs(fifth_slope(trace$sweep[rows], share)) * (n_sweeps / 5)
}

# The stretch of the trace the rise is read from: the last fifth of the
# run, or the last `min_judged_sweeps` sweeps (the last half of a run
# shorter than twice that) when that is longer. Over a fifth of a short run
# the trace has too few rows to show a slow climb: on inaugural paragraphs
# (60,000 tokens) the chain met the rule at 400 sweeps on a fifth that
# looked flat and then gained 0.14 nats per token; read over its last 300
# sweeps it stops at 800, and every longer run stops where it did
# (bench/convergence/stop-rule.md).
min_judged_sweeps <- 300

judged_start <- function(n_sweeps) {
  n_sweeps - max(n_sweeps / 5, min(min_judged_sweeps, n_sweeps / 2))
}

judged_rows <- function(trace, n_sweeps) {
  sweep <- as.double(trace$sweep)
  first <- which(sweep <= judged_start(n_sweeps))
  if (length(first) == 0) return(integer())
  seq(max(first), length(sweep))
}

# The rows of the last fifth of a run, from the last one at or before
# 80 % of the sweeps to the end.
fifth_rows <- function(trace, n_sweeps) {
  sweep <- as.double(trace$sweep)
  first <- which(sweep <= n_sweeps - n_sweeps / 5)
  if (length(first) == 0) return(integer())
  seq(max(first), length(sweep))
}

# The rows of the last fifth of a run, or from the last refit every
# `every` sweeps before its end when that is earlier.
refit_rows <- function(trace, n_sweeps, every) {
  sweep <- as.double(trace$sweep)
  from <- min(n_sweeps - n_sweeps / 5, ((n_sweeps - 1) %/% every) * every)
  first <- which(sweep <= from)
  if (length(first) == 0) return(integer())
  seq(max(first), length(sweep))
}

fifth_slope <- function(sweep, y) {
  x <- as.double(sweep) - mean(as.double(sweep))
  sum(x * (y - mean(y))) / sum(x * x)
}

# Why the learned priors keep a chain from counting as levelled off, or
# NULL: "not yet updated" (the judged stretch starts before their first
# update) or the drift of the prior that moved most.
priors_unsettled <- function(trace, n_sweeps, schedule) {
  if (is.null(schedule) || is.null(trace$alpha)) return(NULL)
  # The whole stretch the rise is read from, not only its last fifth.
  if (judged_start(n_sweeps) < first_update(schedule)) {
    return(list(why = "not yet updated"))
  }
  drift <- vapply(schedule$learned, function(col) {
    prior_drift(trace, col, n_sweeps, schedule)
  }, double(1))
  names(drift) <- schedule$learned
  drift <- drift[!is.na(drift)]
  if (length(drift) == 0 || all(drift <= prior_tolerance)) return(NULL)
  worst <- which.max(drift)
  list(why = "drifting", prior = names(drift)[worst], drift = drift[[worst]])
}

trace_converged <- function(trace, n_sweeps, n_tokens, schedule = NULL) {
  rise <- trace_rise(trace, n_sweeps, n_tokens)
  if (is.na(rise)) return(NA)
  rise <= trace_tolerance(n_tokens) &&
    is.null(priors_unsettled(trace, n_sweeps, schedule))
}

# The warning a run that has not levelled off ends with.
warn_not_converged <- function(model) {
  if (!identical(model$converged, FALSE)) return(invisible(model))
  n <- sum(model$doc_lengths)
  rise <- trace_rise(model$trace, model$n_iter, n)
  schedule <- model_schedule(model)
  if (rise <= trace_tolerance(n)) {
    what <- priors_text(priors_unsettled(model$trace, model$n_iter, schedule),
                        schedule, model$n_iter)
    msg <- sprintf(paste0(
      "The chain has not levelled off: %s. Run more sweeps with ",
      "qm_continue(fit, n_iter = %d)."), what, model$n_iter)
  } else {
    msg <- sprintf(paste0(
      "The chain has not levelled off: its log-likelihood still rose by %s ",
      "nats per token (%s in all) per fifth of its %d sweeps (read from ",
      "sweep %s on), more than the tolerance of %s. Run more sweeps with ",
      "qm_continue(fit, n_iter = %d)."),
      format(signif(rise, 2)), format(round(rise * n), big.mark = ","),
      model$n_iter, format(judged_start(model$n_iter)),
      format(signif(trace_tolerance(n), 2)), model$n_iter)
  }
  warning(warningCondition(msg, class = "quillmere_not_converged",
                           call = entry_call()))
  invisible(model)
}

# What keeps learned priors from counting as settled, in words.
priors_text <- function(unsettled, schedule, n_sweeps) {
  if (identical(unsettled$why, "not yet updated")) {
    return(sprintf(paste0("its %s first updated after ",
                          "sweep %d, after the stretch judged begins (sweep ",
                          "%s of its %d)"),
                   if (isTRUE(schedule$covariates)) {
                     "priors (the covariates' refits included) are"
                   } else "learned priors are",
                   first_update(schedule),
                   format(judged_start(n_sweeps)), n_sweeps))
  }
  what <- if (unsettled$prior == "alpha" && isTRUE(schedule$covariates)) {
    "alpha (the mean over documents of their prior from the covariates)"
  } else {
    sprintf("learned %s", unsettled$prior)
  }
  sprintf(paste0("its %s still moved by %s percentage points of ",
                 "the mass it smooths (tolerance %s) over the last fifth ",
                 "of its %d sweeps"),
          what, format(signif(100 * unsettled$drift, 2)),
          format(100 * prior_tolerance), n_sweeps)
}

# One line for print(): whether the trace has levelled off, and the native
# path the sweeps ran on.
chain_status_line <- function(x) {
  if (is.null(x$trace)) return(NULL)
  path <- if (is.null(x$native_path)) "" else
    sprintf("; native path %s", x$native_path)
  if (identical(x$sampler, "sparse")) path <- paste0(path, "; sparse sampler")
  if (nrow(x$trace) == 0) {
    return(sprintf("trace: not recorded (trace_every = 0)%s", path))
  }
  n <- sum(x$doc_lengths)
  rise <- trace_rise(x$trace, x$n_iter, n)
  schedule <- model_schedule(x)
  unsettled <- if (is.na(rise)) NULL else
    priors_unsettled(x$trace, x$n_iter, schedule)
  state <- if (is.na(rise)) "too short to judge" else
    sprintf("%s (rose %s nats/token per fifth of the run, tolerance %s%s)",
            if (rise > trace_tolerance(n)) "still rising" else
              if (is.null(unsettled)) "levelled off" else
                "priors not settled", format(signif(rise, 2)),
            format(signif(trace_tolerance(n), 2)),
            if (is.null(unsettled)) "" else
              paste0("; ", priors_text(unsettled, schedule, x$n_iter)))
  sprintf("trace: %s; log-likelihood %s%s", state,
          format(round(x$loglik[["total"]]), big.mark = ","), path)
}
