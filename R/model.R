# The fitted model, class "qm_model": built by new_qm_model() alone and
# checked by validate_qm_model() (through check_model()) at the top of every
# function that takes one. The fields are those documented in ?qm_fit.

topic_names <- function(k) paste0("topic", seq_len(k))

# The model of a chain's count tables `counts` (ndk, nkw, nk, psi as the
# routine returns them, the tables already named by the caller; see
# chain_model()), the corpus description `setup` (see new_chain_setup())
# and the chain's prior as it left it (see chain_prior()).
# phi is formed from the chain's running mean of the counts, `nkw_mean`,
# where it has one: a single state's counts fit held-out text worse.
# The document prior theta is read under: each document's own alpha_dk
# with covariates (documents x topics), otherwise `alpha`.
doc_prior_of <- function(prior, alpha) {
  cv <- prior$covariates
  if (is.null(cv)) return(alpha)
  design_alpha(cv, cv$lambda)
}

new_qm_model <- function(counts, setup, n_iter, prior) {
  k <- nrow(counts$ndk)
  topics <- topic_names(k)
  alpha <- prior$alpha
  if (length(alpha) > 1) names(alpha) <- topics
  beta <- prior$beta
  nk <- stats::setNames(counts$nk, topics)
  words <- counts$nkw
  sizes <- nk
  if (!is.null(counts$nkw_mean)) {
    words <- counts$nkw_mean
    sizes <- stats::setNames(rowSums(words), topics)
  }
  theta <- prior_theta(doc_prior_of(prior, alpha), counts$ndk,
                       setup$doc_lengths, setup$documents, topics)
  phi <- prior_phi(prior, words, sizes)
  psi <- counts$psi
  dimnames(psi) <- list(topics, c("a", "b"))
  structure(list(
    phi = phi, theta = theta, psi = psi,
    ndk = counts$ndk, nkw = counts$nkw, nk = nk,
    nkw_mean = counts$nkw_mean,
    vocab = setup$vocab, documents = setup$documents,
    doc_lengths = setup$doc_lengths,
    time = setup$time, time_scale = setup$scale,
    alpha = alpha, beta = beta, n_iter = n_iter,
    time_weight = setup$time_weight, call = setup$call, k = k,
    labels = check_labels(setup$labels, k),
    # Set once the chain's fields are attached (see chain_model()).
    dating = NULL
  ), class = "qm_model")
}

# What is wrong with a model's shape, or NULL. Only sizes are compared, so
# the check costs nothing beside the work of the function that asks.
qm_model_problem <- function(x) {
  k <- x[["k"]]
  if (is.null(k)) {
    return(paste0("it has no number of topics `k`: it was fitted by an ",
                  "older version of quillmere; fit it again"))
  }
  if (!is.integer(k) || length(k) != 1 || is.na(k) || k < 1) {
    return("its number of topics `k` is not a whole number of at least 1")
  }
  n_docs <- length(x$documents)
  n_terms <- length(x$vocab)
  if (!identical(dim(x$phi), c(k, n_terms)) ||
      !identical(dim(x$theta), c(n_docs, k)) ||
      !identical(dim(x$psi), c(k, 2L)) || length(x$nk) != k ||
      length(x$doc_lengths) != n_docs || length(x$time) != n_docs ||
      !inherits(x$time_scale, "qm_time_scale") ||
      (!is.null(x$labels) && length(x$labels) != k)) {
    return(sprintf(
      "its tables do not fit its %d topics, %d documents and %d terms",
      k, n_docs, n_terms))
  }
  problem <- time_model_problem(x, k)
  if (!is.null(problem)) return(problem)
  if (!is.null(x$dating) && !qm_dating_ok(x$dating, k)) {
    return("its dating calibration `dating` is damaged")
  }
  NULL
}

validate_qm_model <- function(x, arg = "fit") {
  if (!inherits(x, "qm_model")) {
    qm_abort(sprintf("`%s` must be a model fitted by qm_fit(), not %s.", arg,
                     describe_class(x)))
  }
  problem <- qm_model_problem(x)
  if (!is.null(problem)) {
    qm_abort(sprintf("`%s` is not a well-formed model: %s.", arg, problem))
  }
  invisible(x)
}

check_model <- function(x, arg = "model") validate_qm_model(x, arg)

# A model that also carries its chain's state, so that it can be continued
# and its trace read.
check_chain <- function(x, arg) {
  check_model(x, arg)
  if (inherits(x, "qm_chains")) {
    qm_abort(sprintf(paste0("`%s` is the model of a set of %d chains, which ",
                            "has no chain state of its own; use one of them, ",
                            "`%s$chains[[i]]`."), arg, length(x$chains), arg))
  }
  if (is.null(x$trace) || is.null(x$z)) {
    qm_abort(sprintf(paste0("`%s` has no chain state: it was fitted by an ",
                            "older version of quillmere; fit it again."),
                     arg))
  }
  invisible(x)
}

# Documents x topics proportions (n_dk + alpha) / (n_d + K alpha) from the
# topics x documents counts, computed natively straight into theta: in R the
# transpose and the arithmetic's temporaries would add twice theta's size in
# garbage.
topic_proportions <- function(ndk, doc_lengths, alpha, documents, topics) {
  theta <- qm_topic_proportions_cpp(ndk, doc_lengths, alpha)
  dimnames(theta) <- list(documents, topics)
  theta
}

# The per-token weight of each document's time stamp: it counts
# `time_weight` times in all, spread evenly over the document's tokens, so
# that long and short documents carry the same time evidence; a short
# document's tokens carry it at most once each. Training, continuing and
# fold-in all take it from here.
doc_time_weights <- function(time_weight, lengths) {
  pmin(1, as.double(time_weight) / pmax(as.double(lengths), 1))
}
