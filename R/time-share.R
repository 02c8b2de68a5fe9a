# The time model of a fit. "beta": one Beta density per topic, refit by its
# moments after every sweep (every model fitted before the choice existed).
# "share": each topic's share of the text over time, a penalised log-spline
# relative to the corpus' own time distribution,
#   f_k(t) = g(t) exp(eta_k(t)) / Z_k,  eta_k = 12 cubic B-splines,
# refit between sweeps by the native core (inst/include/quillmere/share_fit.h)
# on 256 cells of the span, each topic's penalty chosen every 50 sweeps by
# 5-fold cross-validation over whole units (`group`, else documents).
# Here: the check of the argument, the folds, the state the chain carries
# and the model's `share` element, which every view and dating read.

time_models <- c("beta", "share")
share_cells <- 256L
share_basis <- 12L
share_fold_count <- 5L

check_time_model <- function(time_model) {
  check_choice(time_model, time_models, "time_model")
}

# A chain's or a model's time model: "beta" where none is recorded.
chain_time_model <- function(x) x$time_model %||% "beta"

# Each document's fold of the penalties' cross-validation: its unit's place
# in order of first appearance, modulo 5 (0-based).
share_folds <- function(group, n_docs) {
  unit <- if (is.null(group)) seq_len(n_docs) else match(group, unique(group))
  as.integer((unit - 1L) %% share_fold_count)
}

# The knots of the basis on (0, 1): equal steps over the span [m, 1 - m],
# three beyond each end.
share_knots <- function(margin = time_margin, n_basis = share_basis) {
  margin + (1 - 2 * margin) / (n_basis - 3) * seq(-3, n_basis)
}

# The share model's part of a chain state, from the routine's result.
share_state <- function(out) {
  if (is.null(out$share_coef)) return(NULL)
  list(coef = out$share_coef, lambda = out$share_lambda,
       log_z = out$share_log_z, table = out$share_table,
       weights = out$share_weights)
}

# What is wrong with a chain's share state, or NULL.
share_state_problem <- function(s, k) {
  sh <- s$share
  ok_dbl <- function(x, n) is.double(x) && length(x) == n && all(is.finite(x))
  if (!is.list(sh) || !ok_dbl(sh$coef, share_basis * k) ||
      !identical(dim(sh$coef), c(share_basis, k)) ||
      !ok_dbl(sh$lambda, k) || any(sh$lambda <= 0) ||
      !ok_dbl(sh$log_z, k) || !ok_dbl(sh$table, share_cells * k) ||
      !identical(dim(sh$table), c(k, share_cells)) ||
      !ok_dbl(sh$weights, share_cells)) {
    return("its share time model's state is damaged")
  }
  NULL
}

# What is wrong with a model's time elements (see with_time_model()), or
# NULL. The share table, weights and grid are read by every view and by
# the fold-in, so they are checked for values as well as sizes.
time_model_problem <- function(x, k) {
  tm <- x$time_model
  if (!is.null(tm) && !(is.character(tm) && length(tm) == 1 &&
                        tm %in% time_models)) {
    return("its time model `time_model` is not \"beta\" or \"share\"")
  }
  if (!identical(tm, "share")) return(NULL)
  sh <- x$share
  if (!is.list(sh) || !identical(dim(sh$table), c(share_cells, k)) ||
      !identical(dim(sh$coef), c(share_basis, k)) ||
      length(sh$weights) != share_cells) {
    return("its share time model `share` does not fit its topics")
  }
  if (!isTRUE(all.equal(sh$cells, share_cells)) ||
      !isTRUE(all.equal(sh$margin, time_margin))) {
    return(sprintf(paste0("its share time model's grid is not the one it ",
                          "was fitted on (%d cells, margin %s)"),
                   share_cells, format(time_margin)))
  }
  finite <- function(v) is.numeric(v) && all(is.finite(v))
  if (!finite(sh$table) || !finite(sh$coef) || !finite(sh$weights) ||
      any(sh$weights < 0) || !any(sh$weights > 0)) {
    return(paste0("its share time model `share` is damaged: its table, ",
                  "coefficients or weights are not finite, or its weights ",
                  "are not positive"))
  }
  NULL
}

# The model's `share`: the basis (knots), coefficients (12 x K), penalties
# and log normalisers (K), the grid (margin, cells), the corpus' weights per
# cell (0 where no text) and the table E[g, k] = eta_k(t_g) - log_z_k
# (cells x topics), from which the implied prevalence is
# pi_k exp(E_k) / sum_j pi_j exp(E_j) and the density g exp(E_k).
share_of_state <- function(sh, topics, data = NULL) {
  weights <- sh$weights
  # At time_weight 0 no token is weighed: the curves are flat and the
  # corpus' own density is its plain tokens per cell.
  if (!is.null(data) && !any(weights > 0)) {
    weights <- share_plain_weights(data$times, diff(data$offsets))
  }
  coef <- sh$coef
  colnames(coef) <- topics
  table <- t(sh$table)
  colnames(table) <- topics
  list(knots = share_knots(), coef = coef,
       lambda = stats::setNames(sh$lambda, topics),
       log_z = stats::setNames(sh$log_z, topics), margin = time_margin,
       cells = share_cells, weights = weights, table = table)
}

# Tokens per cell of documents at `unit` (0, 1) with `lengths` tokens.
share_plain_weights <- function(unit, lengths) {
  cell <- time_cell(unit[lengths > 0], time_margin, share_cells)
  as.vector(tapply(as.double(lengths[lengths > 0]),
                   factor(cell, seq_len(share_cells)), sum, default = 0))
}

# The model's time elements: `time_model` always, `share` under "share".
with_time_model <- function(model, chain) {
  model$time_model <- chain_time_model(chain$data)
  if (identical(model$time_model, "share")) {
    model$share <- share_of_state(chain$state$share, topic_names(model$k),
                                  chain$data)
  }
  model
}

# The chain state's share part of a model, to go on from.
share_state_of_model <- function(fit) {
  sh <- fit$share
  if (is.null(sh)) return(NULL)
  list(coef = unname(unclass(sh$coef)), lambda = unname(sh$lambda),
       log_z = unname(sh$log_z), table = unname(t(sh$table)),
       weights = sh$weights)
}

# What the fold-in entry reads of a model's time model: the table, as the
# sampler lays it out (topics x cells), or nothing for the Beta.
share_foldin_table <- function(fit) {
  if (!identical(chain_time_model(fit), "share")) return(NULL)
  unname(t(unclass(fit$share$table)))
}

# A model's `share` with its topics in the order `perm` (a chain matched to
# another's topics), named `topics`.
share_permuted <- function(sh, perm, topics) {
  if (is.null(sh)) return(NULL)
  sh$coef <- sh$coef[, perm, drop = FALSE]
  sh$table <- sh$table[, perm, drop = FALSE]
  sh$lambda <- sh$lambda[perm]
  sh$log_z <- sh$log_z[perm]
  colnames(sh$coef) <- colnames(sh$table) <- names(sh$lambda) <-
    names(sh$log_z) <- topics
  sh
}

# The consensus of matched chains' `share` (each already in the consensus'
# topic order): the table is the equal mixture of the chains' curves,
# log mean_i exp(E_ik), as the consensus' Beta is their mixture's moments;
# coef, lambda and log_z are the chains' means, for readers of the basis.
share_consensus <- function(shares) {
  out <- shares[[1]]
  n <- length(shares)
  mean_of <- function(field) Reduce(`+`, lapply(shares, `[[`, field)) / n
  out$coef <- mean_of("coef")
  out$lambda <- mean_of("lambda")
  out$log_z <- mean_of("log_z")
  top <- Reduce(pmax, lapply(shares, `[[`, "table"))
  mix <- Reduce(`+`, lapply(shares, function(s) exp(s$table - top))) / n
  out$table <- top + log(mix)
  out
}
