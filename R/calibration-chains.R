# The calibration's cross-fitting: for each fold of the units the fitted
# chain run on without them, so that its topics forget them, and the
# fold's units folded in against those topics without their time stamps.

# The joined texts cross-fitted as the units are, in folds and chains of
# their own: the units' calibration stays as it was without them.
cross_fit_long <- function(object, long, sweeps) {
  n <- length(long$docs)
  share <- sum(long$lengths) / sum(as.double(object$doc_lengths))
  n_folds <- max(2L, min(4L, ceiling(4 * share)))
  long$fold <- rep_len(seq_len(n_folds), n)
  long$models <- vector("list", n_folds)
  long$theta <- matrix(0, n, nrow(object$phi))
  for (f in seq_len(n_folds)) {
    mine <- long$fold == f
    m <- held_out_model(object, unlist(long$docs[mine]), sweeps)
    long$models[[f]] <- m
    long$theta[mine, ] <- fold_in_units(object, m, long$docs[mine],
                                        long$lengths[mine])
  }
  long
}

# Cross-fitting: the units are split into two to four folds, each taking
# out at most a quarter of the corpus; for each fold the chain is run on the corpus
# without the fold's units, from the fitted state of the rest, so that its
# topics forget them, and the fold's units are folded in against those
# topics. Adds to `units` the folds' models and the units' proportions.
cross_fit <- function(object, units, sweeps) {
  n_units <- length(units$docs)
  share <- sum(units$lengths) / sum(as.double(object$doc_lengths))
  n_folds <- min(n_units, max(2L, min(4L, ceiling(4 * share))))
  units$fold <- rep_len(seq_len(n_folds), n_units)
  units$models <- vector("list", n_folds)
  units$theta <- matrix(0, n_units, nrow(object$phi),
                        dimnames = list(NULL, colnames(object$theta)))
  for (f in seq_len(n_folds)) {
    mine <- units$fold == f
    held <- unlist(units$docs[mine], use.names = FALSE)
    m <- held_out_model(object, held, sweeps)
    units$models[[f]] <- m
    units$theta[mine, ] <- fold_in_units(object, m, units$docs[mine],
                                         units$lengths[mine])
  }
  scoring_rows(object, units)
}

# The rows the settings are scored on: the units, and the parts of units
# folded in alone against their unit's fold. Units and parts weigh half
# each in the score.
scoring_rows <- function(object, units) {
  n_units <- length(units$docs)
  units$weight <- rep(1 / n_units, n_units)
  units$unit_rows <- seq_len(n_units)
  p <- units$parts
  if (is.null(p)) return(units)
  fold <- units$fold[p$unit]
  theta <- matrix(0, length(p$docs), ncol(units$theta))
  for (f in seq_along(units$models)) {
    mine <- fold == f
    if (any(mine)) {
      theta[mine, ] <- fold_in_units(object, units$models[[f]], p$docs[mine],
                                     p$lengths[mine])
    }
  }
  units$theta <- rbind(units$theta, theta)
  units$fold <- c(units$fold, fold)
  units$time <- c(units$time, p$time)
  units$lengths <- c(units$lengths, p$lengths)
  units$weight <- c(rep(0.5 / n_units, n_units),
                    rep(0.5 / length(p$docs), length(p$docs)))
  units
}

# Token positions (1-based) of documents in the layout of the model.
token_positions <- function(offsets, docs) {
  sequence(offsets[docs + 1] - offsets[docs], from = offsets[docs] + 1)
}

# The model's chain run `sweeps` more sweeps on its corpus without the
# documents `held`, from the fitted state of the others: the counts, word
# distributions and proportions that dating reads.
held_out_model <- function(object, held, sweeps) {
  keep <- setdiff(seq_along(object$documents), held)
  lengths <- object$doc_lengths[keep]
  offsets <- c(0, cumsum(as.double(object$doc_lengths)))
  at <- token_positions(offsets, keep)
  k <- nrow(object$phi)
  v <- length(object$vocab)
  scale <- object$time_scale
  unit_time <- time_to_unit(scale, as.numeric(object$time[keep]))
  z <- object$z[at]
  psi <- unname(unclass(object$psi))
  weights <- doc_time_weights(object$time_weight, lengths)
  offsets <- as.integer(c(0, cumsum(lengths)))
  # The held-out topics are read as the model's are: from the running mean
  # of the counts, when the model has one (its first sweep sets it, so the
  # start is never read).
  mean_start <- if (!is.null(object$nkw_mean)) matrix(0, k, v)
  words_of <- function(out) {
    if (is.null(mean_start)) list(nkw = out$nkw, nk = out$nk)
    else list(nkw = out$nkw_mean, nk = rowSums(out$nkw_mean))
  }
  # On the fit's own sampler (at many topics the dense one would cost more
  # than the fit), under the priors as the fit reached them: no learning
  # here.
  prior <- prior_held(model_prior(object))
  if (!is.null(prior$covariates)) {
    prior$covariates$x <- prior$covariates$x[keep, , drop = FALSE]
    prior$covariates$rows <- prior$covariates$rows[keep]
  }
  # On the fit's threads too: a threaded fit's chain runs on as it ran.
  data <- list(words = object$tokens[at], offsets = offsets,
               times = unit_time, time_weights = weights, k = k,
               vocab_size = v, sampler = chain_sampler(object),
               threads = chain_threads(object))
  # The share time model goes on from the fit's curves, its folds those of
  # the units kept.
  time_model <- chain_time_model(object)
  if (identical(time_model, "share")) {
    group <- fit_group(object)
    data$time_model <- time_model
    data$folds <- share_folds(if (!is.null(group)) group[keep], length(keep))
  }
  out <- train_piece(data, list(z = z, psi = psi, sweeps = 0L,
                                share = share_state_of_model(object)),
                     prior, sweeps, nkw_mean = mean_start)
  w <- words_of(out)
  phi <- prior_phi(prior, w$nkw, w$nk)
  theta <- prior_theta(doc_prior_of(prior, object$alpha), out$ndk, lengths,
                       NULL, NULL)
  progress_advance(sweeps)
  # The resolution of the model's own stamps: the fold may have taken out
  # the closest ones, or all stamps but one, and dating smooths at the
  # model's.
  held <- list(ndk = out$ndk, nk = out$nk, doc_lengths = lengths,
               phi = phi, psi = out$psi, theta = theta,
               time = object$time[keep], time_scale = scale,
               resolution = time_resolution(object), time_model = time_model)
  sh <- share_state(out)
  if (!is.null(sh)) held$share <- share_of_state(sh, topic_names(k), data)
  held
}

# Proportions of units folded in as undated documents, each as one document
# of all its tokens, against the topics of `model`, with the default
# estimator of predict(), on the fit's threads. With covariates each unit
# has its own prior: the mean of its documents' alpha_dk (theirs, where
# they share covariates).
fold_in_units <- function(object, model, docs, lengths) {
  offsets <- c(0, cumsum(as.double(object$doc_lengths)))
  lengths <- as.integer(lengths)
  tokens <- list(words = object$tokens[token_positions(offsets,
                                                       unlist(docs))],
                 offsets = as.integer(c(0, cumsum(lengths))),
                 lengths = lengths)
  topics <- list(phi = model$phi, psi = model$psi, alpha = object$alpha,
                 time_weight = object$time_weight,
                 time_model = model$time_model, share = model$share)
  cv <- object$covariates
  if (!is.null(cv)) {
    a <- design_alpha(cv, cv$lambda)
    topics$doc_alpha <- do.call(rbind, lapply(docs, function(d) {
      colMeans(a[d, , drop = FALSE])
    }))
  }
  fold_in_tokens(topics, tokens, rep(NA_real_, length(lengths)),
                 foldin_mean(100), threads = foldin_threads(object))
}
