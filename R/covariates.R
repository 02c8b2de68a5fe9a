# Covariates in the document-topic prior (Dirichlet-multinomial regression,
# Mimno and McCallum 2008): alpha_dk = exp(x_d . lambda_k), with a Gaussian
# prior on lambda. The sampler reads each document's alpha_dk from a table;
# lambda is refitted between pieces of the chain, on the schedule of the
# learned priors (after sweep s > burnin with s %% every == 0, counted from
# the chain's start). The refit is a deterministic optimisation of the
# collapsed likelihood of the document-topic counts, with no draws, so that
# set.seed() reproduces a fit and a continued or checkpointed chain equals
# the long run. It lives in R: it runs a few times in a hundred sweeps and
# costs little beside them, and optim()'s L-BFGS-B is well kept.

# The intercept's prior is weak: it only keeps the optimisation bounded.
intercept_sd <- 10
# Bounds of the coefficients on the standardised design: an intercept of
# 10 is an alpha_k of 22,000 and a slope of 5 a factor of 150 per sd, far
# beyond any prior a text supports. Beyond them lgamma(alpha + n) -
# lgamma(alpha) loses every digit, and the optimiser follows the noise.
lambda_bounds <- c(intercept = 10, slope = 5)

# The design of `prevalence` for the fit's documents, checked before any
# draw: covariates from `data` (a data frame, or a dfm's docvars) or, without
# it, from `x`'s docvars. Columns other than the intercept are centred (when
# there is an intercept) and scaled, so that one prior sd suits every
# covariate; the coefficients are reported on the covariates' own scale.
covariate_design <- function(prevalence, data, x, documents, sd, k) {
  if (!inherits(prevalence, "formula") || length(prevalence) != 2) {
    qm_abort(sprintf(paste0(
      "`prevalence` must be a one-sided formula of document covariates, ",
      "such as ~ party + splines::ns(year, 3), not %s."),
      describe_class(prevalence)))
  }
  check_number(sd, "prevalence_sd", lower = 0, strict = TRUE)
  if (is.null(data) && is.null(document_variables(x))) {
    qm_abort(paste0("`prevalence` needs the documents' covariates: give ",
                    "`data` (a data frame, one row per document) or `x` as ",
                    "a dfm or corpus with docvars."))
  }
  vars <- covariate_frame(effect_data(list(documents = documents),
                                      data %||% x, NULL, parent.frame()),
                          prevalence)
  design <- in_argument("prevalence", effect_design(prevalence, vars))
  x <- design$x
  intercept <- colnames(x) == "(Intercept)"
  centre <- if (any(intercept)) colMeans(x) else rep(0, ncol(x))
  centre[intercept] <- 0
  spread <- sqrt(colMeans(sweep(x, 2, centre)^2))
  spread[intercept] <- 1
  if (any(spread == 0)) {
    qm_abort(sprintf("`prevalence` gives the constant column%s %s.",
                     if (sum(spread == 0) > 1) "s" else "",
                     paste0("`", colnames(x)[spread == 0], "`",
                            collapse = ", ")))
  }
  scaled <- sweep(sweep(x, 2, centre), 2, spread, "/")
  dimnames(scaled) <- list(NULL, colnames(x))
  prec <- matrix(1 / ifelse(intercept, intercept_sd, sd)^2, k, ncol(x),
                 byrow = TRUE)
  groups <- design_rows(scaled)
  list(x = scaled, u = groups$u, rows = groups$rows, prec = prec,
       info = list(formula = prevalence, terms = design$terms,
                   xlevels = design$xlevels, contrasts = design$contrasts,
                   centre = centre, spread = spread, sd = sd,
                   typical = typical_values(vars),
                   quantiles = covariate_quantiles(vars)))
}

# The covariates of `vars` a formula uses, checked, with the argument named.
covariate_frame <- function(vars, prevalence) {
  in_argument("prevalence", check_covariates(prevalence, vars))
}

# Errors of the shared covariate checks name the argument they came from.
in_argument <- function(arg, expr) {
  withCallingHandlers(expr, quillmere_error = function(e) {
    qm_abort(gsub("`formula`", sprintf("`%s`", arg), conditionMessage(e),
                  fixed = TRUE))
  })
}

# The distinct rows `u` of a design and each document's row of them,
# `rows`: documents that share a row share their alpha_dk, which is formed
# once per row (and so the same double in every such document).
design_rows <- function(x) {
  # Rows keyed exactly (hexadecimal doubles), in order of first appearance.
  key <- do.call(paste, lapply(seq_len(ncol(x)), function(j) {
    sprintf("%a", x[, j])
  }))
  row <- match(key, key)
  first <- which(row == seq_along(row))
  list(u = x[first, , drop = FALSE], rows = match(row, first))
}

# Each document's alpha_dk (documents x topics) under `lambda`, formed on
# the design's distinct rows.
design_alpha <- function(cv, lambda) {
  covariate_alpha(cv$u, lambda)[cv$rows, , drop = FALSE]
}

# The mean over documents of their alpha_dk.
mean_alpha <- function(cv, lambda) {
  colMeans(design_alpha(cv, lambda))
}

# The starting coefficients: the intercept at log(alpha_k), slopes at 0.
start_lambda <- function(covariates, alpha, k) {
  x <- covariates$x
  lambda <- matrix(0, k, ncol(x), dimnames = list(NULL, colnames(x)))
  at <- colnames(x) == "(Intercept)"
  if (any(at)) lambda[, at] <- log(rep_len(alpha, k))
  lambda
}

# Documents x topics alpha_dk of the (standardised) design `x`.
covariate_alpha <- function(x, lambda) {
  exp(x %*% t(lambda))
}

# The negative log posterior of lambda given the counts and its gradient:
# sum_d [lgamma(A_d) - lgamma(A_d + n_d) + sum_k (lgamma(alpha_dk + n_dk)
# - lgamma(alpha_dk))] - sum prec lambda^2 / 2, A_d = sum_k alpha_dk.
# Documents with the same design row share alpha, and a zero count adds
# nothing, so the sums run over distinct (row, length) and (row, topic,
# count) with their multiplicities: with categorical covariates a few
# hundred terms instead of documents x topics, which made the refits the
# larger part of a fit. Formed once for both, as optim() asks for them in
# turn at one point.
dmr_objective <- function(u, row, ndk_t, prec) {
  k <- ncol(ndk_t)
  n_d <- rowSums(ndk_t)
  docs <- tally(cbind(row, n_d))
  nz <- which(ndk_t > 0)
  doc <- (nz - 1L) %% nrow(ndk_t) + 1L
  topic <- (nz - 1L) %/% nrow(ndk_t)
  cells <- tally(cbind(topic * nrow(u) + row[doc], ndk_t[nz]))
  doc_sum <- group_sum(docs[, 1], nrow(u))
  cell_sum <- group_sum(cells[, 1], nrow(u) * k)
  at <- NULL
  value <- NULL
  grad <- NULL
  eval_at <- function(par) {
    if (identical(par, at)) return()
    lambda <- matrix(par, k)
    alpha <- covariate_alpha(u, lambda)
    a <- rowSums(alpha)
    ad <- a[docs[, 1]]
    ac <- alpha[cells[, 1]]
    ll <- sum(docs[, 3] * (lgamma(ad) - lgamma(ad + docs[, 2]))) +
      sum(cells[, 3] * (lgamma(ac + cells[, 2]) - lgamma(ac)))
    g_row <- doc_sum(docs[, 3] * (digamma(ad) - digamma(ad + docs[, 2])))
    g_cell <- cell_sum(cells[, 3] * (digamma(ac + cells[, 2]) - digamma(ac)))
    g <- alpha * (g_row + matrix(g_cell, nrow(u)))
    value <<- -(ll - sum(prec * lambda^2) / 2)
    grad <<- -(as.vector(crossprod(g, u)) - as.vector(prec * lambda))
    at <<- par
  }
  list(fn = function(par) {
    eval_at(par)
    value
  }, gr = function(par) {
    eval_at(par)
    grad
  })
}

# A function summing values by `group` (1..n, one per value; 0 for a group
# without any), with the grouping worked out once: the values are taken
# in the order of their groups and the sums read off a running sum's steps.
group_sum <- function(group, n) {
  ord <- order(group)
  last <- cumsum(tabulate(group, n))
  has <- last > c(0, last[-n])
  function(v) {
    cs <- cumsum(v[ord])
    out <- numeric(n)
    ends <- cs[last[has]]
    out[has] <- ends - c(0, ends[-length(ends)])
    out
  }
}

# The distinct rows of a two-column integer matrix with their counts, in
# order of first appearance: (first, second, count).
tally <- function(m) {
  key <- m[, 1] * (max(m[, 2]) + 1) + m[, 2]
  id <- match(key, key)
  keep <- which(id == seq_along(id))
  cbind(m[keep, 1], m[keep, 2], tabulate(match(id, keep), length(keep)))
}

# Iterations of each refit. The likelihood is flat along the slopes, and
# an optimisation to convergence took some 80 evaluations at every refit,
# most of a fit's extra time; the counts move between refits anyway, so
# each refit goes on from the last one's coefficients for a few steps and
# the chain of refits converges as the counts settle
# (bench/covariates/cadence.R).
refit_maxit <- 10L

# lambda refitted to the counts `ndk` (topics x documents), from `lambda`.
refit_lambda <- function(covariates, lambda, ndk) {
  f <- dmr_objective(covariates$u, covariates$rows, t(ndk), covariates$prec)
  at <- colnames(covariates$x) == "(Intercept)"
  bound <- rep(ifelse(at, lambda_bounds[["intercept"]],
                      lambda_bounds[["slope"]]), each = nrow(lambda))
  res <- stats::optim(as.vector(lambda), f$fn, f$gr, method = "L-BFGS-B",
                      lower = -bound, upper = bound,
                      control = list(maxit = refit_maxit))
  matrix(res$par, nrow(lambda), dimnames = dimnames(lambda))
}

# Sweeps between refits; chains saved before the covariates had their own
# cadence refit on the learning schedule's.
covariates_every <- function(schedule) {
  schedule$covariates_every %||% schedule$every
}

# Whether the covariates are refitted after global sweep `s`.
covariates_due <- function(schedule, s) {
  s > schedule$burnin && s %% covariates_every(schedule) == 0
}

# The chain after a piece ending at its current sweep: lambda refitted to
# the piece's counts when the schedule says so.
step_covariates <- function(chain, out) {
  cv <- chain$data$covariates
  s <- chain$state$sweeps
  if (is.null(cv) || is.null(out) ||
      !covariates_due(chain$setup$prior$schedule, s)) {
    return(chain)
  }
  chain$state$lambda <- refit_lambda(cv, chain$state$lambda, out$ndk)
  chain
}

# The coefficients on the covariates' own scale (topics x columns).
original_lambda <- function(info, lambda) {
  slope <- sweep(lambda, 2, info$spread, "/")
  at <- colnames(lambda) == "(Intercept)"
  if (any(at)) {
    slope[, at] <- lambda[, at] - drop(slope[, !at, drop = FALSE] %*%
                                          info$centre[!at])
  }
  slope
}

# The design of new documents' covariates `vars` (one row per document),
# standardised as the fit's; levels unseen at fit time are refused.
new_covariate_design <- function(cv, vars, arg) {
  info <- cv$info
  effect <- list(typical = info$typical)
  used <- intersect(names(vars), names(info$typical))
  vars <- complete_newdata(effect, vars[used], arg)
  mf <- stats::model.frame(info$terms, vars, xlev = info$xlevels)
  x <- stats::model.matrix(info$terms, mf, contrasts.arg = info$contrasts)
  x <- sweep(sweep(x, 2, info$centre), 2, info$spread, "/")
  unname(x)
}

# Each new document's alpha_dk (documents x topics) from `data` (a data
# frame, one row per document of `newdata`, or NULL) or the docvars of
# `newdata`; NULL, with a message said once, where a fit with covariates
# has none for them: the average prior of the fit's documents is then used.
new_doc_alpha <- function(fit, newdata, data, n_docs, arg = "data") {
  cv <- fit$covariates
  if (is.null(cv)) return(NULL)
  vars <- if (is.data.frame(data)) data else document_variables(newdata)
  needed <- all.vars(cv$info$formula)
  if (is.null(vars) || !all(needed %in% names(vars))) {
    message(classed_message(
      paste0("The new documents have no covariates (",
             paste0("`", needed, "`", collapse = ", "),
             "): they are given the fit's average document prior."),
      "quillmere_covariate_fallback"))
    return(NULL)
  }
  if (nrow(vars) != n_docs) {
    qm_abort(sprintf("`%s` has %d rows for %d new documents.", arg,
                     nrow(vars), n_docs))
  }
  x <- new_covariate_design(cv, vars, arg)
  structure(covariate_alpha(x, cv$lambda), design = x)
}
