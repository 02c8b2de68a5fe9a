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

# A chain's held-out perplexity on `units`: the chain run `choice_sweeps`
# more sweeps without them, every unit folded in on a random half of its
# tokens and scored on the other half. The halves and the fold-in's draws
# come from a stream of their own, the same for every chain.
chain_heldout_score <- function(model, units) {
  if (is.null(units) || is.null(model$z)) return(NA_real_)
  with_seed(choice_seed(model, units), {
    held <- unlist(units, use.names = FALSE)
    m <- held_out_model(model, held, min(choice_sweeps, model$n_iter))
    offsets <- c(0, cumsum(as.double(model$doc_lengths)))
    lengths <- vapply(units, function(d) sum(model$doc_lengths[d]), 0)
    words <- model$tokens[token_positions(offsets, held)]
    unit <- rep.int(seq_along(units), lengths)
    # Each unit's observed half: floor(n / 2) of its tokens at random.
    observed <- unlist(lapply(lengths, function(n) {
      flag <- logical(n)
      flag[sample.int(n, n %/% 2)] <- TRUE
      flag
    }), use.names = FALSE)
    seen <- tabulate(unit[observed], length(units))
    tokens <- list(words = words[observed],
                   offsets = as.integer(c(0, cumsum(seen))),
                   lengths = as.integer(seen))
    topics <- list(phi = m$phi, psi = m$psi, alpha = model$alpha,
                   time_weight = model$time_weight)
    theta <- fold_in_tokens(topics, tokens, rep(NA_real_, length(units)),
                            foldin_final(100))
    scored <- Matrix::sparseMatrix(i = unit[!observed],
                                   j = words[!observed] + 1L, x = 1,
                                   dims = c(length(units), ncol(m$phi)))
    exp(-sum(score_tokens(theta, m$phi, scored)) / sum(!observed))
  })
}

# The scoring stream's seed: a function of the corpus alone, so that every
# chain of a set gets the same halves.
choice_seed <- function(model, units) {
  z <- model$tokens[seq_len(min(length(model$tokens), 1e5))]
  as.integer((fit_stream_seed(z) + length(units)) %% 2147483647)
}

# The chain a set's model is: the one with the lowest held-out score; the
# first chain when none could be scored.
chosen_chain <- function(scores) {
  if (all(is.na(scores))) return(1L)
  which.min(scores)
}

# The model of a set of chains, the object every reader of a multi-chain
# fit takes and the one that is calibrated: the chosen chain's topics,
# proportions, counts and time distributions, as `consensus_model()`
# builds them from that chain alone. `alignment` matches every chain to
# the chosen one (its own column is the identity).
chain_set_model <- function(models, alignment, chosen) {
  consensus_model(models[chosen], alignment[, chosen, drop = FALSE])
}
