# The time grid of dating: the model's span, (lo, 1 - lo) on (0, 1) with lo
# the time scale's margin, cut into `n_grid` equal cells, and the topics'
# shares of the training text on it. Dating new documents, its calibration
# and the word read-out all place times on the cells here.

# The width of a cell.
cell_width <- function(lo, n_grid) (1 - 2 * lo) / n_grid

# The centres of the cells.
cell_centres <- function(lo, n_grid) {
  lo + (seq_len(n_grid) - 0.5) * cell_width(lo, n_grid)
}

# The cell of each time on (0, 1); times beyond the span's ends fall in its
# end cells.
time_cell <- function(unit, lo, n_grid) {
  pmin(pmax(floor((unit - lo) / cell_width(lo, n_grid)) + 1, 1), n_grid)
}

# Training text per topic on the cells of the span, smoothed: by tokens
# (the fitted counts) or by documents (each document's proportions). A
# model whose topics' time is a density of their share (`time_model =
# "share"`) has its own smooth curve: its implied prevalence, read as it is.
dating_counts <- function(object, n_grid, bandwidth, weighting) {
  lo <- object$time_scale$margin
  smooth <- if (is_share_model(object)) {
    share_prevalence(object, n_grid, weighting)
  } else {
    cell_counts(object, n_grid, weighting) %*%
      cell_kernel(object, n_grid, kernel_sd(object, bandwidth))
  }
  list(centre = cell_centres(lo, n_grid), width = cell_width(lo, n_grid),
       smooth = smooth)
}

# Whether a model's topics' time is the share density; models without the
# element are of earlier versions, Beta.
is_share_model <- function(object) identical(object$time_model, "share")

# Topics x cells of the dating grid: pi_k exp(E_k(t)), proportional to the
# implied prevalence P(k | t) of a share model (its corpus density cancels),
# pi_k the topics' shares of the training text by tokens or by documents
# (as the weighting of the cell counts), E read at the model's own cell of
# each cell's centre.
share_prevalence <- function(object, n_grid, weighting) {
  sh <- object$share
  pi <- if (identical(weighting, "documents")) {
    colSums(object$theta[object$doc_lengths > 0, , drop = FALSE])
  } else {
    rowSums(object$ndk)
  }
  centre <- cell_centres(object$time_scale$margin, n_grid)
  g <- pmin(sh$cells - 1, pmax(0, floor((centre - sh$margin) /
                                          (1 - 2 * sh$margin) * sh$cells)))
  e <- t(sh$table[g + 1, , drop = FALSE])
  # Relative to each cell's largest topic: exp() of a table of log
  # densities cannot overflow.
  e <- sweep(e, 2, apply(e, 2, max))
  pi * exp(e)
}

# Topics x cells: the training text of each topic in each cell of the span.
cell_counts <- function(object, n_grid, weighting) {
  scale <- object$time_scale
  unit <- time_to_unit(scale, as.numeric(object$time))
  cell <- time_cell(unit, scale$margin, n_grid)
  weight <- if (identical(weighting, "documents")) {
    w <- t(object$theta)
    w[, object$doc_lengths == 0] <- 0
    w
  } else {
    object$ndk
  }
  to_cell <- Matrix::sparseMatrix(i = seq_along(cell), j = cell, x = 1,
                                  dims = c(length(cell), n_grid))
  as.matrix(weight %*% to_cell)
}

# The smoothing kernel's standard deviation on (0, 1): `bandwidth` of the
# span, at least the resolution of the time stamps.
kernel_sd <- function(object, bandwidth) {
  resolution <- object$resolution
  if (is.null(resolution)) resolution <- time_resolution(object)
  max(resolution, bandwidth * (1 - 2 * object$time_scale$margin))
}

# Gaussian kernel weights between the cells of the span.
cell_kernel <- function(object, n_grid, sd) {
  lo <- object$time_scale$margin
  centre <- cell_centres(lo, n_grid)
  stats::dnorm(outer(centre, centre, "-") / sd)
}

# log of the floored shares of the topics in each cell, topics x cells.
log_shares <- function(smooth, floor) {
  k <- nrow(smooth)
  total <- colSums(smooth)
  share <- sweep(smooth, 2, pmax(total, .Machine$double.xmin), "/")
  # Where the corpus has no text, nothing speaks for or against a topic.
  share[, total <= 0] <- 1 / k
  log((1 - floor) * share + floor / k)
}
