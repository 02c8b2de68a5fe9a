# Candidate time densities per topic, refit from a chain's document-topic
# counts as the Beta is refit between sweeps. Every refit starts from the
# same table: the cell counts
#   y[g, k] = sum over documents d in cell g of n_dk * w_d
# on G equal cells of the model's span [m, 1 - m] (m = 0.02, the time
# margin), w_d = min(1, time_weight / n_d) the document's time weight. That
# table is one pass over ndk, as the Beta's three sums are; the time
# log-likelihood of the model is sum_g sum_k y[g, k] log f_k(t_g), so every
# candidate below maximises (a penalised form of) that term.
#
# A fitted candidate is a list with `logf(t)`: the log densities at unit
# times t (length(t) x K), each density integrating to 1 over (0, 1).

tm_margin <- 0.02
tm_cells <- 256L

cell_of <- function(t, n_cells = tm_cells, m = tm_margin) {
  g <- floor((t - m) / (1 - 2 * m) * n_cells) + 1
  as.integer(pmin(pmax(g, 1), n_cells))
}
cell_centres <- function(n_cells = tm_cells, m = tm_margin) {
  m + (seq_len(n_cells) - 0.5) / n_cells * (1 - 2 * m)
}

# The cell table (G x K) from ndk (K x D), unit times and time weights.
cell_table <- function(ndk, t, w, n_cells = tm_cells) {
  g <- cell_of(t, n_cells)
  a <- Matrix::sparseMatrix(i = g, j = seq_along(g), x = w,
                            dims = c(n_cells, length(g)))
  as.matrix(a %*% t(ndk))
}

# (a) The model's own Beta (psi, K x 2).
cand_beta <- function(psi) {
  a <- psi[, 1]
  b <- psi[, 2]
  list(logf = function(t) {
    outer(t, seq_along(a), function(tt, k) stats::dbeta(tt, a[k], b[k],
                                                        log = TRUE))
  })
}

# Method of moments for one Beta from weighted moments, with the package's
# guard (a + b at least 1 / min(m, 1 - m)).
beta_moments <- function(mu, v) {
  r <- 1 - mu
  q <- mu * r / v - 1
  q <- pmax(q, 1 / pmin(mu, r))
  cbind(mu * q, r * q)
}

# (b) A mixture of C Betas per topic, fitted by EM on the cell table with a
# moment M-step (the Beta refit's own step, per component). Components start
# at the topic's weighted quantiles.
cand_mixture <- function(y, n_comp, n_iter = 100L, tol = 1e-8) {
  tc <- cell_centres(nrow(y))
  K <- ncol(y)
  pars <- vector("list", K)
  for (k in seq_len(K)) {
    yk <- y[, k]
    s <- sum(yk)
    if (s <= 0) {
      pars[[k]] <- list(p = 1, ab = matrix(1, 1, 2))
      next
    }
    cw <- cumsum(yk) / s
    q <- (seq_len(n_comp) - 0.5) / n_comp
    mu <- tc[vapply(q, function(qq) which(cw >= qq)[1], 1L)]
    sd0 <- sqrt(sum(yk * (tc - sum(yk * tc) / s)^2) / s) / n_comp
    ab <- beta_moments(mu, pmax(sd0^2, 1e-4))
    p <- rep(1 / n_comp, n_comp)
    last <- -Inf
    for (it in seq_len(n_iter)) {
      ld <- vapply(seq_len(n_comp), function(j) {
        log(p[j]) + stats::dbeta(tc, ab[j, 1], ab[j, 2], log = TRUE)
      }, numeric(length(tc)))
      mx <- apply(ld, 1, max)
      lse <- mx + log(rowSums(exp(ld - mx)))
      ll <- sum(yk * lse)
      r <- exp(ld - lse) * yk
      nj <- colSums(r)
      ok <- nj > 1e-8 * s
      mu <- colSums(r * tc) / pmax(nj, 1e-300)
      v <- colSums(r * outer(tc, mu, "-")^2) / pmax(nj, 1e-300)
      new <- beta_moments(pmin(pmax(mu, 1e-6), 1 - 1e-6), pmax(v, 1e-6))
      ab[ok, ] <- new[ok, ]
      p <- pmax(nj / s, 1e-12)
      p <- p / sum(p)
      if (abs(ll - last) < tol * abs(ll)) break
      last <- ll
    }
    pars[[k]] <- list(p = p, ab = ab)
  }
  list(pars = pars, logf = function(t) {
    vapply(pars, function(pk) {
      ld <- vapply(seq_along(pk$p), function(j) {
        log(pk$p[j]) + stats::dbeta(t, pk$ab[j, 1], pk$ab[j, 2], log = TRUE)
      }, numeric(length(t)))
      ld <- matrix(ld, length(t))
      mx <- apply(ld, 1, max)
      mx + log(rowSums(exp(ld - mx)))
    }, numeric(length(t)))
  })
}

# The cubic B-spline basis with n_basis functions on equal knots over the
# span, at unit times t (outside the span: the value at its edge).
spline_basis <- function(t, n_basis, m = tm_margin) {
  nseg <- n_basis - 3L
  dx <- (1 - 2 * m) / nseg
  knots <- m + dx * (-3:(nseg + 3))
  tt <- pmin(pmax(t, m), 1 - m)
  splines::splineDesign(knots, tt, ord = 4L, outer.ok = TRUE)
}

# solve() with a ridge of 1e-8 of the largest diagonal entry, which keeps
# H invertible where a topic has (next to) no text in part of the span.
safe_solve <- function(A, b) {
  solve(A + diag(1e-8 * max(abs(diag(A))), nrow(A)), b)
}

# One penalised Poisson fit of the log-density's coefficients to counts y
# on cells with basis B (G x J), second-difference penalty lambda:
#   maximise sum_g y_g eta_g - sum_g exp(eta_g) - lambda / 2 |D2 c|^2,
#   eta = B c,
# by Newton's method from `start`. Returns c, the log-likelihood and the
# effective degrees of freedom trace((B'MB + lambda P)^-1 B'MB).
pspline_fit <- function(y, B, P, lambda, start, n_iter = 50L, tol = 1e-9,
                        offset = 0) {
  cf <- start
  for (it in seq_len(n_iter)) {
    eta <- drop(B %*% cf) + offset
    mu <- exp(eta)
    BtMB <- crossprod(B, B * mu)
    H <- BtMB + lambda * P
    g <- crossprod(B, y - mu) - lambda * (P %*% cf)
    # A tiny ridge keeps H invertible where a topic has no text at all;
    # long steps are cut so that exp() cannot overflow on the way.
    step <- safe_solve(H, g)
    big <- max(abs(step))
    if (big > 5) step <- step * (5 / big)
    cf <- cf + drop(step)
    if (max(abs(step)) < tol) break
  }
  eta <- drop(B %*% cf) + offset
  mu <- exp(eta)
  BtMB <- crossprod(B, B * mu)
  edf <- sum(diag(safe_solve(BtMB + lambda * P, BtMB)))
  list(coef = cf, loglik = sum(y * eta - mu), edf = edf, iter = it)
}

# (c) Log-density on a cubic B-spline basis with a roughness penalty.
# `lambda` a number (fixed for every topic) or "aic": per topic the lambda
# of `lambdas` with the least -2 loglik + 2 edf (the counts are the
# time-weighted ones, so a long document counts as about time_weight
# observations of its date, not as its number of tokens).
cand_spline <- function(y, n_basis = 20L, lambda = "aic",
                        lambdas = 10^seq(-2, 6, by = 0.5)) {
  G <- nrow(y)
  B <- spline_basis(cell_centres(G), n_basis)
  D <- diff(diag(n_basis), differences = 2)
  P <- crossprod(D)
  width <- (1 - 2 * tm_margin) / G
  coefs <- matrix(0, n_basis, ncol(y))
  chosen <- numeric(ncol(y))
  edfs <- numeric(ncol(y))
  grid <- if (identical(lambda, "aic")) rev(lambdas) else lambda
  for (k in seq_len(ncol(y))) {
    yk <- y[, k]
    start <- rep(log(max(sum(yk), 1e-8) / G), n_basis)
    best <- NULL
    for (lam in grid) {
      f <- pspline_fit(yk, B, P, lam, start)
      start <- f$coef
      f$aic <- -2 * f$loglik + 2 * f$edf
      f$lambda <- lam
      if (is.null(best) || f$aic < best$aic) best <- f
    }
    coefs[, k] <- best$coef
    chosen[k] <- best$lambda
    edfs[k] <- best$edf
  }
  # Normalised over the span by the cell rule on a fine grid.
  fine <- cell_centres(4096L)
  lz <- apply(spline_basis(fine, n_basis) %*% coefs, 2, function(e) {
    mx <- max(e)
    mx + log(sum(exp(e - mx)) * (1 - 2 * tm_margin) / 4096)
  })
  list(coef = coefs, lambda = chosen, edf = edfs, log_norm = lz,
       logf = function(t) {
         out <- spline_basis(t, n_basis) %*% coefs
         out <- sweep(out, 2, lz)
         out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
         out
       })
}

# (d) The cell table smoothed by a Gaussian kernel (reflected at the span's
# edges), `bandwidth` a share of the span, or "silverman": per topic
# 0.9 min(sd, IQR / 1.34) n^(-1/5) with n the topic's time-weighted count;
# mixed with a floor `eps` of the uniform density so that no time has
# density 0. Read between cell centres by linear interpolation.
cand_histogram <- function(y, bandwidth = 0.02, eps = 1e-3) {
  G <- nrow(y)
  tc <- (seq_len(G) - 0.5) / G
  span <- 1 - 2 * tm_margin
  K <- ncol(y)
  hs <- if (identical(bandwidth, "silverman")) {
    vapply(seq_len(K), function(k) {
      yk <- y[, k]
      s <- sum(yk)
      if (s <= 0) return(0.05)
      mu <- sum(yk * tc) / s
      sdv <- sqrt(sum(yk * (tc - mu)^2) / s)
      cw <- cumsum(yk) / s
      iqr <- tc[which(cw >= 0.75)[1]] - tc[which(cw >= 0.25)[1]]
      max(0.9 * min(sdv, iqr / 1.34) * s^(-0.2), 1 / G)
    }, 0)
  } else rep(bandwidth, K)
  dens <- matrix(0, G, K)
  for (k in seq_len(K)) {
    h <- hs[k]
    kern <- stats::dnorm(outer(tc, tc, "-"), sd = h) +
      stats::dnorm(outer(tc, -tc, "-"), sd = h) +
      stats::dnorm(outer(tc, 2 - tc, "-"), sd = h)
    sm <- drop(kern %*% y[, k])
    sm <- sm / sum(sm) * G / span
    if (!all(is.finite(sm))) sm <- rep(1 / span, G)
    dens[, k] <- (1 - eps) * sm + eps / span
  }
  tcu <- cell_centres(G)
  list(bandwidth = hs, dens = dens, logf = function(t) {
    out <- vapply(seq_len(K), function(k) {
      log(stats::approx(tcu, dens[, k], xout = t, rule = 2)$y)
    }, numeric(length(t)))
    out <- matrix(out, length(t))
    out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
    out
  })
}

# The kernel of the smoothed histogram as a G x G matrix: column j is the
# density (over the span, reflected at its edges) of one count in cell j.
kernel_matrix <- function(G, h) {
  tc <- (seq_len(G) - 0.5) / G
  kern <- stats::dnorm(outer(tc, tc, "-"), sd = h) +
    stats::dnorm(outer(tc, -tc, "-"), sd = h) +
    stats::dnorm(outer(tc, 2 - tc, "-"), sd = h)
  span <- 1 - 2 * tm_margin
  sweep(kern, 2, colSums(kern), "/") * G / span
}

# Units' time-weighted topic counts (U x K) and cells, from documents'.
unit_table <- function(ndk, t, w, unit) {
  f <- factor(unit, levels = unique(unit))
  a <- Matrix::sparseMatrix(i = as.integer(f), j = seq_along(f), x = w,
                            dims = c(nlevels(f), length(f)))
  list(c = as.matrix(a %*% t(ndk)),
       cell = cell_of(t[match(levels(f), as.character(unit))]))
}

# (d') The smoothed histogram with each topic's bandwidth chosen from
# `bandwidths` by leave-one-unit-out likelihood: a unit's own counts are
# taken out of the table before its stamp is scored, in closed form,
#   f_-u(g_u) = ((Kn y)[g_u] - Kn[g_u, g_u] c_u) / (S - c_u),
# so the choice costs one pass over the units per bandwidth.
cand_histogram_cv <- function(y, units, eps = 1e-3,
                              bandwidths = c(0.005, 0.01, 0.015, 0.02,
                                             0.03, 0.05, 0.08, 0.12, 0.2)) {
  G <- nrow(y)
  span <- 1 - 2 * tm_margin
  K <- ncol(y)
  score <- matrix(NA_real_, length(bandwidths), K)
  for (i in seq_along(bandwidths)) {
    Kn <- kernel_matrix(G, bandwidths[i])
    sm <- Kn %*% y
    self <- diag(Kn)[units$cell]
    for (k in seq_len(K)) {
      cu <- units$c[, k]
      S <- sum(y[, k])
      f <- (sm[units$cell, k] - self * cu) / pmax(S - cu, 1e-300)
      f <- (1 - eps) * pmax(f, 0) + eps / span
      score[i, k] <- sum(cu * log(f))
    }
  }
  best <- bandwidths[apply(score, 2, which.max)]
  tcu <- cell_centres(G)
  dens <- matrix(0, G, K)
  for (k in seq_len(K)) {
    sm <- drop(kernel_matrix(G, best[k]) %*% y[, k])
    sm <- if (sum(sm) > 0) sm / sum(sm) * G / span else rep(1 / span, G)
    dens[, k] <- (1 - eps) * sm + eps / span
  }
  list(bandwidth = best, dens = dens, logf = function(t) {
    out <- vapply(seq_len(K), function(k) {
      log(stats::approx(tcu, dens[, k], xout = t, rule = 2)$y)
    }, numeric(length(t)))
    out <- matrix(out, length(t))
    out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
    out
  })
}

# (c') The spline with each topic's lambda chosen from `lambdas` by 5-fold
# cross-validation over units (every fifth unit in order of time left out
# in turn; each fold's counts taken out of the table, the lambda's fit
# scored on the fold's stamps).
cand_spline_cv <- function(y, units, n_basis = 20L,
                           lambdas = 10^seq(-1, 6, by = 0.5)) {
  G <- nrow(y)
  B <- spline_basis(cell_centres(G), n_basis)
  P <- crossprod(diff(diag(n_basis), differences = 2))
  fold <- seq_len(nrow(units$c)) %% 5
  K <- ncol(y)
  best <- numeric(K)
  for (k in seq_len(K)) {
    score <- numeric(length(lambdas))
    for (f in 0:4) {
      out <- fold == f
      yk <- y[, k] - as.vector(tapply(units$c[out, k],
                                      factor(units$cell[out], seq_len(G)),
                                      sum, default = 0))
      yk <- pmax(yk, 0)
      start <- rep(log(max(sum(yk), 1e-8) / G), n_basis)
      for (i in rev(seq_along(lambdas))) {
        fitk <- pspline_fit(yk, B, P, lambdas[i], start)
        start <- fitk$coef
        eta <- drop(B %*% fitk$coef)
        lz <- max(eta) + log(sum(exp(eta - max(eta))) * (1 - 2 * tm_margin) / G)
        score[i] <- score[i] + sum(units$c[out, k] * (eta[units$cell[out]] - lz))
      }
    }
    best[k] <- lambdas[which.max(score)]
  }
  # The final fit of each topic at its lambda, through cand_spline().
  fits <- lapply(seq_len(K), function(k) {
    cand_spline(y[, k, drop = FALSE], n_basis, best[k])
  })
  coefs <- vapply(fits, function(f) f$coef[, 1], numeric(n_basis))
  lz <- vapply(fits, function(f) f$log_norm, 0)
  list(coef = coefs, lambda = best,
       edf = vapply(fits, function(f) f$edf, 0), log_norm = lz,
       logf = function(t) {
         out <- spline_basis(t, n_basis) %*% coefs
         out <- sweep(out, 2, lz)
         out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
         out
       })
}

# Each topic's lambda of the share model from `lambdas` by 5-fold
# cross-validation over units: every fifth unit in order of time left out
# in turn, its counts taken out of the cell table, the fit's log share
# (less log Z) scored at the fold's stamps with the fold's counts.
share_lambda_cv <- function(y, units, n_basis = 12L,
                            lambdas = 10^seq(-1, 5, by = 0.5)) {
  G <- nrow(y)
  m <- rowSums(y)
  used <- m > 0
  B <- spline_basis(cell_centres(G), n_basis)[used, , drop = FALSE]
  P <- crossprod(diff(diag(n_basis), differences = 2))
  K <- ncol(y)
  fold <- seq_len(nrow(units$c)) %% 5
  cell_used <- cumsum(used)
  best <- numeric(K)
  for (k in seq_len(K)) {
    score <- numeric(length(lambdas))
    for (f in 0:4) {
      out <- fold == f
      drop_k <- as.vector(tapply(units$c[out, k],
                                 factor(units$cell[out], seq_len(G)), sum,
                                 default = 0))
      drop_all <- as.vector(tapply(rowSums(units$c[out, , drop = FALSE]),
                                   factor(units$cell[out], seq_len(G)), sum,
                                   default = 0))
      yk <- pmax(y[, k] - drop_k, 0)[used]
      mk <- pmax(m - drop_all, 0)[used]
      ok <- mk > 0
      start <- rep(log(max(sum(yk), 1e-8) / sum(mk)), n_basis)
      for (i in rev(seq_along(lambdas))) {
        fk <- pspline_fit(yk[ok], B[ok, , drop = FALSE], P, lambdas[i],
                          start, offset = log(mk[ok]))
        start <- fk$coef
        eta <- drop(B %*% fk$coef)
        lz <- log(sum(mk * exp(eta))) - log(sum(mk))
        cu <- units$c[out, k]
        score[i] <- score[i] +
          sum(cu * (eta[cell_used[units$cell[out]]] - lz))
      }
    }
    best[k] <- lambdas[which.max(score)]
  }
  best
}

# (e) Each topic's share of the text over time, smooth: the topic's
# density is the corpus' own time density g times a smooth ratio,
#   f_k(t) = g(t) exp(eta_k(t)) / Z_k,  eta_k = B(t) c_k,
#   Z_k = sum_g m_g exp(eta_k(t_g)) / sum_g m_g,
# m_g = sum_k y[g, k] the corpus' time-weighted tokens in cell g (the same
# in every sweep). In the sampler g(t_d) is common to all topics of a
# document and cancels; only eta_k(t_d) - log Z_k enters. The fit is the
# penalised Poisson regression y[g, k] ~ m_g exp(eta_k(t_g)) (offset
# log m_g) on the cells with m_g > 0, lambda per topic by 5-fold
# cross-validation over units (or fixed). For scoring documents' stamps,
# g is the corpus' smoothed histogram `g_cand` (bandwidth by
# leave-one-unit-out).
cand_share <- function(y, units, g_cand, n_basis = 12L, lambda = "cv",
                       lambdas = 10^seq(-1, 5, by = 0.5)) {
  G <- nrow(y)
  m <- rowSums(y)
  used <- m > 0
  B <- spline_basis(cell_centres(G), n_basis)[used, , drop = FALSE]
  off <- log(m[used])
  P <- crossprod(diff(diag(n_basis), differences = 2))
  K <- ncol(y)
  fold <- seq_len(nrow(units$c)) %% 5
  cell_used <- cumsum(used)
  best <- rep(if (is.numeric(lambda)) lambda else NA_real_, K)
  if (identical(lambda, "reml")) {
    # Each topic's lambda by the Fellner-Schall update of the Laplace
    # approximate marginal likelihood (Wood and Fasiolo 2017), one Newton
    # refit of c per update: lambda <- lambda (r / lambda - tr(H^-1 P)) /
    # c'Pc, H = B'MB + lambda P, r = rank(P) = n_basis - 2.
    r <- n_basis - 2
    for (k in seq_len(K)) {
      yk <- y[used, k]
      cf <- rep(log(max(sum(yk), 1e-8) / sum(m)), n_basis)
      lam <- 100
      for (it in seq_len(100L)) {
        fk <- pspline_fit(yk, B, P, lam, cf, offset = off, n_iter = 3L)
        cf <- fk$coef
        mu <- exp(drop(B %*% cf) + off)
        H <- crossprod(B, B * mu) + lam * P
        pen <- drop(crossprod(cf, P %*% cf))
        new <- lam * (r / lam - sum(diag(safe_solve(H, P)))) / max(pen, 1e-12)
        new <- min(max(new, 1e-3), 1e7)
        if (abs(log(new) - log(lam)) < 1e-3) { lam <- new; break }
        lam <- new
      }
      best[k] <- lam
    }
  } else if (!is.numeric(lambda)) {
    best <- share_lambda_cv(y, units, n_basis, lambdas)
  }
  coefs <- matrix(0, n_basis, K)
  edfs <- numeric(K)
  for (k in seq_len(K)) {
    yk <- y[used, k]
    start <- rep(log(max(sum(yk), 1e-8) / sum(m)), n_basis)
    fk <- pspline_fit(yk, B, P, best[k], start, offset = off)
    coefs[, k] <- fk$coef
    edfs[k] <- fk$edf
  }
  fine <- cell_centres(4096L)
  lg_fine <- g_cand$logf(fine)[, 1]
  lz <- apply(spline_basis(fine, n_basis) %*% coefs, 2, function(e) {
    e <- e + lg_fine
    mx <- max(e)
    mx + log(sum(exp(e - mx)) * (1 - 2 * tm_margin) / 4096)
  })
  list(coef = coefs, lambda = best, edf = edfs, log_norm = lz,
       logf = function(t) {
         out <- spline_basis(t, n_basis) %*% coefs
         out <- sweep(out, 2, lz) + g_cand$logf(t)[, 1]
         out[t < tm_margin | t > 1 - tm_margin, ] <- -Inf
         out
       },
       log_share = function(t) spline_basis(t, n_basis) %*% coefs)
}

# Every candidate of the comparison, fitted to one chain state; `unit` the
# training documents' units (for the choices by cross-validation).
tm_candidates <- function(fit, unit = seq_along(fit$time)) {
  t <- quillmere:::time_to_unit(fit$time_scale, fit$time)
  w <- pmin(1, fit$time_weight / pmax(fit$doc_lengths, 1))
  y <- cell_table(fit$ndk, t, w)
  units <- unit_table(fit$ndk, t, w, unit)
  g <- cand_histogram_cv(matrix(rowSums(y)),
                         list(c = matrix(rowSums(units$c)),
                              cell = units$cell))
  list(
    beta = cand_beta(fit$psi),
    mix2 = cand_mixture(y, 2L),
    mix3 = cand_mixture(y, 3L),
    spline10_aic = cand_spline(y, 10L),
    spline20_aic = cand_spline(y, 20L),
    spline20_lam1e2 = cand_spline(y, 20L, 1e2),
    spline20_lam1e4 = cand_spline(y, 20L, 1e4),
    hist_h0.01 = cand_histogram(y, 0.01),
    hist_h0.03 = cand_histogram(y, 0.03),
    hist_h0.08 = cand_histogram(y, 0.08),
    hist_silverman = cand_histogram(y, "silverman"),
    hist_cv = cand_histogram_cv(y, units),
    spline20_cv = cand_spline_cv(y, units),
    share12_cv = cand_share(y, units, g),
    share20_cv = cand_share(y, units, g, n_basis = 20L),
    share12_reml = cand_share(y, units, g, lambda = "reml"),
    share20_reml = cand_share(y, units, g, n_basis = 20L, lambda = "reml"))
}

# Modes of each topic's model-implied prevalence P(k | t) =
# pi_k f_k(t) / sum_j pi_j f_j(t) over the cells of the grid that hold
# text (`cells`, unit times; `pi` the topics' token shares): local maxima
# of at least `min_height` of the topic's highest value. A list of unit
# times per topic.
density_modes <- function(cand, cells, pi, min_height = 0.2) {
  lf <- cand$logf(cells)
  lf <- sweep(lf, 2, log(pi), "+")
  mx <- apply(lf, 1, max)
  p <- exp(lf - mx)
  p <- p / rowSums(p)
  lapply(seq_len(ncol(p)), function(k) {
    fk <- p[, k]
    n <- length(fk)
    up <- c(TRUE, fk[-1] > fk[-n])
    down <- c(fk[-n] > fk[-1], TRUE)
    cells[up & down & fk >= min_height * max(fk)]
  })
}

# Modes of each topic's own curve over `cells`: the density f_k, or for
# the share model its ratio to the corpus, exp(eta_k) (the density of a
# topic in a corpus spread evenly over time).
curve_modes <- function(cand, cells, min_height = 0.2) {
  lf <- if (is.null(cand$log_share)) cand$logf(cells) else cand$log_share(cells)
  lapply(seq_len(ncol(lf)), function(k) {
    fk <- exp(lf[, k] - max(lf[, k]))
    n <- length(fk)
    up <- c(TRUE, fk[-1] > fk[-n])
    down <- c(fk[-n] > fk[-1], TRUE)
    cells[up & down & fk >= min_height * max(fk)]
  })
}
