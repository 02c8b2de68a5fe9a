# Which chain of a set is its model. The chains cannot be told apart on the
# text they were trained on (the training log-likelihood picked the chain
# that fitted held-out text best in one case of four), so each chain is
# scored on units it is made to forget: every tenth unit of the corpus, in
# corpus order, is taken out and the chain runs on without them, then they
# are scored by document completion as qm_perplexity() scores new text.
# The rule draws nothing from the chains' streams and picks the same units
# for every chain, so the scores compare the chains and nothing else. The
# consensus, the other candidate, and the set's one dating calibration,
# made on the model the set stands for, are here too.

# Sweeps each chain runs without the units before they are scored (as many
# as the chain ran, if fewer).
choice_sweeps <- 50L
# One unit in this many is scored, starting with the fifth.
choice_every <- 10L

# The units the chains are scored on, as lists of documents: every tenth
# unit with tokens (documents, or documents joined by `group`), in the
# order they first appear. NULL when the corpus has fewer than 20 such
# units, too few to score a chain on without taking out a large part of it.
choice_units <- function(model, group = fit_group(model)) {
  n_docs <- length(model$documents)
  key <- if (is.null(group)) seq_len(n_docs) else group
  docs <- split(seq_len(n_docs), group_factor(key))
  size <- vapply(docs, function(d) sum(as.double(model$doc_lengths[d])), 0)
  docs <- unname(docs[size >= 2])
  if (length(docs) < 2L * choice_every) return(NULL)
  docs[seq_along(docs) %% choice_every == choice_every %/% 2L]
}

# A chain made to forget `units`: run `choice_sweeps` more sweeps without
# them (from a stream of its own), and scored on them. Returns the score
# and the forgetting chain's word distributions, which a consensus of the
# chains is scored with too.
chain_heldout <- function(model, units) {
  if (is.null(units) || is.null(model$z)) return(list(score = NA_real_))
  m <- with_seed(choice_seed(model, units), {
    held_out_model(model, unlist(units, use.names = FALSE),
                   min(choice_sweeps, model$n_iter))
  })
  list(score = units_perplexity(model, units, m$phi, model$alpha),
       phi = m$phi)
}

# Held-out perplexity of `units` under the topics `phi`, as qm_perplexity()
# scores new text: each unit folded in, undated, on a random half of its
# tokens and scored on the other half. The halves and the fold-in's draws
# come from a stream of their own, the same for every set of topics.
units_perplexity <- function(model, units, phi, alpha) {
  offsets <- c(0, cumsum(as.double(model$doc_lengths)))
  lengths <- vapply(units, function(d) sum(model$doc_lengths[d]), 0)
  words <- model$tokens[token_positions(offsets, unlist(units,
                                                        use.names = FALSE))]
  counts <- Matrix::sparseMatrix(i = rep.int(seq_along(units), lengths),
                                 j = words + 1L, x = 1,
                                 dims = c(length(units), ncol(phi)))
  topics <- list(phi = phi, psi = matrix(1, nrow(phi), 2), alpha = alpha,
                 time_weight = model$time_weight)
  with_seed(choice_seed(model, units) + 1L, {
    as.numeric(completion_perplexity(topics, counts,
                                     rep(NA_real_, length(units)),
                                     foldin_final(100)))
  })
}

# The consensus' score: the forgetting chains' word distributions averaged
# over the matched topics, as consensus_model() averages the chains'.
consensus_heldout_score <- function(models, alignment, heldout, units) {
  phis <- lapply(heldout, `[[`, "phi")
  if (is.null(units) || any(vapply(phis, is.null, logical(1)))) {
    return(NA_real_)
  }
  phi <- phis[[1]][alignment[, 1], , drop = FALSE] + 0
  for (i in seq_along(phis)[-1]) {
    phi <- phi + phis[[i]][alignment[, i], , drop = FALSE]
  }
  phi <- phi / length(phis)
  alpha <- models[[1]]$alpha
  if (length(alpha) > 1) {
    alpha <- Reduce(`+`, lapply(seq_along(models), function(i)
      models[[i]]$alpha[alignment[, i]])) / length(models)
  }
  units_perplexity(models[[1]], units, phi, alpha)
}

# The chain a set's model is: the one with the lowest held-out score; the
# first chain when none could be scored.
chosen_chain <- function(scores) {
  if (all(is.na(scores))) return(1L)
  which.min(scores)
}

# The model of a set of chains, the object every reader of a multi-chain
# fit takes and the one that is calibrated: the consensus of the chains
# when it scores better than every chain, else the best chain's topics,
# proportions, counts and time distributions, as `consensus_model()`
# builds them from that chain alone. `alignment` matches every chain to
# the best one (its own column is the identity).
chain_set_model <- function(models, alignment, choice) {
  if (identical(choice$model, "consensus")) {
    # The best chain first: what the consensus takes from one chain (its
    # labels, keywords and prior) is the chain its topics are numbered by.
    first <- c(choice$chain, seq_along(models)[-choice$chain])
    return(consensus_model(models[first], alignment[, first, drop = FALSE]))
  }
  chosen <- choice$chain
  consensus_model(models[chosen], alignment[, chosen, drop = FALSE])
}

# What the set's model is and why: the held-out score of every chain and
# of their consensus, the best chain, and which of the two is the model.
set_choice <- function(models, alignment, heldout, scores, chosen) {
  units <- if (!all(is.na(scores))) choice_units(models[[1]])
  consensus <- consensus_heldout_score(models, alignment, heldout, units)
  scores <- stats::setNames(c(scores, consensus),
                            c(paste0("chain", seq_along(models)),
                              "consensus"))
  list(model = set_model_kind(scores), chain = chosen, scores = scores)
}

# Whether the set's model is the consensus or the best chain, from the
# scores of the chains and of the consensus (last): the consensus only when
# it scores below every chain. Setting it against the chains' mean score
# instead took the consensus where it fitted held-out text better on
# inaugural paragraphs, and where it fitted worse on another corpus
# (bench/chains/choice.md).
set_model_kind <- function(scores) {
  chains <- scores[-length(scores)]
  consensus <- scores[[length(scores)]]
  if (is.na(consensus) || all(is.na(chains))) return("chain")
  if (consensus < min(chains, na.rm = TRUE)) "consensus" else "chain"
}

# The scoring streams' seed: a function of the corpus alone, so that every
# chain of a set is scored on the same halves.
choice_seed <- function(model, units) {
  z <- model$tokens[seq_len(min(length(model$tokens), 1e5))]
  as.integer((fit_stream_seed(z) + length(units)) %% 2147483646)
}

# print()'s line on the set's model, NULL for a set made before it was
# chosen.
set_model_line <- function(choice) {
  if (is.null(choice)) return(NULL)
  s <- choice$scores
  chains <- s[-length(s)]
  if (all(is.na(chains))) {
    return(paste0("The model is chain 1: the corpus has too few units to ",
                  "score the chains on"))
  }
  f <- function(v) format(round(v), big.mark = ",")
  what <- if (identical(choice$model, "consensus")) {
    "the consensus of the chains"
  } else {
    sprintf("chain %d", choice$chain)
  }
  sprintf(paste0("The model is %s, the best on units the chains were made ",
                 "to forget (perplexity %s; chains %s, consensus %s)"),
          what, f(min(s, na.rm = TRUE)), paste(f(chains), collapse = ", "),
          f(s[length(s)]))
}

# print()'s line on R-hat of the chain-invariant quantities.
convergence_line <- function(conv) {
  if (is.null(conv) || all(is.na(conv$rhat))) return(NULL)
  f <- function(v) if (is.na(v)) "NA" else format(round(v, 2), nsmall = 2)
  sprintf(paste0("R-hat across chains: log-likelihood %s, sorted topic ",
                 "shares %s%s"), f(conv$rhat[1]), f(conv$rhat[2]),
          if (any(conv$rhat > 1.1, na.rm = TRUE)) {
            paste0(" (above 1.1: each chain sits in a mode of its own; ",
                   "the recurrence says which topics that leaves in doubt)")
          } else "")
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
    # One chain's values are its own (its counts stay integers).
    if (n == 1) return(pick(field, 1, rows))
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
  # One chain's Betas are its own, not a round trip through their moments.
  if (n == 1) psi <- pick("psi", 1)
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
  line <- set_model_line(x$set_choice)
  if (!is.null(line)) cat(line, "\n", sep = "")
  line <- convergence_line(x$chain_convergence)
  if (!is.null(line)) cat(line, "\n", sep = "")
  tt <- topics_by_peak(x, n_terms)
  cat(paste0("\nTopics in order of their peak time (peak, share of tokens, ",
             "top terms; the set's model):\n"))
  # R-hat marks nothing: under the default priors each chain holds even a
  # topic found in every chain at cosine 0.999 in a mode of its own, a
  # little larger or smaller, and R-hat was above 1.9 for every such topic
  # of three planted corpora (bench/chains/diagnostic.md).
  mark <- ifelse(rec$recurs, "", sprintf("  [in %d of %d chains]",
                                         rec$found_in, n_chains))
  cat(paste0(topic_lines(x, tt), mark[tt$topic]), sep = "\n")
  invisible(x)
}

# The model a set of chains stands for where one chain's state is needed,
# in the set's topic numbers: the best-scoring chain, which every other
# chain (and the consensus) is matched to.
set_model <- function(fit) {
  chosen <- fit$set_choice$chain
  aligned_chain(fit, if (is.null(chosen)) 1L else chosen)
}

# One dating calibration for a whole set: that of set_model(), handed to
# every chain in its own topic numbers (aligned_chain() turns them back),
# instead of one per chain at the cost of a chain's held-out sweeps each.
# set_model() is that chain as it is, so its calibration is the one it
# would have made itself.
calibrate_chain_set <- function(fit, group) {
  cal <- dating_of_fit(set_model(fit), group)
  for (i in seq_along(fit$chains)) {
    m <- fit$chains[[i]]
    m$calibration_skipped <- NULL
    m$dating <- chain_dating(cal, fit$alignment[, i])
    if (is.null(cal) && !is.null(group)) m$group <- group
    fit$chains[[i]] <- m
  }
  fit
}

# A calibration made in the consensus's topic numbers, read out in those
# of a chain whose topic perm[j] is the consensus's topic j.
chain_dating <- function(cal, perm) {
  ro <- cal$readout
  if (is.null(ro)) return(cal)
  back <- order(perm)
  cal$readout$coef <- c(ro$coef[1], ro$coef[-1][back])
  cal$readout$center <- ro$center[back]
  cal
}
