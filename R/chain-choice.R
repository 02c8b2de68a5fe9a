# Which chain of a set is its model. The chains cannot be told apart on the
# text they were trained on (the training log-likelihood picked the chain
# that fitted held-out text best in one case of four), so each chain is
# scored on units it is made to forget: every tenth unit of the corpus, in
# corpus order, is taken out and the chain runs on without them, then they
# are scored by document completion as qm_perplexity() scores new text.
# The rule draws nothing from the chains' streams and picks the same units
# for every chain, so the scores compare the chains and nothing else.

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
