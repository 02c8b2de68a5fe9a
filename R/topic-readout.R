# The read-out of the topic proportions in dating: a ridge regression of
# the time on the log proportions, whose Gaussian likelihood the
# calibration may add to the posterior.

# Ridge regression of the unit time on the log topic proportions, the
# penalty chosen by leave-one-out error; its leave-one-out predictions and
# their root-mean-square error. NULL for too few units.
fit_readout <- function(theta, time) {
  n <- nrow(theta)
  if (n < max(20, 2 * ncol(theta))) return(NULL)
  x <- log(theta)
  center <- colMeans(x)
  x <- sweep(x, 2, center)
  y <- time - mean(time)
  s <- svd(x)
  uy <- crossprod(s$u, y)
  best <- NULL
  for (lambda in 10^seq(-3, 3, by = 0.5) * mean(s$d^2)) {
    f <- s$d^2 / (s$d^2 + lambda)
    fitted <- as.vector(s$u %*% (f * uy))
    hat <- rowSums(sweep(s$u^2, 2, f, "*"))
    loo <- y - (y - fitted) / (1 - hat)
    err <- mean((loo - y)^2)
    if (!is.finite(err)) next
    if (is.null(best) || err < best$err) {
      best <- list(err = err, lambda = lambda, loo = loo + mean(time))
    }
  }
  if (is.null(best) || best$err <= 0) return(NULL)
  f <- s$d / (s$d^2 + best$lambda)
  beta <- as.vector(s$v %*% (f * uy))
  list(coef = c(mean(time), beta), center = center, loo = best$loo,
       sd = sqrt(best$err))
}

# The read-out's prediction on (0, 1) for rows of proportions.
readout_predict <- function(readout, proportions) {
  x <- sweep(log(pmax(proportions, 1e-300)), 2, readout$center)
  as.vector(readout$coef[1] + x %*% readout$coef[-1])
}

# The read-out's date as dating takes it: within the span's ends `lo` and
# 1 - `lo`, where it was learned. A proportion far below any the
# regression saw (a zero, or a tiny share of a long document) sent the
# linear prediction hundreds of spans away, and its likelihood piled the
# whole posterior into the first or last cell.
readout_time <- function(readout, proportions, lo) {
  pmin(pmax(readout_predict(readout, proportions), lo), 1 - lo)
}
