# General priors: an asymmetric or learned document-topic prior alpha_k, a
# learned symmetric beta, a full topic-word prior matrix, and keyword seeds
# (a boost of beta for each keyword in its topic). Scalar priors without
# keywords take the sampler's original routine, so those fits are exactly
# what they always were; everything else goes through qm_train_priors_cpp.

# The defaults a learned prior starts from.
learn_start_alpha <- function(k) 1 / k
learn_start_beta <- 0.01

default_learn <- list(burnin = 50L, every = 10L)

# The priors as asked for, checked before the corpus is read: alpha and beta
# (numbers, a vector, a matrix or "learn"), the keywords and the schedule.
prior_request <- function(alpha, beta, k, keywords, keyword_strength, learn) {
  learn_alpha <- identical(alpha, "learn")
  learn_beta <- identical(beta, "learn")
  if (learn_alpha) {
    alpha <- rep(learn_start_alpha(k), k)
  } else if (is.character(alpha)) {
    qm_abort(sprintf(
      "`alpha` must be a number, %d numbers (one per topic) or \"learn\", not %s.",
      as.integer(k), describe_value(alpha)))
  } else if (is.numeric(alpha) && length(alpha) == k && k > 1) {
    if (anyNA(alpha) || any(!is.finite(alpha)) || any(alpha <= 0)) {
      qm_abort("`alpha` must hold finite numbers greater than 0, one per topic.")
    }
    alpha <- as.double(alpha)
  } else {
    if (is.numeric(alpha) && length(alpha) > 1) {
      qm_abort(sprintf(
        "`alpha` has %d values; it needs one, or one per topic (%d).",
        length(alpha), as.integer(k)))
    }
    check_number(alpha, "alpha", lower = 0, strict = TRUE)
  }
  if (learn_beta) {
    beta <- learn_start_beta
  } else if (is.matrix(beta)) {
    if (!is.numeric(beta) || nrow(beta) != k || is.null(colnames(beta))) {
      qm_abort(sprintf(paste0(
        "`beta` as a matrix must be numeric with %d rows (one per topic) and ",
        "the terms as column names."), as.integer(k)))
    }
    if (anyNA(beta) || any(!is.finite(beta)) || any(beta <= 0)) {
      qm_abort("`beta` as a matrix must hold finite numbers greater than 0.")
    }
  } else if (is.character(beta)) {
    qm_abort(sprintf(
      "`beta` must be a number, a matrix (topics x terms) or \"learn\", not %s.",
      describe_value(beta)))
  } else {
    check_number(beta, "beta", lower = 0, strict = TRUE)
  }
  keywords <- check_keywords(keywords, k)
  check_number(keyword_strength, "keyword_strength", lower = 0, strict = TRUE)
  learn <- check_learn(learn)
  general <- learn_alpha || learn_beta || length(alpha) > 1 ||
    is.matrix(beta) || !is.null(keywords)
  list(general = general, alpha = alpha, beta = beta,
       learn_alpha = learn_alpha, learn_beta = learn_beta,
       keywords = keywords, keyword_strength = as.double(keyword_strength),
       learn = learn)
}

check_learn <- function(learn) {
  if (!is.list(learn) || (length(learn) > 0 && is.null(names(learn))) ||
      !all(names(learn) %in% names(default_learn))) {
    qm_abort(paste0("`learn` must be a list with elements `burnin` and/or ",
                    "`every`, for example list(burnin = 50, every = 10)."))
  }
  out <- utils::modifyList(default_learn, learn)
  check_count(out$burnin, "learn$burnin", lower = 0)
  check_count(out$every, "learn$every")
  list(burnin = as.integer(out$burnin), every = as.integer(out$every))
}

quote_terms <- function(x, max = 10) {
  shown <- paste0("\"", utils::head(x, max), "\"", collapse = ", ")
  if (length(x) > max) shown <- paste0(shown, sprintf(", ... (%d in all)",
                                                      length(x)))
  shown
}

# The native form of the priors for the fitted vocabulary: alpha (k),
# beta (the symmetric part), boost (k x C) and beta_index (V), with the
# keywords kept and the labels of the seeded topics. `words` are the tokens'
# term indices (0-based), for the keywords' counts.
resolve_priors <- function(req, k, vocab, words) {
  v <- length(vocab)
  alpha <- if (length(req$alpha) == 1) rep(as.double(req$alpha), k) else
    req$alpha
  boost <- matrix(0, k, 0)
  beta_index <- integer(v)
  beta <- req$beta
  if (is.matrix(beta)) {
    missing_terms <- setdiff(vocab, colnames(beta))
    if (length(missing_terms) > 0) {
      qm_abort(sprintf("`beta` has no column for %d terms of the corpus: %s.",
                       length(missing_terms), quote_terms(missing_terms)))
    }
    boost <- unname(beta[, vocab, drop = FALSE]) + 0
    storage.mode(boost) <- "double"
    beta_index <- seq_len(v)
    beta <- 0
  }
  labels <- rep(NA_character_, k)
  word_topics <- integer(v)
  keywords <- req$keywords
  if (!is.null(keywords)) {
    labels[seq_along(keywords)] <- names(keywords)
    keywords <- match_keywords(keywords, vocab)
    if (is.matrix(req$beta)) {
      qm_abort(paste0("`keywords` cannot be combined with a matrix `beta`; ",
                      "add the boosts to the matrix."))
    }
    freq <- tabulate(words + 1L, v)
    seeded <- unlist(lapply(seq_along(keywords), function(i) {
      rep(i, length(keywords[[i]]))
    }))
    cols <- match(unlist(keywords, use.names = FALSE), vocab)
    ord <- order(cols)
    cols <- cols[ord]
    seeded <- seeded[ord]
    boost <- matrix(0, k, length(cols))
    boost[cbind(seeded, seq_along(cols))] <-
      req$keyword_strength * freq[cols]
    beta_index[cols] <- seq_along(cols)
    # Keyword tokens start in their topic, as seeded samplers usually do.
    word_topics[cols] <- seeded
    if (isTRUE(req$keyword_restrict)) {
      attr(keywords, "restrict") <- beta
      r <- restricted_prior(beta, boost, beta_index)
      boost <- r$boost
      beta_index <- r$beta_index
      beta <- r$beta
    }
  }
  list(alpha = alpha, beta = as.double(beta), boost = boost,
       beta_index = as.integer(beta_index),
       word_topics = as.integer(word_topics),
       start = list(alpha = alpha, beta = as.double(beta)),
       learn = as.integer(c(req$learn_alpha, req$learn_beta,
                            req$learn$burnin, req$learn$every)),
       schedule = req$learn,
       kind = c(alpha = if (req$learn_alpha) "learn" else "fixed",
                beta = if (req$learn_beta) "learn" else "fixed"),
       keywords = keywords, keyword_strength = req$keyword_strength,
       labels = labels)
}

# The priors' extremes must pass the same bounds as scalar priors.
check_general_priors <- function(p, k, doc_lengths, n_terms) {
  cells <- c(p$beta, if (length(p$boost)) p$beta + p$boost[p$boost > 0])
  if (p$beta == 0) cells <- p$boost
  check_priors(min(p$alpha), min(cells), k, doc_lengths, n_terms)
  check_priors(max(p$alpha), max(cells), k, doc_lengths, n_terms)
}

# The prior columns of every term, k x V (dense: only for phi).
beta_matrix <- function(beta, prior, v) {
  k <- nrow(prior$boost)
  out <- matrix(beta, k, v)
  idx <- prior$beta_index
  hit <- which(idx > 0)
  if (length(hit)) out[, hit] <- beta + prior$boost[, idx[hit], drop = FALSE]
  out
}

# phi and theta of a fit under general priors.
general_phi <- function(nkw, nk, beta, prior) {
  b <- beta_matrix(beta, prior, ncol(nkw))
  (nkw + b) / (nk + rowSums(b))
}

general_theta <- function(ndk, doc_lengths, alpha, documents, topics) {
  theta <- t((ndk + alpha) / rep(doc_lengths + sum(alpha), each = nrow(ndk)))
  dimnames(theta) <- list(documents, topics)
  theta
}

# A chain under general priors: the data carry their native form, the
# setup what the model reports, the state the priors reached so far (at the
# start, those given) and the trace's alpha_k.
with_priors <- function(chain, priors, alpha = priors$alpha,
                        beta = priors$beta, trace_alpha = NULL) {
  k <- chain$data$k
  chain$data$alpha <- as.double(priors$alpha)
  chain$data$beta <- as.double(priors$beta)
  chain$data$priors <- priors[c("boost", "beta_index", "learn",
                                "word_topics")]
  chain$setup$prior <- priors[c("kind", "boost", "beta_index", "word_topics",
                                "schedule", "start")]
  chain$setup$keywords <- priors$keywords
  chain$setup$keyword_strength <- priors$keyword_strength
  chain$setup$labels <- priors$labels
  s <- chain$state
  if (nrow(s$trace) == 0) {
    s$trace$alpha <- double()
    s$trace$beta <- double()
  }
  if (is.null(trace_alpha)) trace_alpha <- matrix(double(), 0, k)
  chain$state <- new_chain_state(
    z = s$z, psi = s$psi, sweeps = s$sweeps, trace = s$trace,
    loglik = s$loglik, path = s$path, alpha = alpha, beta = beta,
    trace_alpha = trace_alpha, nkw_mean = s$nkw_mean)
  chain
}

# The priors of a model, as with_priors() takes them.
priors_of_model <- function(fit) {
  p <- fit$prior
  list(alpha = p$start$alpha, beta = p$start$beta, boost = p$boost,
       beta_index = p$beta_index, word_topics = p$word_topics,
       learn = as.integer(c(p$kind[["alpha"]] == "learn",
                            p$kind[["beta"]] == "learn",
                            p$schedule$burnin, p$schedule$every)),
       kind = p$kind, schedule = p$schedule, start = p$start,
       keywords = fit$keywords, keyword_strength = fit$keyword_strength,
       labels = fit$labels)
}

# A model's fields that say how its general priors were set (see ?qm_fit).
with_model_priors <- function(model, setup) {
  model$prior <- setup$prior
  model$keywords <- setup$keywords
  model$keyword_strength <- setup$keyword_strength
  model$labels <- setup$labels
  model
}

# What is wrong with a chain's general priors, or NULL.
chain_priors_problem <- function(d, s) {
  pr <- d$priors
  is_int <- function(x, n) is.integer(x) && !anyNA(x) && length(x) == n
  is_dbl <- function(x, n) is.double(x) && length(x) == n && !anyNA(x)
  if (!is_dbl(s$alpha, d$k) || any(s$alpha < 0) || !is_dbl(s$beta, 1) ||
      s$beta < 0 || !is.double(pr$boost) || !is.matrix(pr$boost) ||
      nrow(pr$boost) != d$k || anyNA(pr$boost) || any(pr$boost < 0) ||
      !is_int(pr$beta_index, d$vocab_size) ||
      any(pr$beta_index < 0 | pr$beta_index > ncol(pr$boost)) ||
      !is_int(pr$learn, 4) || !is_int(pr$word_topics, d$vocab_size) ||
      any(pr$word_topics < 0 | pr$word_topics > d$k)) {
    return("its priors are not those of its topics and terms")
  }
  if (!is.matrix(s$trace_alpha) || ncol(s$trace_alpha) != d$k ||
      nrow(s$trace_alpha) != nrow(s$trace)) {
    return("its trace of the priors does not match its trace")
  }
  NULL
}

# The alpha_k of the trace rows so far and of a piece's rows.
bind_trace_alpha <- function(so_far, m) {
  if (is.null(so_far)) return(NULL)
  alpha <- m[, grepl("^alpha[0-9]+$", colnames(m)), drop = FALSE]
  unname(rbind(so_far, unname(alpha)))
}

# The routine's run of one piece of a chain under general priors, from the
# priors the chain has reached.
run_general_piece <- function(chain, n_sweeps, verbose, sweep_total) {
  d <- chain$data
  s <- chain$state
  p <- d$priors
  qm_train_priors_cpp(d$words, d$offsets, d$times, d$time_weights, d$k,
                      d$vocab_size, s$alpha, s$beta, p$boost, p$beta_index,
                      p$learn, p$word_topics, as.integer(n_sweeps), verbose,
                      s$z, s$psi,
                      chain$plan$trace_every, s$sweeps,
                      as.integer(sweep_total), chain_count_mean(chain),
                      identical(d$sampler, "sparse"))
}

# fold_in() with a prior alpha_k per topic: the averaged routine, whose
# last sweep alone is the final state when the estimator is foldin_final().
fold_in_general <- function(fit, tokens, unit_time, estimator, documents) {
  final <- is.null(estimator$burnin)
  n_iter <- estimator$n_iter
  args <- list(tokens$words, tokens$offsets, unit_time,
               doc_time_weights(fit$time_weight, tokens$lengths),
               unclass(fit$phi), unclass(fit$psi), unname(fit$alpha),
               n_iter, if (final) n_iter - 1L else estimator$burnin,
               if (final) 1L else estimator$thin)
  chains <- if (final) 1L else estimator$chains
  ndk <- 0
  for (i in seq_len(chains)) {
    out <- do.call(qm_foldin_priors_cpp, args)
    ndk <- ndk + if (final) out$ndk else out$ndk_mean
  }
  if (!final) ndk <- ndk / chains
  general_theta(ndk, tokens$lengths, fit$alpha, documents,
                colnames(fit$theta))
}
