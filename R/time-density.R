# The topics' time, whatever density the model gives them. Every view reads
# a topic's curve, density, prevalence and modes through these functions,
# so that a new time model needs teaching here only.
#
# "beta": one Beta(a, b) per topic on (0, 1) (psi), the model of every fit
# made before there was a choice. "share": f_k(t) = g(t) exp(E_k(t)), g the
# corpus' own density over `cells` equal cells of the span and E the table
# the chain keeps; the curve a view draws is then the implied prevalence
# P(k | t), in which g cancels. chain_time_model() (time-share.R) says
# which a model has.

# Rows of the share table that hold the points `unit` of (0, 1): the cells
# of dating's time grid, points beyond the span in its end cells.
share_cell <- function(share, unit) {
  time_cell(unit, share$margin, share$cells)
}

# The corpus' own density on (0, 1), one value per cell.
share_corpus_density <- function(share) {
  w <- share$weights
  w / (sum(w) * cell_width(share$margin, share$cells))
}

# Points within the span, with room for the rounding of the rescaling.
in_span <- function(margin, unit) {
  tol <- 1e-9
  unit >= margin - tol & unit <= 1 - margin + tol
}

# Every topic's density over time at the points `unit` of (0, 1):
# points x topics. Integrates to one over (0, 1).
topic_density <- function(model, unit, topics = seq_len(model$k)) {
  if (chain_time_model(model) == "beta") {
    return(beta_density(model$psi[topics, "a"], model$psi[topics, "b"],
                        unit))
  }
  share <- model$share
  cell <- share_cell(share, unit)
  out <- share_corpus_density(share)[cell] *
    exp(share$table[cell, topics, drop = FALSE])
  out[!in_span(share$margin, unit), ] <- 0
  unname(out)
}

# Each topic's share of the text the model implies at the points `unit`,
# P(k | t) = pi_k f_k(t) / sum_j pi_j f_j(t) with pi the token shares:
# points x topics.
topic_prevalence <- function(model, unit, topics = seq_len(model$k)) {
  pi <- as.numeric(model$nk) / sum(model$nk)
  if (chain_time_model(model) == "beta") {
    w <- beta_density(model$psi[, "a"], model$psi[, "b"], unit)
    w <- sweep(w, 2, pi, "*")
  } else {
    e <- model$share$table[share_cell(model$share, unit), , drop = FALSE]
    # Shifted by each point's largest term before exp(): g cancels and so
    # does the shift.
    e <- sweep(e, 2, log(pi), "+")
    w <- exp(e - apply(e, 1, max))
  }
  out <- w[, topics, drop = FALSE] / rowSums(w)
  unname(out)
}

# The curve of a topic over time that the ridgeline, the explorer and the
# modes read: the Beta density, or for the share model the implied
# prevalence (its density follows the corpus' own, which has gaps wherever
# no text was written and would hide the topic's rise and fall).
topic_curve <- function(model, unit, topics = seq_len(model$k)) {
  if (chain_time_model(model) == "beta") {
    return(topic_density(model, unit, topics))
  }
  topic_prevalence(model, unit, topics)
}

# What a curve is, in the words of a plot's axis.
topic_curve_label <- function(model) {
  if (chain_time_model(model) == "beta") "density" else "share of the text"
}

# Each topic's time in one table, on (0, 1): `shape` (the rules of
# qm_topic_time()), `mode` (the highest peak inside the span, NA without
# one), `modes` (a list: every peak inside the span of at least a fifth of
# the curve's highest), `mean` and `sd` of its density, and `when`, the
# time by which the views order the topics.
topic_times <- function(model) {
  if (chain_time_model(model) == "beta") beta_times(model) else
    share_times(model)
}

beta_times <- function(model) {
  scale <- model$time_scale
  a <- unname(model$psi[, "a"])
  b <- unname(model$psi[, "b"])
  shape <- topic_shape(a, b, time_resolution(model), scale$margin)
  has_peak <- shape %in% c("peaked", "spike")
  mode <- span_mode(scale, a, b)
  mode[!has_peak] <- NA
  when <- beta_mode(a, b)
  when[!has_peak] <- beta_mean(a, b)[!has_peak]
  list(shape = shape, mode = mode,
       modes = lapply(mode, function(x) x[!is.na(x)]),
       mean = beta_mean(a, b), sd = beta_sd(a, b), when = when)
}

share_times <- function(model) {
  share <- model$share
  scale <- model$time_scale
  centres <- cell_centres(share$margin, share$cells)
  # Mean and sd of each topic's density, a distribution over the cells.
  w <- share$weights * exp(share$table)
  w <- sweep(w, 2, colSums(w), "/")
  mean <- unname(colSums(w * centres))
  sd <- unname(sqrt(colSums(w * outer(centres, mean, "-")^2)))
  # Shapes and peaks are read on the cells that hold text: between them
  # the curve is the spline's guess.
  at <- centres[share$weights > 0]
  curve <- topic_prevalence(model, at)
  resolution <- time_resolution(model)
  span <- c(scale$margin, 1 - scale$margin)
  edge <- max(resolution, 0.02 * diff(span))
  k <- model$k
  shape <- character(k)
  mode <- rep(NA_real_, k)
  modes <- vector("list", k)
  for (j in seq_len(k)) {
    y <- curve[, j]
    peaks <- curve_peaks(y)
    inner <- peaks[at[peaks] > span[1] + edge & at[peaks] < span[2] - edge]
    modes[[j]] <- at[inner]
    top <- if (length(inner)) max(y[inner]) else NA
    ends <- y[c(1, length(y))]
    shape[j] <- if (sd[j] < resolution) "spike" else
      if (max(y) <= 3 * min(y)) "flat" else
        if (length(inner) && all(ends <= top / 2)) "peaked" else
          if (ends[2] >= ends[1]) "rising" else "falling"
    if (shape[j] == "flat") modes[[j]] <- numeric(0)
    if (shape[j] %in% c("peaked", "spike")) {
      mode[j] <- if (length(inner)) at[inner[which.max(y[inner])]] else
        centres[which.max(w[, j])]
      if (!length(inner)) modes[[j]] <- mode[j]
    }
  }
  when <- ifelse(is.na(mode), mean, mode)
  list(shape = shape, mode = mode, modes = modes, mean = mean, sd = sd,
       when = when)
}

# Indices of a curve's local maxima of at least a fifth of its highest; a
# flat run counts once, at its middle, and an end counts when the curve
# falls away from it.
curve_peaks <- function(y) {
  runs <- rle(y)
  n <- length(runs$values)
  if (n < 2) return(integer(0))
  v <- runs$values
  # up[i]: the run before i is lower; down[i]: the run after i is lower.
  up <- c(TRUE, v[-n] < v[-1])
  down <- c(v[-1] < v[-n], TRUE)
  top <- which(up & down & v >= 0.2 * max(v))
  last <- cumsum(runs$lengths)
  first <- last - runs$lengths + 1
  as.integer((first[top] + last[top]) %/% 2)
}

# One order of topics for print, summary and plot: by the time of the
# peak, topics without one (rising, falling, flat) by their mean time.
topic_order <- function(model, times = topic_times(model)) {
  order(times$when, times$mean, seq_along(times$when))
}
