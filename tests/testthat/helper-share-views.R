# A copy of a fitted model with the share time model, built by hand as the
# chain keeps it: each topic's log-factor a cubic spline on 12 B-splines,
# the corpus' weights per cell from the fit's documents and the table
# E[g, k] = eta_k(t_g) - log_z_k. `bumps[[k]]` holds the times on (0, 1) at
# which topic k rises (empty for a topic flat in time).
as_share_model <- function(fit, bumps, width = 0.07) {
  m <- 0.02
  cells <- 256L
  J <- 12L
  k <- fit$k
  knots <- m + (1 - 2 * m) / (J - 3) * (-3:J)
  centres <- m + (seq_len(cells) - 0.5) * (1 - 2 * m) / cells
  basis <- splines::splineDesign(knots, centres, ord = 4)
  greville <- (knots[2:(J + 1)] + knots[3:(J + 2)] + knots[4:(J + 3)]) / 3
  coef <- vapply(seq_len(k), function(j) {
    b <- bumps[[j]]
    if (!length(b)) return(rep(0, J))
    rise <- outer(greville, b, function(g, c) exp(-((g - c) / width)^2 / 2))
    3 * log(0.05 + rowSums(rise))
  }, numeric(J))
  unit <- quillmere:::time_to_unit(fit$time_scale, fit$time)
  cell <- pmin(cells - 1, pmax(0, floor((unit - m) / (1 - 2 * m) * cells)))
  n <- fit$doc_lengths
  weights <- numeric(cells)
  agg <- tapply(n * pmin(1, fit$time_weight / n), cell + 1L, sum)
  weights[as.integer(names(agg))] <- agg
  eta <- basis %*% coef
  log_z <- log(colSums(weights * exp(eta))) - log(sum(weights))
  fit$time_model <- "share"
  fit$share <- list(knots = knots, coef = coef, lambda = rep(100, k),
                    log_z = log_z, margin = m, cells = cells,
                    weights = weights, table = sweep(eta, 2, log_z))
  fit
}
