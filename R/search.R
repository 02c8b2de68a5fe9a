#' Choose k (and the time weight) by fitting a grid of models
#'
#' Fits a model for every combination of number of topics, time weight and
#' seed on the same training documents and scores each on the same
#' held-out documents, so that a choice of k can be justified by held-out
#' fit, topic quality, dating error and stability across seeds together.
#'
#' @param x The corpus, in any format [qm_fit()] accepts.
#' @param time One time stamp per document, as for [qm_fit()].
#' @param k Numbers of topics to try.
#' @param time_weight Time weights to try; `NULL`, the default, fits with
#'   [qm_fit()]'s own default (the table reports the value used).
#' @param seeds Seeds to try. Every cell is fitted after
#'   `set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
#'   sample.kind = "Rejection")`, so it equals a `set.seed(seed)` and
#'   [qm_fit()] call in a fresh session on the training documents
#'   (`x[-attr(result, "holdout"), ]`).
#' @param holdout Which documents are held out for scoring, the same for
#'   every cell: a share of the units (documents, or the groups of
#'   `groups`) drawn at random, at least 0 and below 1 (at least one unit
#'   when above 0); or a logical vector, or a vector of row numbers (whole
#'   numbers of at least 1), naming the held-out documents. `0` holds out
#'   nothing (no perplexity or dating error).
#' @param groups Optional grouping of the documents (one value per
#'   document, for example the speech each paragraph belongs to), so that a
#'   share `holdout` of whole groups is held out and no group is split
#'   between training and scoring.
#' @param holdout_seed Seed of the draw of held-out units and of the split
#'   of each held-out document into halves (see [qm_perplexity()]); the
#'   caller's random number stream is left as it was.
#' @param n_terms Number of top terms for coherence and exclusivity (see
#'   [qm_quality()]).
#' @param foldin_iter Number of fold-in sweeps for perplexity and dating
#'   (the `n_iter` of [qm_perplexity()] and [qm_predict_time()]; `n_iter`
#'   itself, given here, goes to [qm_fit()]). Perplexity takes the final
#'   state of one fold-in chain, as [qm_perplexity()] does; dating the mean
#'   of the last half of these sweeps over 4 chains, as
#'   [qm_predict_time()] does.
#' @param keep_fits Keep the fitted models (attribute `"fits"`, in the
#'   order of the table's rows) so that the chosen one needs no refit.
#' @param dating Score the dating error, the default. With `FALSE` the
#'   cells are fitted with `calibrate = FALSE` (see [qm_fit()]) and
#'   `dating_error` is `NA`: the dating calibration, most of a cell's time
#'   on small corpora, is not paid for. Kept fits are then calibrated when
#'   first dated. With `holdout = 0` there is nothing to date, and the cells
#'   are fitted so too.
#' @param prevalence,data Covariates in every cell's document prior, as in
#'   [qm_fit()]: `prevalence` a one-sided formula, `data` the covariates of
#'   all documents of `x` (one row per document; without it, `x`'s
#'   docvars). Cells are fitted on the training documents' rows, and the
#'   held-out documents are scored and dated under their own covariates.
#' @param n,n_foldin Deprecated names of `n_terms` and `foldin_iter`.
#' @param ... Further arguments to [qm_fit()], for example `n_iter`,
#'   `alpha` or `beta`.
#'
#' @return A data frame of class `qm_search`, one row per cell, ordered by
#'   `k`, `time_weight` and `seed`, with columns
#'   \describe{
#'     \item{`k`, `time_weight`, `seed`}{the cell;}
#'     \item{`perplexity`}{held-out perplexity by document completion
#'       ([qm_perplexity()]) of the held-out documents, the first halves
#'       folded in with their time stamps (those outside the training span
#'       undated);}
#'     \item{`coherence`, `npmi`, `exclusivity`}{means over the topics of
#'       [qm_quality()] on the training documents;}
#'     \item{`dating_error`}{mean absolute error of the dates
#'       `qm_predict_time(fit, newdata, n_iter = foldin_iter)` gives the
#'       whole held-out documents (those with known terms), with its
#'       averaged fold-in, in years for numeric years (days for `Date`,
#'       seconds for `POSIXct`);}
#'     \item{`stability`}{mean over the cell's topics of their
#'       [qm_stability()] against the fits of the other seeds with the same
#'       `k` and `time_weight` (`NA` with a single seed);}
#'     \item{`seconds`}{wall time of the cell, fit and scores;}
#'     \item{`error`}{`NA`, or the error message of a cell whose fit or
#'       scores failed (its scores are then `NA`).}
#'   }
#'   Attributes: `"holdout"` (row numbers of the held-out documents) and,
#'   with `keep_fits = TRUE`, `"fits"`. Use [plot()][plot.qm_search] or
#'   `ggplot2::autoplot()` to see it.
#'
#' @details The fits run through the \pkg{future} framework, so
#'   [future::plan()] decides where: `plan(sequential)` (the default),
#'   `plan(multisession)` on the cores of one machine, or a cluster or
#'   scheduler backend: `plan(cluster, workers = c("n1", "n2"))` for
#'   machines reached by `ssh`, or a \pkg{future.batchtools} plan for a
#'   batch scheduler (see "Chains on other machines" in [qm_chains]). A
#'   cell needs nothing from the machine it runs on but the installed
#'   package, and a cell's chain whose model its worker could not build is
#'   kept in the caller's temporary folder. Every cell's seed is its own `seed`, and the
#'   held-out documents and halves depend on `holdout_seed` only, so the
#'   table is the same (up to `seconds`) under every plan and number of
#'   workers. Workers load the installed quillmere. The cells with the
#'   largest `k` are started first, so that no worker is left with a long fit
#'   while the others wait, and small cells are sent to the workers in
#'   chunks; only the word distributions come back from a worker unless
#'   `keep_fits = TRUE`. On 8 workers of a shared machine the search of
#'   k = 10, 20, 30, 40 with two seeds ran 4.1 to 4.8 times as fast as
#'   sequentially, against 2.4 before (bench: CHN-02, a row of the
#'   benchmark register bench/CLAIMS.md in the package's source). Progress is reported through \pkg{progressr} when
#'   it is installed: wrap the call in `progressr::with_progress()`.
#'
#'   Everything a cell's fit would refuse (an argument in `...`, a `k` whose
#'   tables would not fit in memory, priors out of range) is refused before
#'   the first fit. A cell that fails while it runs (its worker lost, memory
#'   exhausted) does not take the others with it: its row has the error in
#'   `error` and no scores, the other cells are kept, and a warning says how
#'   many failed.
#'
#' @seealso [qm_perplexity()], [qm_quality()], [qm_stability()].
#' @examples
#' \donttest{
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' s <- qm_search(sotu_dtm[keep, ], sotu_docs$year[keep], k = c(3, 6),
#'                seeds = 1:2, groups = sotu_docs$address[keep],
#'                holdout = 0.2)
#' s
#' plot(s)
#' }
#' @export
qm_search <- function(x, time, k, time_weight = NULL, seeds = 1:3,
                      holdout = 0.1, groups = NULL, holdout_seed = 1,
                      n_terms = 10, foldin_iter = 50, keep_fits = FALSE,
                      dating = TRUE, prevalence = NULL, data = NULL, ...,
                      n, n_foldin) {
  take_renamed_args("qm_search()",
                    c(n = "n_terms", n_foldin = "foldin_iter"))
  if (missing(x)) qm_abort("`x` is required: the corpus.")
  if (missing(k)) qm_abort("`k` is required: the numbers of topics to try.")
  check_grid(k, "k", lower = 1, whole = TRUE)
  if (!is.null(time_weight)) check_grid(time_weight, "time_weight", lower = 0)
  check_grid(seeds, "seeds", lower = -.Machine$integer.max, whole = TRUE)
  check_count(holdout_seed, "holdout_seed", lower = 0)
  check_count(n_terms, "n_terms")
  check_count(foldin_iter, "foldin_iter")
  check_flag(keep_fits, "keep_fits")
  check_flag(dating, "dating")
  fit_args <- list(...)
  reserved <- intersect(names(fit_args), c("x", "time", "k", "time_weight",
                                           "verbose", "calibrate"))
  if (length(reserved) > 0) {
    qm_abort(sprintf("`...` must not set %s: qm_search() sets it%s.",
                     paste0("`", reserved, "`", collapse = ", "),
                     if ("calibrate" %in% reserved) " (see `dating`)" else ""))
  }
  # Cells that report no dating error need no calibration.
  if (!dating) fit_args$calibrate <- FALSE
  need_package("future", "qm_search()")
  need_clue()
  # The workers load the package while the corpus is prepared.
  loading <- start_loading()
  # The table depends on `seeds` and `holdout_seed` alone; the caller's
  # random numbers are left as they were (the future framework draws some
  # of its own).
  state <- rng_state()
  on.exit(restore_rng(state), add = TRUE)

  counts <- as_counts(x, "x")$counts
  n_docs <- nrow(counts)
  check_document_names(counts, "x")
  time <- match_time(x, time, counts)
  check_time(time, n_docs, "time")
  held <- holdout_rows(holdout, groups, n_docs, holdout_seed)
  # Nothing held out, nothing dated: no calibration either.
  if (length(held) == 0) fit_args$calibrate <- FALSE
  train <- setdiff(seq_len(n_docs), held)
  if (length(train) < 2) {
    qm_abort("`holdout` leaves fewer than two training documents.")
  }
  train_counts <- counts[train, , drop = FALSE]
  used <- Matrix::colSums(train_counts) > 0
  train_counts <- train_counts[, used, drop = FALSE]
  train_time <- time[train]
  check_time(train_time, length(train), "time")
  scoring <- scoring_set(counts[held, used, drop = FALSE], time[held],
                         train_time, holdout_seed)
  train_data <- NULL
  if (!is.null(prevalence)) {
    vars <- search_covariates(data, x, n_docs)
    train_data <- vars[train, , drop = FALSE]
    scoring$covariates <- vars[held, , drop = FALSE]
    fit_args$prevalence <- prevalence
  }

  grid <- expand.grid(seed = as.integer(seeds),
                      time_weight = if (is.null(time_weight)) NA_real_ else
                        as.double(time_weight),
                      k = as.integer(k), KEEP.OUT.ATTRS = FALSE)
  grid <- grid[, c("k", "time_weight", "seed")]
  cells <- lapply(seq_len(nrow(grid)), function(i) as.list(grid[i, ]))
  check_cells(cells, train_counts, train_time, fit_args, train_data)
  # Cells on threads share the cores with the cells beside them.
  if (!is.null(fit_args$threads)) {
    check_threads_chains(min(as.integer(fit_args$threads), machine_cores()),
                         length(cells), "cells")
  }
  progress <- progress_function(length(cells))
  # A cell's sweeps cost about k per token; the largest go first.
  results <- run_cells(cells, search_cell, cost = as.double(grid$k),
                       args = list(train_counts = train_counts,
                                   train_time = train_time,
                                   train_data = train_data,
                                   scoring = scoring,
                                   n_terms = as.integer(n_terms),
                                   foldin_iter = as.integer(foldin_iter),
                                   dating = dating, fit_args = fit_args,
                                   progress = progress, keep_fit = keep_fits),
                       loading = loading)
  # A cell's chain whose model its worker could not build is kept here.
  results <- lapply(results, keep_returned_chain)
  failed <- vapply(results, inherits, logical(1), "error")
  stopped <- vapply(results, inherits, logical(1), "quillmere_interrupted")
  for (i in which(failed)) {
    results[[i]] <- failed_cell(cells[[i]], results[[i]], fit_args)
  }
  if (any(stopped)) {
    # One interrupt ends the search; the cells finished before it are kept.
    warning(warningCondition(sprintf(paste0(
      "Interrupted: %d of %d cells had finished and are kept; the others ",
      "have no scores (error \"interrupted\")."), sum(!failed),
      length(cells)), class = "quillmere_interrupted_search",
      call = entry_call()))
  } else if (any(failed)) {
    warning(sprintf(paste0("%d of %d cells failed and have no scores (see ",
                           "the `error` column); the others are kept. ",
                           "First: k = %d, seed %d: %s"), sum(failed),
                    length(cells), cells[[which(failed)[1]]]$k,
                    cells[[which(failed)[1]]]$seed,
                    results[[which(failed)[1]]]$row$error), call. = FALSE)
  }
  fits <- lapply(results, `[[`, "fit")
  table <- do.call(rbind, lapply(results, `[[`, "row"))
  table$stability <- seed_stability(table, fits)
  table <- table[, c("k", "time_weight", "seed", "perplexity", "coherence",
                     "npmi", "exclusivity", "dating_error", "stability",
                     "seconds", "error")]
  rownames(table) <- NULL
  warn_search_not_converged(table, results, keep_fits)
  notes <- Filter(Negate(is.null), lapply(results, `[[`, "dating_note"))
  if (length(notes) > 0) {
    warning(warningCondition(sprintf(paste0(
      "%d of %d cells (dating error with the fixed rule): %s"),
      length(notes), length(cells), conditionMessage(notes[[1]])),
      class = class(notes[[1]]), call = entry_call()))
  }
  structure(table, class = c("qm_search", "data.frame"), holdout = held,
            fits = if (keep_fits) fits else NULL)
}

# Everything a cell's fit would refuse is refused before the first fit:
# the arguments once, by a fit that stops before its first draw, and for
# every cell what depends on its k and time weight (priors, memory).
check_cells <- function(cells, train_counts, train_time, fit_args,
                        train_data = NULL) {
  first <- cells[[1]]
  args <- c(list(x = train_counts, time = train_time, k = first$k,
                 verbose = FALSE),
            if (!is.na(first$time_weight)) list(time_weight =
                                                  first$time_weight),
            fit_args, if (!is.null(train_data)) list(data = train_data))
  suppressWarnings(suppressMessages(with_dry_run(do.call("qm_fit", args))))
  lengths <- Matrix::rowSums(train_counts)
  freq <- Matrix::colSums(train_counts)
  freq <- freq[freq > 0]
  n_terms <- length(freq)
  for (cell in cells) {
    alpha <- if (is.numeric(fit_args$alpha)) fit_args$alpha else 1 / cell$k
    beta <- if (is.numeric(fit_args$beta)) fit_args$beta else 0.01
    tryCatch({
      if (length(alpha) == 1 && length(beta) == 1) {
        check_priors(alpha, beta, cell$k, lengths, n_terms)
      }
      check_fit_memory(cell$k, nrow(train_counts), n_terms, sum(lengths),
                       cell_routine_bytes(cell$k, fit_args, freq,
                                          max(c(lengths, 0)),
                                          nrow(train_counts)))
    }, quillmere_error = function(e) {
      qm_abort(sprintf("The cell k = %d, seed %d cannot be fitted: %s",
                       cell$k, cell$seed, conditionMessage(e)))
    })
  }
  invisible(TRUE)
}

# What a cell's routine adds beside its tables (routine_memory_bytes()),
# from the fit's arguments as qm_fit() would read them.
cell_routine_bytes <- function(k, fit_args, freq, longest, n_docs = 0) {
  beta <- fit_args$beta
  keywords <- fit_args$keywords
  sampler <- resolve_sampler(
    if (is.null(fit_args$sampler)) "auto" else fit_args$sampler, k,
    prior_boosts(fit_args))
  # Seed words kept to their topics take a prior column for every term.
  restrict <- !is.null(keywords) && !isFALSE(fit_args$keyword_restrict)
  columns <- if (is.matrix(beta)) ncol(beta) else if (restrict)
    length(freq) else length(unique(unlist(keywords)))
  prior <- list(boost = matrix(0, 0, columns))
  if (!is.null(fit_args$prevalence)) {
    prior$covariates <- list(rows = integer(n_docs))
  }
  routine_memory_bytes(sampler, k, freq, prior, longest)
}

# The covariates of every document of `x` for `prevalence`: `data`, or
# `x`'s docvars, one row per document.
# The formula itself is checked by the cells' first fit (check_cells()).
search_covariates <- function(data, x, n_docs) {
  vars <- if (!is.null(data)) data else document_variables(x)
  if (is.null(vars)) {
    qm_abort(paste0("`prevalence` needs the documents' covariates: give ",
                    "`data` (a data frame, one row per document of `x`) or ",
                    "`x` as a dfm or corpus with docvars."))
  }
  if (!is.data.frame(vars)) {
    qm_abort(sprintf("`data` must be a data frame, not %s.",
                     describe_class(vars)))
  }
  if (nrow(vars) != n_docs) {
    qm_abort(sprintf("`data` has %d rows for the %d documents of `x`.",
                     nrow(vars), n_docs))
  }
  vars
}

# The row of a cell whose fit or scores failed: no scores, the error.
failed_cell <- function(cell, error, fit_args) {
  weight <- cell$time_weight
  if (is.na(weight)) {
    weight <- if (is.null(fit_args$time_weight)) formals(qm_fit)$time_weight
      else fit_args$time_weight
  }
  row <- data.frame(k = cell$k, time_weight = as.double(weight),
                    seed = cell$seed, perplexity = NA_real_,
                    coherence = NA_real_, npmi = NA_real_,
                    exclusivity = NA_real_, dating_error = NA_real_,
                    seconds = NA_real_,
                    error = conditionMessage(error),
                    stringsAsFactors = FALSE)
  list(row = row, fit = NULL)
}

check_grid <- function(x, arg, lower, whole = FALSE) {
  if (!is.numeric(x) || length(x) == 0 || anyNA(x) || any(!is.finite(x))) {
    qm_abort(sprintf("`%s` must be a non-empty vector of finite numbers.",
                     arg))
  }
  if (whole && any(x != round(x))) {
    qm_abort(sprintf("`%s` must hold whole numbers.", arg))
  }
  if (any(x < lower) || (whole && any(abs(x) > .Machine$integer.max))) {
    qm_abort(sprintf("`%s` must hold values of at least %s.", arg,
                     format(lower)))
  }
  if (anyDuplicated(x)) {
    qm_abort(sprintf("`%s` holds duplicated values.", arg))
  }
  invisible(x)
}

# Row numbers of the held-out documents.
holdout_rows <- function(holdout, groups, n_docs, seed) {
  if (is.logical(holdout) && length(holdout) > 1) {
    if (length(holdout) != n_docs || anyNA(holdout)) {
      qm_abort(sprintf(paste0("A logical `holdout` must have one TRUE/FALSE ",
                              "per document (%d)."), n_docs))
    }
    return(which(holdout))
  }
  if (!is.numeric(holdout) || length(holdout) == 0 || anyNA(holdout)) {
    qm_abort(paste0("`holdout` must be a share between 0 and 1, a logical ",
                    "vector or row numbers."))
  }
  if (length(holdout) > 1 || holdout >= 1) {
    if (any(holdout != round(holdout)) || any(holdout < 1) ||
        any(holdout > n_docs) || anyDuplicated(holdout)) {
      qm_abort(sprintf(paste0("`holdout` as row numbers must be distinct ",
                              "whole numbers between 1 and %d."), n_docs))
    }
    return(sort(as.integer(holdout)))
  }
  if (holdout < 0) {
    qm_abort("`holdout` must be a share between 0 and 1, not negative.")
  }
  if (is.null(groups)) groups <- seq_len(n_docs)
  check_group(groups, n_docs, "groups")
  units <- unique(groups)
  n_out <- round(holdout * length(units))
  if (holdout > 0 && n_out == 0) n_out <- 1
  out <- with_seed(seed, units[sample.int(length(units), n_out)])
  which(groups %in% out)
}

# The held-out documents, split once into halves so that every cell scores
# the same tokens.
scoring_set <- function(counts, time, train_time, seed) {
  scale <- new_time_scale(train_time)
  unit <- time_to_unit(scale, time)
  unit[unit <= 0 | unit >= 1] <- NA
  halves <- with_seed(seed + 1, split_halves(counts))
  list(counts = counts, halves = halves, unit_time = unit,
       time = as.numeric(time))
}

# The progressor belongs to the caller's frame: it is closed when that
# frame exits.
progress_function <- function(steps, envir = parent.frame()) {
  if (has_package("progressr")) {
    return(progressr::progressor(steps = steps, envir = envir))
  }
  function(...) invisible(NULL)
}

search_cell <- function(cell, train_counts, train_time, scoring, n_terms,
                        foldin_iter, fit_args, progress, keep_fit = TRUE,
                        dating = TRUE, train_data = NULL) {
  start <- proc.time()[["elapsed"]]
  note <- NULL
  # The search reports progress per cell (progressr); a cell's own display
  # would be relayed by future out of place. A chain whose model cannot be
  # built comes back to the caller (see keep_chain()).
  old <- options(quillmere.progress = FALSE, quillmere.return_unbuilt = TRUE)
  on.exit(options(old), add = TRUE)
  k <- cell$k
  fit <- with_seed(cell$seed, {
    # The corpus goes in by name, so that the fit's call stays small.
    weight <- if (!is.na(cell$time_weight)) {
      list(time_weight = cell$time_weight)
    }
    args <- c(list(x = quote(train_counts), time = quote(train_time),
                   k = k, verbose = FALSE), weight, fit_args,
              if (!is.null(train_data)) list(data = quote(train_data)))
    # The fit may be discarded, so its own advice to continue it is not
    # passed on; the search says once which cells had not levelled off.
    fit <- withCallingHandlers(do.call("qm_fit", args),
                               quillmere_not_converged = function(w) {
                                 invokeRestart("muffleWarning")
                               },
                               quillmere_dating_uncalibrated = function(w) {
                                 note <<- w
                                 invokeRestart("muffleWarning")
                               },
                               # The search's `dating = FALSE` says it.
                               quillmere_calibration_skipped = function(m) {
                                 invokeRestart("muffleMessage")
                               })
    held <- score_heldout(fit, scoring, foldin_iter, dating)
    fit
  })
  quality <- qm_quality(fit, train_counts, n_terms = n_terms)
  row <- data.frame(k = k, time_weight = fit$time_weight, seed = cell$seed,
                    perplexity = held$perplexity,
                    coherence = mean(quality$coherence),
                    npmi = mean(quality$npmi),
                    exclusivity = mean(quality$exclusivity),
                    dating_error = held$dating_error)
  row$seconds <- proc.time()[["elapsed"]] - start
  row$error <- NA_character_
  progress(sprintf("k = %d, seed %d", k, cell$seed))
  # The table needs only the word distributions (for the stability across
  # seeds); the whole fit goes back to the caller only when asked for.
  converged <- fit$converged
  if (!keep_fit) {
    fit <- list(phi = fit$phi, vocab = fit$vocab, k = fit$k)
  }
  list(row = row, fit = fit, converged = converged, dating_note = note)
}

# One warning for the cells whose chains had not levelled off.
warn_search_not_converged <- function(table, results, keep_fits) {
  bad <- which(vapply(results, function(r) identical(r$converged, FALSE),
                      logical(1)))
  if (length(bad) == 0) return(invisible())
  cells <- sprintf("k = %d, seed %d", table$k[bad], table$seed[bad])
  if (length(cells) > 5) {
    cells <- c(cells[1:5], sprintf("and %d more", length(cells) - 5))
  }
  warning(warningCondition(sprintf(paste0(
    "The chains of %d of the %d cells had not levelled off (%s), so their ",
    "scores may still change: give them more sweeps with `n_iter` (or ",
    "leave it at \"auto\")%s."), length(bad), nrow(table),
    paste(cells, collapse = "; "),
    if (keep_fits) {
      ", or continue the kept fits, attr(result, \"fits\"), with qm_continue()"
    } else {
      ""
    }), class = "quillmere_not_converged", call = entry_call()))
}

# Perplexity of the held-out halves and the dating error of the whole
# held-out documents, NA when nothing is held out (the dating error also
# when `dating` is FALSE).
score_heldout <- function(fit, scoring, foldin_iter, dating = TRUE) {
  counts <- scoring$counts
  if (nrow(counts) == 0) {
    return(list(perplexity = NA_real_, dating_error = NA_real_))
  }
  doc_alpha <- if (!is.null(scoring$covariates)) {
    new_doc_alpha(fit, counts, scoring$covariates, nrow(counts))
  }
  perplexity <- suppressWarnings(completion_perplexity(
    fit, counts, scoring$unit_time, foldin_final(foldin_iter),
    halves = scoring$halves, doc_alpha = doc_alpha))
  # A document without known tokens has nothing to be dated by. The others
  # are dated as qm_predict_time() dates new documents, so that the column
  # is the error a user of the chosen model gets.
  known <- Matrix::rowSums(counts) > 0
  dating_error <- NA_real_
  if (dating && any(known)) {
    covariates <- scoring$covariates
    if (!is.null(covariates)) covariates <- covariates[known, , drop = FALSE]
    dated <- qm_predict_time(fit, counts[known, , drop = FALSE],
                             n_iter = foldin_iter, covariates = covariates)
    dating_error <- mean(abs(as.numeric(dated$time) - scoring$time[known]))
  }
  list(perplexity = as.numeric(perplexity), dating_error = dating_error)
}

# Mean stability of each cell's topics against the other seeds' fits of the
# same k and time weight.
seed_stability <- function(table, fits) {
  out <- rep(NA_real_, nrow(table))
  key <- paste(table$k, table$time_weight)
  ok <- !vapply(fits, is.null, logical(1))
  for (g in unique(key[ok])) {
    rows <- which(key == g & ok)
    if (length(rows) < 2) next
    for (r in rows) {
      out[r] <- mean(partner_similarity(fits[[r]], fits[setdiff(rows, r)]))
    }
  }
  out
}

# Each topic's mean similarity to its partners in `others`, as
# qm_stability() gives it, from the word distributions alone (the cells
# bring back no more).
partner_similarity <- function(ref, others) {
  sims <- vapply(others, function(f) {
    sim <- topic_similarity(ref, f, "cosine")
    partner <- assign_topics(sim)
    s <- rep(0, nrow(sim))
    s[!is.na(partner)] <- sim[cbind(which(!is.na(partner)),
                                    partner[!is.na(partner)])]
    s
  }, numeric(ref$k))
  rowMeans(matrix(sims, nrow = ref$k))
}
