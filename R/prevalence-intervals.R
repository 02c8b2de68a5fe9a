# Intervals of the prevalence table: the ratio estimator's linearised
# variance with documents (or groups) as sampling units, several chains
# combined by Rubin's rules, and the Wilson score interval.

# Sums over the units of each row (bin or grid point): the weighted ratio of
# every topic, its linearised variance with units as the sampling units,
# the rows' effective numbers of units and of tokens. Units are first summed
# per distinct time stamp, since the weights depend on the time alone.
ratio_parts <- function(rows, y, units, block = 4e6) {
  slot <- units$slot
  n <- units$n
  s_y <- rowsum(y, slot, reorder = TRUE)
  s_y2 <- rowsum(y * y, slot, reorder = TRUE)
  s_yn <- rowsum(y * n, slot, reorder = TRUE)
  s_n <- rowsum(cbind(n, n * n, 1), slot, reorder = TRUE)
  n_rows <- length(rows$time)
  k <- ncol(y)
  a <- b2 <- byn <- matrix(0, n_rows, k)
  m <- matrix(0, n_rows, 5)
  size <- max(1, floor(block / length(units$times)))
  for (from in seq(1, n_rows, by = size)[n_rows > 0]) {
    i <- from:min(n_rows, from + size - 1)
    w <- rows$weights(i)
    w2 <- if (rows$binary) w else w * w
    a[i, ] <- as.matrix(w %*% s_y)
    b2[i, ] <- as.matrix(w2 %*% s_y2)
    byn[i, ] <- as.matrix(w2 %*% s_yn)
    m[i, ] <- cbind(as.matrix(w %*% s_n[, c(1, 3)]), as.matrix(w2 %*% s_n))
  }
  # m: weighted tokens, weighted units, and with squared weights tokens,
  # squared tokens and units.
  tokens <- m[, 1]
  docs <- m[, 2]^2 / m[, 5]
  p <- a / tokens
  ss <- pmax(b2 - 2 * p * byn + p^2 * m[, 4], 0)
  v <- ifelse(docs > 1, docs / pmax(docs - 1, 1), Inf) * ss / tokens^2
  list(p = p, v = v, docs = if (rows$binary) m[, 2] else docs,
       tokens = tokens,
       token_cap = if (rows$binary) tokens else tokens^2 / m[, 3])
}

# Several chains by Rubin's rules, taking each chain's topic assignments as
# one imputation of the unobserved ones: the mean of the chains' ratios, the
# mean of their variances plus (1 + 1/M) times the variance between them,
# and the degrees of freedom of Barnard and Rubin's large-sample form.
combine_chains <- function(parts) {
  m <- length(parts)
  p <- Reduce(`+`, lapply(parts, `[[`, "p")) / m
  within <- Reduce(`+`, lapply(parts, `[[`, "v")) / m
  if (m == 1) return(list(p = p, v = within, df = Inf))
  between <- Reduce(`+`, lapply(parts, function(x) (x$p - p)^2)) / (m - 1)
  extra <- (1 + 1 / m) * between
  df <- (m - 1) * (1 + within / extra)^2
  df[between <= 0 | is.na(df)] <- Inf
  list(p = p, v = within + extra, df = df)
}

wilson_interval <- function(p, n, level,
                            z = stats::qnorm(1 - (1 - level) / 2)) {
  z2n <- z^2 / n
  centre <- (p + z2n / 2) / (1 + z2n)
  half <- z / (1 + z2n) * sqrt(p * (1 - p) / n + z2n / (4 * n))
  # The interval holds p; rounding must not push an end past it.
  lower <- pmin(pmax(centre - half, 0), p)
  upper <- pmax(pmin(centre + half, 1), p)
  # Exact at the ends, where rounding would leave a trace.
  lower[p == 0] <- 0
  upper[p == 1] <- 1
  list(lower = lower, upper = upper)
}
