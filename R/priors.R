# The priors: a symmetric alpha and beta, an asymmetric or learned
# document-topic prior alpha_k, a learned symmetric beta, a full topic-word
# prior matrix, and keyword seeds (a boost of beta for each keyword in its
# topic). All are one object, new_prior(), read by one training call
# (train_piece()) and one fold-in (fold_in_tokens()); the symmetric prior is
# the special case with one alpha and one beta, nothing learned and no
# boosts, which models report as two numbers, as they always have.

# The defaults a learned prior starts from.
learn_start_alpha <- function(k) 1 / k
learn_start_beta <- 0.01

default_learn <- list(burnin = 50L, every = 10L)

# Sweeps between refits of the covariates' coefficients, unless
# `learn$covariates_every` says otherwise: NULL, those of the learning
# schedule (`learn$every`).
default_covariates_every <- NULL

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
  symmetric <- !(learn_alpha || learn_beta || length(alpha) > 1 ||
                   is.matrix(beta) || !is.null(keywords))
  list(symmetric = symmetric, alpha = alpha, beta = beta,
       learn_alpha = learn_alpha, learn_beta = learn_beta,
       keywords = keywords, keyword_strength = as.double(keyword_strength),
       learn = learn)
}

check_learn <- function(learn) {
  if (!is.list(learn) || (length(learn) > 0 && is.null(names(learn))) ||
      !all(names(learn) %in% c(names(default_learn), "covariates_every"))) {
    qm_abort(paste0("`learn` must be a list with elements `burnin`, ",
                    "`every` and/or `covariates_every`, for example ",
                    "list(burnin = 50, every = 10)."))
  }
  out <- utils::modifyList(default_learn, learn)
  check_count(out$burnin, "learn$burnin", lower = 0)
  check_count(out$every, "learn$every")
  # Kept only when given, so that fits without covariates keep the schedule
  # they always had.
  c(list(burnin = as.integer(out$burnin), every = as.integer(out$every)),
    if (!is.null(out$covariates_every)) {
      check_count(out$covariates_every, "learn$covariates_every")
      list(covariates_every = as.integer(out$covariates_every))
    })
}

quote_terms <- function(x, max = 10) {
  shown <- paste0("\"", utils::head(x, max), "\"", collapse = ", ")
  if (length(x) > max) shown <- paste0(shown, sprintf(", ... (%d in all)",
                                                      length(x)))
  shown
}

# The prior object of a request for the fitted vocabulary: alpha (k),
# beta (the symmetric part), boost (k x C) and beta_index (V), with the
# keywords kept and the labels of the seeded topics; or the symmetric prior.
# `words` are the tokens' term indices (0-based), for the keywords' counts.
resolve_priors <- function(req, k, vocab, words) {
  if (req$symmetric) return(symmetric_prior(req$alpha, req$beta))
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
  new_prior(
    alpha = alpha, beta = as.double(beta), boost = boost,
    beta_index = as.integer(beta_index),
    word_topics = as.integer(word_topics),
    learn = as.integer(c(req$learn_alpha, req$learn_beta, req$learn$burnin,
                         req$learn$every)),
    schedule = req$learn,
    kind = c(alpha = if (req$learn_alpha) "learn" else "fixed",
             beta = if (req$learn_beta) "learn" else "fixed"),
    keywords = keywords, keyword_strength = req$keyword_strength,
    labels = labels)
}

# The one form of the priors. `type` says what they are ("fixed",
# "learned", "keywords" or "covariates"); `alpha`
# (1 or k values) and `beta` are the values now, `start` those the chain
# started from. `boost` (k x C), `beta_index` and `word_topics` (one per
# term) and `learn` (alpha, beta, burnin, every) are the native form, NULL
# for the symmetric prior (none of them); `kind`, `schedule`, `keywords`,
# `keyword_strength` and `labels` are what a model reports of them.
# `covariates` (R/covariates.R: the standardised design `x`, the prior
# precisions `prec`, `info` and the coefficients `lambda`) give each
# document its own alpha_dk, alpha then being their mean over documents.
new_prior <- function(alpha, beta, boost = NULL, beta_index = NULL,
                      word_topics = NULL, learn = NULL, schedule = NULL,
                      kind = NULL, start = list(alpha = alpha, beta = beta),
                      keywords = NULL, keyword_strength = NULL,
                      labels = NULL, symmetric = FALSE, covariates = NULL) {
  type <- if (!is.null(covariates)) "covariates" else
    if (!is.null(keywords)) "keywords" else
    if (any(kind == "learn")) "learned" else "fixed"
  list(type = type, symmetric = symmetric, alpha = alpha, beta = beta,
       boost = boost, beta_index = beta_index, word_topics = word_topics,
       learn = learn, schedule = schedule, kind = kind, start = start,
       keywords = keywords, keyword_strength = keyword_strength,
       labels = labels, covariates = covariates)
}

# What a chain and a model keep of covariates (R/covariates.R); the chain
# keeps lambda in its state.
covariate_fields <- c("x", "u", "rows", "prec", "info", "lambda")

# The prior of a request with covariates: the regression's start in place
# of a learned alpha (which the regression replaces), keywords and a
# learned beta as they were.
with_covariates <- function(prior, covariates, k) {
  lambda <- start_lambda(covariates, prior$alpha, k)
  prior$covariates <- c(covariates, list(lambda = lambda))
  prior$type <- "covariates"
  prior$learn[1] <- 0L
  prior$kind[["alpha"]] <- "covariates"
  prior$alpha <- mean_alpha(covariates, lambda)
  prior$start$alpha <- prior$alpha
  every <- prior$schedule$covariates_every %||% default_covariates_every
  if (!is.null(every)) prior$schedule$covariates_every <- every
  prior
}

# One alpha and one beta, as given: nothing learned, no boosts.
symmetric_prior <- function(alpha, beta) {
  new_prior(alpha, beta, symmetric = TRUE)
}

# The priors' extremes must pass the same bounds as scalar priors.
check_prior_bounds <- function(p, k, doc_lengths, n_terms) {
  cells <- c(p$beta, if (length(p$boost)) p$beta + p$boost[p$boost > 0])
  if (p$beta == 0) cells <- p$boost
  check_priors(min(p$alpha), min(cells), k, doc_lengths, n_terms)
  if (p$symmetric) return(invisible())
  check_priors(max(p$alpha), max(cells), k, doc_lengths, n_terms)
}

# The priors as the training and fold-in entries take them; the symmetric
# prior gives only alpha (one per topic) and beta.
native_priors <- function(prior, k) {
  out <- list(alpha = rep_len(as.double(prior$alpha), k),
              beta = as.double(prior$beta), boost = prior$boost,
              beta_index = prior$beta_index, learn = prior$learn,
              word_topics = prior$word_topics)
  cv <- prior$covariates
  if (!is.null(cv)) {
    doc_alpha <- design_alpha(cv, cv$lambda)
    out$alpha <- colMeans(doc_alpha)
    out$doc_alpha <- t(doc_alpha)
  }
  out[!vapply(out, is.null, logical(1))]
}

# The same prior with nothing learned from here on.
prior_held <- function(prior) {
  if (!is.null(prior$learn)) prior$learn[1:2] <- 0L
  prior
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

# phi of topic-word counts (or their running mean) `nkw` with topic sizes
# `nk` under `prior`, as each prior has always been read.
prior_phi <- function(prior, nkw, nk) {
  if (prior$symmetric) {
    return((nkw + prior$beta) / (nk + ncol(nkw) * prior$beta))
  }
  b <- beta_matrix(prior$beta, prior, ncol(nkw))
  (nkw + b) / (nk + rowSums(b))
}

# Documents x topics proportions of topics x documents counts under one
# alpha (natively, see topic_proportions()), one per topic, or each
# document's own (a documents x topics matrix).
prior_theta <- function(alpha, ndk, doc_lengths, documents, topics) {
  if (is.matrix(alpha)) {
    theta <- (t(ndk) + alpha) / (doc_lengths + rowSums(alpha))
    dimnames(theta) <- list(documents, topics)
    return(theta)
  }
  if (length(alpha) == 1) {
    return(topic_proportions(ndk, doc_lengths, alpha, documents, topics))
  }
  theta <- t((ndk + alpha) / rep(doc_lengths + sum(alpha), each = nrow(ndk)))
  dimnames(theta) <- list(documents, topics)
  theta
}

# The one call of the training entry: `n_sweeps` sweeps of the chain with
# data `d` (see new_chain_data()) from state `s` (see new_chain_state(); no
# z and psi: the random start) under `prior`, keeping the running mean
# `nkw_mean` on if given. Under the symmetric prior the result is what its
# chains have always returned: no priors in the trace or beside it.
train_piece <- function(d, s, prior, n_sweeps, verbose = FALSE,
                        trace_every = 0L,
                        sweep_total = s$sweeps + n_sweeps, nkw_mean = NULL) {
  share <- identical(d$time_model, "share")
  out <- qm_train_chain_cpp(
    corpus = c(list(words = d$words, offsets = d$offsets, times = d$times,
                    time_weights = d$time_weights),
               if (share) list(folds = d$folds)),
    state = c(list(z = s$z, psi = s$psi, nkw_mean = nkw_mean),
              if (share && !is.null(s$z)) {
                list(share_coef = s$share$coef,
                     share_lambda = s$share$lambda)
              }),
    priors = native_priors(prior, d$k),
    settings = list(n_topics = d$k, vocab_size = d$vocab_size,
                    n_iter = as.integer(n_sweeps), verbose = verbose,
                    trace_every = as.integer(trace_every),
                    sweep_offset = as.integer(s$sweeps),
                    sweep_total = as.integer(sweep_total),
                    sampler = chain_sampler(d),
                    threads = chain_threads(d),
                    time_model = if (share) "share"))
  if (prior$symmetric) {
    out$trace <- out$trace[, trace_columns, drop = FALSE]
    out$alpha <- NULL
    out$beta <- NULL
  }
  out
}

# The prior a chain samples under now (see with_priors() for where it
# keeps it). The symmetric prior's two numbers are the setup's, as the
# user gave them (qm_chain_problem() sees that the data's are the same).
chain_prior <- function(chain) {
  d <- chain$data
  if (is.null(d$priors)) {
    return(symmetric_prior(chain$setup$alpha, chain$setup$beta))
  }
  p <- chain$setup$prior
  s <- chain$state
  alpha <- s$alpha
  if (!is.null(d$covariates)) {
    alpha <- mean_alpha(d$covariates, s$lambda)
  }
  new_prior(
    alpha = alpha, beta = s$beta, boost = d$priors$boost,
    beta_index = d$priors$beta_index, word_topics = d$priors$word_topics,
    learn = d$priors$learn, schedule = p$schedule, kind = p$kind,
    start = p$start, keywords = chain$setup$keywords,
    keyword_strength = chain$setup$keyword_strength,
    labels = chain$setup$labels,
    covariates = if (!is.null(d$covariates)) {
      c(d$covariates, list(lambda = s$lambda))
    })
}

# The prior of a model, its values as the chain left them.
model_prior <- function(fit) {
  p <- fit$prior
  if (is.null(p)) return(symmetric_prior(fit$alpha, fit$beta))
  new_prior(
    alpha = unname(fit$alpha), beta = fit$beta, boost = p$boost,
    beta_index = p$beta_index, word_topics = p$word_topics,
    learn = as.integer(c(p$kind[["alpha"]] == "learn",
                         p$kind[["beta"]] == "learn", p$schedule$burnin,
                         p$schedule$every)),
    schedule = p$schedule, kind = p$kind, start = p$start,
    keywords = fit$keywords, keyword_strength = fit$keyword_strength,
    labels = fit$labels,
    covariates = fit$covariates[covariate_fields])
}

# A chain under `prior`. The symmetric prior is kept as the two numbers of
# the chain's data; any other puts its native form in the data, what the
# model reports in the setup, and in the state the values reached so far
# (at the start, those given) with the trace's alpha_k.
with_priors <- function(chain, prior, trace_alpha = NULL) {
  if (prior$symmetric) return(chain)
  k <- chain$data$k
  chain$data$alpha <- as.double(prior$start$alpha)
  chain$data$beta <- as.double(prior$start$beta)
  chain$data$priors <- prior[c("boost", "beta_index", "learn",
                               "word_topics")]
  chain$setup$prior <- prior[c("kind", "boost", "beta_index", "word_topics",
                               "schedule", "start")]
  chain$setup$keywords <- prior$keywords
  chain$setup$keyword_strength <- prior$keyword_strength
  chain$setup$labels <- prior$labels
  cv <- prior$covariates
  if (!is.null(cv)) {
    chain$data$covariates <- cv[setdiff(covariate_fields, "lambda")]
  }
  s <- chain$state
  if (nrow(s$trace) == 0) {
    s$trace$alpha <- double()
    s$trace$beta <- double()
  }
  if (is.null(trace_alpha)) trace_alpha <- matrix(double(), 0, k)
  chain$state <- new_chain_state(
    z = s$z, psi = s$psi, sweeps = s$sweeps, trace = s$trace,
    loglik = s$loglik, path = s$path, alpha = prior$alpha, beta = prior$beta,
    trace_alpha = trace_alpha, nkw_mean = s$nkw_mean, share = s$share,
    lambda = if (!is.null(cv)) cv$lambda)
  chain
}

# A model's fields that say how its priors were set (see ?qm_fit): none
# for the symmetric prior, whose alpha and beta say it all.
with_model_priors <- function(model, prior) {
  if (prior$symmetric) return(model)
  model$prior <- prior[c("kind", "boost", "beta_index", "word_topics",
                         "schedule", "start")]
  model$keywords <- prior$keywords
  model$keyword_strength <- prior$keyword_strength
  model$labels <- prior$labels
  cv <- prior$covariates
  if (!is.null(cv)) {
    model$covariates <- c(cv[covariate_fields],
                          list(coefficients = original_lambda(cv$info,
                                                              cv$lambda)))
    rownames(model$covariates$coefficients) <- topic_names(model$k)
  }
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
