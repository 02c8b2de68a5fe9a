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
#' returns their consensus, an object of class `qm_chains` that is also a
#' `qm_model`: [terms()][terms.qm_model], [predict()][predict.qm_model],
#' [qm_predict_time()], [qm_topic_time()], [qm_prevalence()],
#' [qm_quality()], [qm_explore()] and the plots all read it. It tells which
#' topics are real, in the sense that another run would find them again.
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
#' @section Matching and recurrence:
#'   The topics of every other chain are matched one to one to those of the
#'   first chain ([qm_align()], cosine similarity of the word
#'   distributions), whose topic numbers the consensus uses
#'   (`fit$alignment`: the matched topic of every chain). A topic *recurs*
#'   in a chain when its partner there has a similarity of at least 0.8;
#'   `fit$recurrence` holds, per topic, `similarity` (the mean similarity
#'   of its partners in the other chains), `min_similarity`, `found_in`
#'   (in how many chains it is found, the first included), `recurs` (found
#'   in every chain), and `rhat` and `ess` (below). `print()`,
#'   [qm_quality()] and [qm_explore()] mark the topics that do not recur in
#'   every chain.
#'
#'   The threshold of 0.8 is calibrated on planted corpora
#'   (bench: CHN-03, a row of the benchmark register bench/CLAIMS.md:
#'   three corpora of twelve planted topics and a background, fitted at
#'   k = 16 with four chains): of the 35 fitted topics that matched a
#'   planted one (cosine 0.9 or more), 34 had a smallest cosine across the
#'   chains of 0.994 or more (the other, 0.004, was a planted topic that
#'   three chains had merged into others), and every other topic had 0.71
#'   or less. On real corpora few topics come back that closely: 4 of 10 on
#'   the inaugural addresses as paragraphs, 4 of 20 on the episodes of
#'   Friends.
#'
#' @section What to do with a topic that does not recur:
#'   Another run of the same model would not find it as it is: its words
#'   differ between chains (see [qm_chain_terms()], and
#'   `fit$chain_similarity` for each chain's partner). Read it in the
#'   chains, `terms(fit$chains[[i]])`, not in the consensus, where it is a
#'   blend; do not report it as a finding of the corpus. A topic found in
#'   most chains just below the threshold is often the same theme drawn a
#'   little differently: `min_similarity` and `found_in` say how close.
#'   Many such topics say the model has more topics than the corpus
#'   supports, or that the chains have not levelled off: try a smaller `k`
#'   (see [qm_search()]) or longer chains.
#'
#' @section R-hat and ESS:
#'   Each chain keeps about 20 states of the second half of its sweeps
#'   (under `n_iter = "auto"`, of the second half of the sweeps it ran), and
#'   for every topic the quantities that exist in every chain are read from
#'   them, for the partner topics: its share of the tokens, the mean and
#'   standard deviation of its time distribution, and the probabilities of
#'   the consensus' five top words. `rhat` is the largest of their
#'   rank-normalised split R-hat values and `ess` the smallest of their bulk
#'   effective sample sizes (Vehtari et al. 2021), computed with the
#'   \pkg{posterior} package where it is installed (without it `rhat` is the
#'   same statistic computed here and `ess` is `NA`). An R-hat near 1 says
#'   the chains agree on the topic as closely as each chain's own states
#'   vary; a topic that is not found in every chain has a large one. It is
#'   not a test of whether a topic is real: collapsed Gibbs chains move
#'   slowly, and each sits in a mode of its own, so under the default priors
#'   even planted topics found in every chain at cosine 0.999 had R-hat
#'   values of 1.9 to 4.3 (every one of 48 topics on three planted corpora
#'   was above 1.1; bench: CHN-03), which is why nothing is
#'   marked by it. The recurrence is what to read. `fit$draws` holds the
#'   draws (draws x chains x topics x quantities).
#'
#' @section The consensus:
#'   The consensus model's word probabilities (`phi`), topic proportions
#'   (`theta`) and counts (`ndk`, `nkw`, `nk`) are the means of the
#'   matched topics over the chains; its Beta time distributions (`psi`)
#'   have the mean and variance of the chains' Beta densities taken
#'   together (their equal mixture). [terms()][terms.qm_model],
#'   [predict()][predict.qm_model] and [qm_predict_time()] use these means;
#'   [qm_chain_terms()] and [qm_time_density()] give the between-chain
#'   range of the word probabilities and time curves beside them.
#'   [qm_prevalence()] takes the chains as several draws of the topic
#'   assignments and widens its intervals by their disagreement (Rubin's
#'   rules, see there); [qm_predict_time()] averages the posteriors of the
#'   date under every chain, so that a date the chains disagree on gets the
#'   wider interval of their mixture. A topic that does not recur is a
#'   blend of different topics in the consensus: read it in the chains.
#'   The consensus does not fit held-out text better than the best single
#'   chain: on three planted corpora, the inaugural addresses and Friends its
#'   held-out perplexity lay between the chains' (96 against 85-102, 92
#'   against 91-92, 88 against 87-90, 1588 against 1579-1619, 774 against
#'   761-764; bench: CHN-03), and the chain with the highest
#'   training log-likelihood was the best held out in one case of four, so
#'   the best chain cannot be picked from the training data. For held-out
#'   prediction a single chain does as well; the chains' spread is the
#'   uncertainty.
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
                         max(c(chain$setup$doc_lengths, 0))))
  need_package("future", "qm_fit(chains = )")
  need_clue()
  call <- chain$setup$call
  chain$setup$call <- single_chain_call(call)
  chain$plan$draws <- draw_plan(chain$plan)
  # Where a chain whose model cannot be built is kept (see keep_chain()).
  chain$plan$keep_dir <- normalizePath(tempdir())
  # The only draws from the caller's stream; the future framework's own are
  # undone below.
  seeds <- sample.int(.Machine$integer.max, n_chains)
  state <- rng_state()
  on.exit(restore_rng(state), add = TRUE)
  progress <- progress_function(n_chains)
  runs <- run_cells(seq_len(n_chains), chain_worker, cost = rep(1, n_chains),
                    args = list(chain = chain, seeds = seeds,
                                verbose = verbose, progress = progress))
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
  combine_chain_models(models, draws, seeds, threshold, call)
}

# The call of one chain: the caller's, without `chains`.
single_chain_call <- function(call) {
  call$chains <- NULL
  call
}

check_chain_set_memory <- function(n_chains, k, n_docs, n_terms,
                                   n_tokens, extra = 0) {
  need <- n_chains * (fit_memory_bytes(k, n_docs, n_terms, n_tokens) + extra +
                       calibration_memory_bytes(k, n_docs, n_terms))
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
  old <- options(quillmere.progress = FALSE)
  on.exit(options(old), add = TRUE)
  note <- NULL
  model <- withCallingHandlers(
    with_seed(seeds[[i]], chain_model(run_chain(chain, FALSE))),
    quillmere_dating_uncalibrated = function(w) {
      note <<- w
      invokeRestart("muffleWarning")
    })
  draws <- model$draws
  model$draws <- NULL
  if (verbose) {
    cat(sprintf("chain %d: %d sweeps%s\n", i, model$n_iter,
                if (isTRUE(model$converged)) ", levelled off" else ""))
  }
  progress(sprintf("chain %d", i))
  list(model = model, draws = draws, dating_note = note)
}

# ---- combining the chains ---------------------------------------------------

combine_chain_models <- function(models, draws, seeds, threshold, call) {
  ref <- models[[1]]
  k <- nrow(ref$phi)
  n_chains <- length(models)
  alignment <- matrix(seq_len(k), k, n_chains)
  similarity <- matrix(1, k, n_chains)
  for (i in seq_len(n_chains)[-1]) {
    a <- qm_align(ref, models[[i]])
    alignment[, i] <- a$topic_b
    similarity[, i] <- a$similarity
  }
  dimnames(alignment) <- dimnames(similarity) <-
    list(topic_names(k), paste0("chain", seq_len(n_chains)))
  model <- consensus_model(models, alignment)
  model$call <- call
  others <- similarity[, -1, drop = FALSE]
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

# The consensus: the aligned chains' mean word distributions, topic
# proportions and counts, and for time the Beta with the mean and variance
# of the chains' Betas taken together (an equal mixture).
consensus_model <- function(models, alignment) {
  n <- length(models)
  pick <- function(field, i, rows = TRUE) {
    x <- models[[i]][[field]]
    p <- alignment[, i]
    if (is.null(dim(x))) return(as.double(x[p]))
    if (rows) x[p, , drop = FALSE] else x[, p, drop = FALSE]
  }
  mean_of <- function(field, rows = TRUE) {
    total <- pick(field, 1, rows) + 0
    for (i in seq_len(n)[-1]) total <- total + pick(field, i, rows)
    total / n
  }
  ref <- models[[1]]
  out <- ref[c("vocab", "documents", "doc_lengths", "time", "time_scale",
               "alpha", "beta", "n_iter", "time_weight", "call", "k")]
  k <- nrow(ref$phi)
  phi <- mean_of("phi")
  theta <- mean_of("theta", rows = FALSE)
  ndk <- mean_of("ndk")
  nkw <- mean_of("nkw")
  nk <- stats::setNames(mean_of("nk"), topic_names(k))
  dimnames(phi) <- dimnames(ref$phi)
  dimnames(theta) <- dimnames(ref$theta)
  dimnames(ndk) <- dimnames(ref$ndk)
  dimnames(nkw) <- dimnames(ref$nkw)
  m <- vapply(seq_len(n), function(i) {
    s <- pick("psi", i)
    beta_mean(s[, "a"], s[, "b"])
  }, numeric(k))
  v <- vapply(seq_len(n), function(i) {
    s <- pick("psi", i)
    beta_sd(s[, "a"], s[, "b"])^2
  }, numeric(k))
  m <- matrix(m, k)
  v <- matrix(v, k)
  mean <- rowMeans(m)
  var <- rowMeans(v + m^2) - mean^2
  common <- mean * (1 - mean) / var - 1
  psi <- cbind(a = mean * common, b = (1 - mean) * common)
  rownames(psi) <- rownames(ref$psi)
  out$n_iter <- max(vapply(models, function(x) as.integer(x$n_iter),
                           integer(1)))
  # Priors learned per chain are averaged over the matched topics; how they
  # were set, the keywords and the labels are the chains' own.
  if (length(ref$alpha) > 1) out$alpha <- stats::setNames(mean_of("alpha"),
                                                          topic_names(k))
  if (!model_prior(ref)$symmetric) {
    out$beta <- mean(vapply(models, function(x) x$beta[1], numeric(1)))
  }
  for (field in c("prior", "keywords", "keyword_strength", "labels",
                  "sampler", "time_model", "covariates")) {
    out[field] <- list(ref[[field]])
  }
  if (identical(ref$time_model, "share")) {
    out$share <- share_consensus(lapply(seq_len(n), function(i) {
      share_permuted(models[[i]]$share, alignment[, i], topic_names(k))
    }))
  }
  if (!is.null(ref$covariates)) {
    cv <- lapply(seq_len(n), function(i) {
      models[[i]]$covariates$lambda[alignment[, i], , drop = FALSE]
    })
    out$covariates$lambda <- Reduce(`+`, cv) / n
    out$covariates$coefficients <- original_lambda(ref$covariates$info,
                                                   out$covariates$lambda)
    rownames(out$covariates$coefficients) <- topic_names(k)
  }
  structure(c(list(phi = phi, theta = theta, psi = psi, ndk = ndk,
                   nkw = nkw, nk = nk), out,
              list(converged = all(vapply(models, function(x)
                isTRUE(x$converged), logical(1))))),
            class = "qm_model")
}

#' @export
print.qm_chains <- function(x, n_terms = 5, ...) {
  rec <- x$recurrence
  n_chains <- length(x$chains)
  cat(model_header(x), sep = "\n")
  cat(sprintf(paste0("%d chains: %d of %d topics recur in every chain ",
                     "(cosine >= %s); read the others in the chains ",
                     "(?qm_chains)\n"),
              n_chains, sum(rec$recurs), nrow(rec),
              format(attr(rec, "threshold"))))
  tt <- topics_by_peak(x, n_terms)
  cat(paste0("\nTopics in order of their peak time (peak, share of tokens, ",
             "top terms; consensus of the chains):\n"))
  # R-hat marks nothing: under the default priors each chain holds even a
  # topic found in every chain at cosine 0.999 in a mode of its own, a
  # little larger or smaller, and R-hat was above 1.9 for every such topic
  # of three planted corpora (bench/chains/diagnostic.md).
  mark <- ifelse(rec$recurs, "", sprintf("  [in %d of %d chains]",
                                         rec$found_in, n_chains))
  cat(paste0(topic_lines(x, tt), mark[tt$topic]), sep = "\n")
  invisible(x)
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
