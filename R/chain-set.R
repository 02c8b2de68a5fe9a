# Several independent chains of one model: qm_fit(chains = n). Each chain
# runs under a seed of its own, drawn from the caller's generator, so it is
# the same whichever future plan runs it; the chains are then matched to
# the first one's topics, checked against each other and averaged into a
# consensus model.

# Draws of each chain kept for the convergence diagnostics: states of the
# second half of its sweeps, about `chain_draws` of them (at most twice as
# many under n_iter = "auto", whose end is not known in advance).
chain_draws <- 20L
# Under n_iter = "auto" a draw is taken every this many sweeps at first.
auto_draw_every <- 10L
# A draw keeps the counts of the words holding at least this share of a
# topic's tokens; a word below it counts 0, an error of less than this in
# its probability.
draw_word_share <- 1e-3
# Number of each topic's top words whose probabilities enter R-hat and ESS.
diagnostic_words <- 5L

#' Several chains of one model
#'
#' `qm_fit(..., chains = n)` runs `n` independent chains of the model and
#' returns an object of class `qm_chains` that is also a `qm_model`: the
#' set's model (the best chain, or the chains' consensus when that scores
#' better), with every chain beside it. [terms()][terms.qm_model],
#' [predict()][predict.qm_model], [qm_predict_time()], [qm_topic_time()],
#' [qm_prevalence()], [qm_quality()], [qm_explore()] and the plots all read
#' it. It tells which topics are real, in the sense that another run would
#' find them again.
#'
#' @section Running the chains:
#'   The chains run through the \pkg{future} framework, so
#'   [future::plan()] decides where (one after the other, on the cores of
#'   one machine, or on a cluster), as for [qm_search()]. Their seeds are
#'   drawn from the caller's random number stream (`n` draws, nothing
#'   else), so [set.seed()] before the call gives the same chains under
#'   every plan and number of workers. Chain `i` is the model
#'   `set.seed(fit$chain_seeds[i], kind = "Mersenne-Twister", normal.kind =
#'   "Inversion", sample.kind = "Rejection")` and `qm_fit()` with the same
#'   arguments and one chain would give; it is kept whole, with its own
#'   topic numbers, in `fit$chains[[i]]` (every chain's model is kept, not
#'   a summary: `n` chains need `n` times the memory of one, which is
#'   checked before the first draw; the token vector, the same in every
#'   chain, is stored once).
#'
#' @section The set's model:
#'   The chains cannot be told apart by the text they were trained on: the
#'   chain with the highest training log-likelihood was the best on
#'   held-out text in 7 of 24 sets of four chains (bench: CHN-05). So each
#'   chain is scored on units it is made to forget: every tenth unit of the corpus
#'   (documents, or the documents of a `group` value taken together), in
#'   corpus order from the fifth, is taken out, the chain runs 50 more
#'   sweeps without them (as many as it ran, if fewer), and they are
#'   scored by document completion as [qm_perplexity()] scores new text
#'   (half of each unit's tokens folded in, the other half scored). The
#'   consensus of the chains (below) is scored on the same units from the
#'   forgetting chains' word distributions. The best-scoring chain is the
#'   reference every other chain is matched to, and the set's model is the
#'   consensus when it scored lower than every chain, else that chain
#'   exactly (its topics, proportions, counts and time distributions).
#'   `fit$set_choice` holds the scores (`scores`, one per chain and the
#'   consensus), the best chain (`chain`) and what the model is (`model`,
#'   `"chain"` or `"consensus"`); `print()` says it. The scoring uses a
#'   random stream of its own, the same for every chain, and leaves the
#'   caller's untouched; it costs each chain about 50 sweeps over nine
#'   tenths of the corpus, run where the chain ran. A corpus of fewer than
#'   20 units is not scored, and its model is chain 1.
#'
#'   How well this does, on units held out of every chain (bench: CHN-05;
#'   inaugural paragraphs at k = 10 and 20 with whole addresses held out,
#'   episodes of Friends at k = 20 and Taylor Swift's songs at k = 10; six
#'   sets of four chains each): the set's model was the best of the four
#'   chains or better in 14 of 24 sets, a median of 0.00 % and at most
#'   2.6 % above the best chain's held-out perplexity, against a median of
#'   0.62 % for a chain taken at random and 0.87 % (at most 4.0 %) for the
#'   consensus alone. So it is not always the best: the chains differ on
#'   held-out text by about 1 %, which scores after forgetting resolve only
#'   in part (the best-scoring chain was the best of four in 9 of 24 sets,
#'   the highest training log-likelihood in 7). The other chains are the
#'   model's uncertainty: [qm_chain_terms()], [qm_time_density()],
#'   [qm_prevalence()] and [qm_predict_time()] read them (below).
#'
#'   New text is scored by the chains together: [qm_perplexity()] of a set
#'   averages the chains' probabilities of each held-out token (every chain
#'   folds in the same observed halves itself, so no matching is needed),
#'   and `qm_perplexity(fit, chains = "model")` scores the set's model
#'   alone. On the held-out units above the average scored below the best
#'   of the four chains in all 24 sets, by a median of 3.1 % (0.8 % to
#'   5.3 %; bench: CHN-07), where the set's model was a median 0.00 % and
#'   the consensus 0.85 % above the best chain.
#'
#' @section Chains on other machines:
#'   A chain needs nothing from the machine it runs on but R and the
#'   installed quillmere: the corpus and settings go to the worker with the
#'   chain, the model comes back, and a chain whose model the worker could
#'   not build comes back too and is kept in the caller's temporary folder
#'   (the error names the file for [qm_continue()]), never in the worker's.
#'   So any \pkg{future} backend serves, as for [qm_search()]:
#'   \itemize{
#'     \item `future::plan(future::cluster, workers = c("n1", "n2", "n2"))`
#'       runs one worker per name on machines reached by `ssh` without a
#'       password, each with R and quillmere installed (a name given twice
#'       runs two workers there); `parallelly::makeClusterPSOCK()` takes
#'       further settings (user, R's path there, `rscript_libs` for a
#'       library of one's own), and its result goes to `workers =`;
#'     \item `future::plan(future.batchtools::batchtools_slurm, template =
#'       "slurm.tmpl", resources = list(ncpus = 4))` sends each chain as a
#'       job to a Slurm cluster (SGE, PBS, LSF and others alike), where
#'       `ncpus` should cover the chain's `threads`.
#'   }
#'   With `threads`, the chains at a time times `threads` must fit in the
#'   cores, which quillmere counts on the machine it runs on; for workers
#'   elsewhere set `options(quillmere.cores = n)` to the cores they have
#'   between them. The chains are the same under every plan.
#'
#' @section Matching and recurrence:
#'   The topics of every other chain are matched one to one to those of the
#'   best chain ([qm_align()], cosine similarity of the word
#'   distributions), whose topic numbers the set's model uses
#'   (`fit$alignment`: the matched topic of every chain). A topic *recurs*
#'   in a chain when its partner there has a similarity of at least 0.8;
#'   `fit$recurrence` holds, per topic, `similarity` (the mean similarity
#'   of its partners in the other chains), `min_similarity`, `found_in`
#'   (in how many chains it is found, the best included), `recurs` (found
#'   in every chain: `min_similarity` at least 0.8), and `rhat` and `ess`
#'   (below). This is the chain diagnostic: `print()`, [qm_quality()],
#'   [qm_explore()], [glance()][glance.qm_model] mark or count the topics
#'   that do not recur in every chain.
#'
#'   The threshold of 0.8 is calibrated on planted corpora
#'   (bench: CHN-04, a row of the benchmark register bench/CLAIMS.md:
#'   three corpora of twelve planted topics and a background, fitted at
#'   k = 16 with four chains): of the 35 fitted topics that matched a
#'   planted one (cosine 0.9 or more), 34 had a smallest cosine across the
#'   chains of 0.994 or more (the other, 0.004, was a planted topic that
#'   three chains had merged into others), and every other topic had 0.71
#'   or less. On real corpora fewer topics come back that closely, and the
#'   flagged ones are those whose words differ between chains (bench:
#'   CHN-06, six sets of four chains each): 43 % of the topics recurred on
#'   the inaugural paragraphs at k = 10, 33 % at k = 20 and 22 % on Friends
#'   at k = 20 (none of Taylor Swift's songs at k = 10); of its top 20
#'   words a recurring topic shared a median of 65 to 72 % with its least
#'   similar partner, a flagged one 25 to 30 %, and the smallest cosine
#'   correlated 0.93 to 0.96 with that overlap.
#'
#' @section What to do with a topic that does not recur:
#'   Another run of the same model would not find it as it is: its words
#'   differ between chains (see [qm_chain_terms()], and
#'   `fit$chain_similarity` for each chain's partner). Read it in the
#'   chains, `terms(fit$chains[[i]])`, before reading it in the model; do
#'   not report it as a finding of the corpus. A topic found in most
#'   chains just below the threshold is often the same theme drawn a
#'   little differently: `min_similarity` and `found_in` say how close.
#'   Many such topics say the model has more topics than the corpus
#'   supports: try a smaller `k` (see [qm_search()]). Longer chains seldom
#'   help: each chain settles in a mode of its own and stays there.
#'
#' @section R-hat and ESS:
#'   Each chain keeps about 20 states of the second half of its sweeps
#'   (under `n_iter = "auto"`, of the second half of the sweeps it ran).
#'   `fit$chain_convergence` holds R-hat and bulk ESS of two quantities
#'   that do not depend on how a chain numbers its topics: the total
#'   log-likelihood (the second half of each chain's trace) and the topic
#'   shares sorted from the largest (the rank with the largest R-hat).
#'   They say whether the chains reached the same level; on real corpora
#'   they do not (R-hat of the log-likelihood 1.2 to 3.7 on every set of
#'   bench: CHN-06), because each chain holds its mode, which is why they
#'   mark no topic. Per topic, `rhat` is the largest rank-normalised split
#'   R-hat and `ess` the smallest bulk ESS (Vehtari et al. 2021) of its
#'   share of the tokens, the mean and standard deviation of its time
#'   distribution and the probabilities of the model's five top words, for
#'   the partner topics, computed with the \pkg{posterior} package where
#'   it is installed (without it R-hat is computed here and ESS is `NA`).
#'   They are kept for comparison and mark nothing: under the default
#'   priors even planted topics found in every chain at cosine 0.999 had
#'   R-hat values of 1.9 to 4.3 (every one of 48 topics on three planted
#'   corpora was above 1.1; bench: CHN-04), and on real corpora every
#'   topic was above 1.1, its R-hat correlating only -0.3 to -0.6 with how
#'   many of its top words the chains share. `fit$draws` holds the draws
#'   (draws x chains x topics x quantities).
#'
#' @section The consensus:
#'   The consensus' word probabilities (`phi`), topic proportions
#'   (`theta`) and counts (`ndk`, `nkw`, `nk`) are the means of the
#'   matched topics over the chains; its Beta time distributions (`psi`)
#'   have the mean and variance of the chains' Beta densities taken
#'   together (their equal mixture). A topic that does not recur is a blend
#'   of different topics in it. Whichever the set's model is,
#'   [qm_chain_terms()] and [qm_time_density()] give the between-chain
#'   range of the word probabilities and time curves beside it;
#'   [qm_prevalence()] takes the chains as several draws of the topic
#'   assignments and widens its intervals by their disagreement (Rubin's
#'   rules, see there); [qm_predict_time()] averages the posteriors of the
#'   date under every chain, so that a date the chains disagree on gets the
#'   wider interval of their mixture. The dating is calibrated once for the
#'   set, on the best-scoring chain (the one every other is matched to),
#'   after all chains have run, and every chain dates by that calibration
#'   with its topics matched to it: the calibration's held-out sweeps are
#'   paid once, not once per chain (8 chains on 3 workers: 60 s instead of
#'   101; held-out addresses dated as well as with a calibration per chain;
#'   bench: PAR-20, CHN-08).
#'
#' @references Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and
#'   Buerkner, P.-C. (2021). Rank-normalization, folding, and localization:
#'   an improved R-hat for assessing convergence of MCMC. *Bayesian
#'   Analysis* 16, 667-718.
#' @examples
#' \donttest{
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 60, verbose = FALSE, chains = 3)
#' fit
#' fit$recurrence
#' qm_chain_terms(fit, 5)
#' }
#' @name qm_chains
NULL

fit_chain_set <- function(chain, n_chains, verbose, threshold = 0.8) {
  d <- chain$data
  n_chains <- as.integer(n_chains)
  check_chain_set_memory(
    n_chains, d$k, length(chain$setup$documents), d$vocab_size,
    length(d$words),
    routine_memory_bytes(chain_sampler(d), d$k,
                         term_tokens(d$words, d$vocab_size), d$priors,
                         max(c(chain$setup$doc_lengths, 0))) +
      threads_memory_bytes(chain_threads(d), d$k, d$vocab_size,
                           length(chain$setup$documents), length(d$words)))
  need_package("future", "qm_fit(chains = )")
  need_clue()
  call <- chain$setup$call
  chain$setup$call <- single_chain_call(call)
  # The set is calibrated once, after its chains (calibrate_chain_set()).
  group <- chain$setup$group
  chain$setup$calibrate <- FALSE
  chain$plan$draws <- draw_plan(chain$plan)
  # The only draws from the caller's stream; the future framework's own are
  # undone below.
  seeds <- sample.int(.Machine$integer.max, n_chains)
  state <- rng_state()
  on.exit(restore_rng(state), add = TRUE)
  progress <- progress_function(n_chains)
  runs <- run_cells(seq_len(n_chains), chain_worker, cost = rep(1, n_chains),
                    args = list(chain = chain, seeds = seeds,
                                verbose = verbose, progress = progress))
  # A chain whose model a worker could not build is kept here.
  runs <- lapply(runs, keep_returned_chain)
  failed <- vapply(runs, inherits, logical(1), "error")
  stopped <- vapply(runs, inherits, logical(1), "quillmere_interrupted")
  if (any(stopped)) {
    # One interrupt ends the fit; the chains finished before it are kept.
    if (sum(!failed) < 2) {
      qm_abort(sprintf(paste0("Interrupted: %d of %d chains had finished, ",
                              "too few for a fit of several chains."),
                       sum(!failed), n_chains))
    }
    warning(warningCondition(sprintf(paste0(
      "Interrupted: the fit is made of the %d of %d chains that had ",
      "finished."), sum(!failed), n_chains),
      class = "quillmere_interrupted_fit", call = entry_call()))
    runs <- runs[!failed]
    seeds <- seeds[!failed]
    failed <- rep(FALSE, length(runs))
  }
  if (any(failed)) {
    first <- which(failed)[1]
    if (sum(!failed) < 2) {
      qm_abort(sprintf("%d of %d chains failed; the first, chain %d: %s",
                       sum(failed), n_chains, first,
                       conditionMessage(runs[[first]])))
    }
    # The finished chains are kept: a lost worker costs only its own chain.
    warning(sprintf(paste0("%d of %d chains failed and are left out (chain ",
                           "%d: %s)."), sum(failed), n_chains, first,
                    conditionMessage(runs[[first]])), call. = FALSE)
    runs <- runs[!failed]
    seeds <- seeds[!failed]
  }
  models <- lapply(runs, `[[`, "model")
  draws <- lapply(runs, `[[`, "draws")
  heldout <- lapply(runs, `[[`, "heldout")
  # Each chain's calibration said why it was skipped or failed; once is
  # enough.
  notes <- Filter(Negate(is.null), lapply(runs, `[[`, "dating_note"))
  if (length(notes) > 0) {
    warning(warningCondition(sprintf("%d of %d chains: %s", length(notes),
                                     length(runs),
                                     conditionMessage(notes[[1]])),
                             class = class(notes[[1]]), call = entry_call()))
  }
  rm(runs)
  # Every chain samples the same tokens: one copy serves them all.
  for (i in seq_along(models)[-1]) models[[i]]$tokens <- models[[1]]$tokens
  late <- !vapply(models, function(m) isTRUE(m$converged), logical(1))
  if (any(late)) {
    warning(warningCondition(sprintf(paste0(
      "%d of %d chains have not levelled off; see fit$chains[[i]]$trace ",
      "and go on with qm_continue(fit$chains[[i]], n_iter = ...)."),
      sum(late), length(models)), class = "quillmere_not_converged"))
  }
  fit <- combine_chain_models(models, draws, seeds, threshold, call, heldout)
  # The set's fold-ins run on its chains' threads.
  fit$threads <- chain_threads(d)
  calibrate_chain_set(fit, group)
}

# The call of one chain: the caller's, without `chains`.
single_chain_call <- function(call) {
  call$chains <- NULL
  call
}

check_chain_set_memory <- function(n_chains, k, n_docs, n_terms,
                                   n_tokens, extra = 0) {
  # The set is calibrated once, with every chain's model kept.
  need <- n_chains * (fit_memory_bytes(k, n_docs, n_terms, n_tokens) + extra) +
    calibration_memory_bytes(k, n_docs, n_terms)
  limit <- memory_limit()
  if (need <= limit$bytes) return(invisible(need))
  qm_abort(sprintf(paste0(
    "`chains` = %d chains of %d topics would need about %s for this corpus, ",
    "more than the %s available; run fewer chains, or set ",
    "options(quillmere.max_memory = <bytes>) to allow more."), n_chains, k,
    format_bytes(need), format_bytes(limit$bytes)))
}

# One chain, run in a worker: under its own seed, the same sweeps as
# set.seed(seed) and qm_fit() with a single chain.
chain_worker <- function(i, chain, seeds, verbose, progress) {
  # The chains report progress per chain (progressr); each chain's own
  # display would be relayed by future out of place.
  # A chain whose model cannot be built comes back to the caller (see
  # keep_chain()).
  old <- options(quillmere.progress = FALSE, quillmere.return_unbuilt = TRUE)
  on.exit(options(old), add = TRUE)
  note <- NULL
  model <- withCallingHandlers(
    with_seed(seeds[[i]], chain_model(run_chain(chain, FALSE))),
    quillmere_dating_uncalibrated = function(w) {
      note <<- w
      invokeRestart("muffleWarning")
    },
    # The set's calibration follows the chains.
    quillmere_calibration_skipped = function(m) {
      invokeRestart("muffleMessage")
    })
  draws <- model$draws
  model$draws <- NULL
  # Scored here, where the chains run, in parallel when they do. A chain
  # that cannot be scored is kept, unscored.
  heldout <- tryCatch(chain_heldout(model, choice_units(model)),
                      error = function(e) list(score = NA_real_))
  if (verbose) {
    cat(sprintf("chain %d: %d sweeps%s\n", i, model$n_iter,
                if (isTRUE(model$converged)) ", levelled off" else ""))
  }
  progress(sprintf("chain %d", i))
  list(model = model, draws = draws, dating_note = note, heldout = heldout)
}

# ---- combining the chains ---------------------------------------------------

combine_chain_models <- function(models, draws, seeds, threshold, call,
                                 heldout = NULL) {
  scores <- vapply(seq_along(models), function(i) {
    as.double(c(heldout[[i]]$score, NA)[1])
  }, numeric(1))
  chosen <- chosen_chain(scores)
  ref <- models[[chosen]]
  k <- nrow(ref$phi)
  n_chains <- length(models)
  alignment <- matrix(seq_len(k), k, n_chains)
  similarity <- matrix(1, k, n_chains)
  for (i in seq_len(n_chains)[-chosen]) {
    a <- qm_align(ref, models[[i]])
    alignment[, i] <- a$topic_b
    similarity[, i] <- a$similarity
  }
  dimnames(alignment) <- dimnames(similarity) <-
    list(topic_names(k), paste0("chain", seq_len(n_chains)))
  choice <- set_choice(models, alignment, heldout, scores, chosen)
  model <- chain_set_model(models, alignment, choice)
  model$call <- call
  model$set_choice <- choice
  others <- similarity[, -chosen, drop = FALSE]
  found <- 1L + rowSums(others >= threshold)
  diag <- chain_diagnostics(models, draws, alignment, model)
  model$chains <- models
  model$chain_seeds <- seeds
  model$alignment <- alignment
  model$chain_similarity <- similarity
  model$recurrence <- data.frame(
    topic = seq_len(k),
    label = unname(topic_labels(model, 3)),
    similarity = rowMeans(others),
    min_similarity = apply(others, 1, min),
    found_in = as.integer(found),
    recurs = found == n_chains,
    rhat = diag$rhat,
    ess = diag$ess,
    stringsAsFactors = FALSE
  )
  attr(model$recurrence, "threshold") <- threshold
  model$draws <- diag$draws
  model$chain_convergence <- invariant_diagnostics(models, diag$draws)
  class(model) <- c("qm_chains", class(model))
  model
}

# Chain i of a multi-chain fit with its topics renumbered to the consensus
# (the first chain's numbers): rows of phi, psi, ndk, nkw and nkw_mean,
# entries of nk, columns of theta, and the topics of its tokens.
aligned_chain <- function(fit, i) {
  m <- fit$chains[[i]]
  perm <- fit$alignment[, i]
  if (identical(perm, seq_along(perm))) return(m)
  names_k <- rownames(m$phi)
  m$phi <- m$phi[perm, , drop = FALSE]
  m$psi <- m$psi[perm, , drop = FALSE]
  m$ndk <- m$ndk[perm, , drop = FALSE]
  m$nkw <- m$nkw[perm, , drop = FALSE]
  if (!is.null(m$nkw_mean)) {
    m$nkw_mean <- m$nkw_mean[perm, , drop = FALSE]
    rownames(m$nkw_mean) <- rownames(m$phi)
  }
  m$nk <- m$nk[perm]
  m$theta <- m$theta[, perm, drop = FALSE]
  # Priors per topic follow their topics too.
  if (length(m$alpha) > 1) {
    m$alpha <- stats::setNames(m$alpha[perm], names(m$alpha))
  }
  if (!is.null(m$covariates)) {
    m$covariates$lambda <- m$covariates$lambda[perm, , drop = FALSE]
    m$covariates$coefficients <- m$covariates$coefficients[perm, , drop = FALSE]
    rownames(m$covariates$coefficients) <- names_k
  }
  m$share <- share_permuted(m$share, perm, names_k)
  rownames(m$phi) <- rownames(m$psi) <- rownames(m$ndk) <-
    rownames(m$nkw) <- names(m$nk) <- colnames(m$theta) <- names_k
  if (!is.null(m$z)) m$z <- match(seq_along(perm), perm)[m$z + 1L] - 1L
  # The read-out of the proportions follows its topics.
  ro <- m$dating$readout
  if (!is.null(ro)) {
    m$dating$readout$coef <- c(ro$coef[1], ro$coef[-1][perm])
    m$dating$readout$center <- ro$center[perm]
  }
  m
}

aligned_chain_set <- function(fit) {
  lapply(seq_along(fit$chains), function(i) aligned_chain(fit, i))
}

#' Top terms of a multi-chain fit, with the chains' range
#'
#' The consensus' top terms of every topic (as [terms()][terms.qm_model]
#' ranks them by probability) with the term's probability in the consensus
#' and the smallest and largest it has in the matched topics of the chains.
#'
#' @param fit A fit of several chains, `qm_fit(..., chains = n)`.
#' @param n_terms Number of terms per topic.
#' @return A data frame: `topic`, `rank`, `term`, `probability` (the mean
#'   over the chains), `lower` and `upper` (the chains' smallest and largest
#'   probability of the term in the topic's partners).
#' @seealso [qm_chains].
#' @examples
#' \donttest{
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 60, verbose = FALSE, chains = 3)
#' head(qm_chain_terms(fit, 5))
#' }
#' @export
qm_chain_terms <- function(fit, n_terms = 10) {
  check_multi_chain(fit, "fit")
  check_count(n_terms, "n_terms")
  n <- min(as.integer(n_terms), length(fit$vocab))
  top <- top_term_index(fit$phi, n)
  k <- ncol(top)
  each <- vapply(seq_along(fit$chains), function(i) {
    phi <- fit$chains[[i]]$phi
    phi[cbind(fit$alignment[col(top), i], as.vector(top))]
  }, numeric(length(top)))
  each <- matrix(each, nrow = length(top))
  data.frame(topic = rep(seq_len(k), each = n), rank = rep(seq_len(n), k),
             term = fit$vocab[as.vector(top)],
             probability = fit$phi[cbind(rep(seq_len(k), each = n),
                                         as.vector(top))],
             lower = apply(each, 1, min), upper = apply(each, 1, max),
             stringsAsFactors = FALSE)
}

check_multi_chain <- function(fit, arg) {
  if (!inherits(fit, "qm_chains")) {
    qm_abort(sprintf(paste0("`%s` must be a fit of several chains, ",
                            "qm_fit(..., chains = n), not %s."), arg,
                     describe_class(fit)))
  }
  invisible(fit)
}

# The smallest and largest density over the chains of every topic's
# partners at the time points `unit` (on (0, 1)), topics x points, as
# vectors in qm_time_density()'s order.
chain_density_range <- function(fit, topics, unit) {
  jac <- unit_jacobian(fit$time_scale)
  lower <- upper <- NULL
  for (i in seq_along(fit$chains)) {
    d <- as.vector(topic_density(fit$chains[[i]], unit,
                                 fit$alignment[topics, i]) * jac)
    lower <- if (is.null(lower)) d else pmin(lower, d)
    upper <- if (is.null(upper)) d else pmax(upper, d)
  }
  list(lower = lower, upper = upper)
}
