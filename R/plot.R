#' Plot the topics over time
#'
#' Draws every topic's time density as one ridge of a ridgeline plot over
#' the corpus' real time axis, the topics ordered by the time at which they
#' peak and labelled by their top terms. Each ridge is scaled to its own
#' maximum, so that the plot shows when a topic rose and fell; the share of
#' tokens each topic holds is printed at its right. Base graphics only;
#' readable with 10 to 30 topics and more on a tall device.
#'
#' @param x A model fitted by [qm_fit()].
#' @param topics Topic numbers to draw; all by default.
#' @param n_terms Number of top terms in each topic's label.
#' @param overlap Height of the tallest point of a ridge, in units of the
#'   spacing between ridges; values above 1 let ridges overlap.
#' @param col Fill colours, recycled over the topics in plotting order; by
#'   default a sequential palette running with time.
#' @param n Number of time points per curve.
#' @param main,xlab Title and axis label.
#' @param ... Further graphical parameters passed to [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' plot(fit)
#' @export
plot.qm_model <- function(x, topics = NULL, n_terms = 3, overlap = 1.6,
                          col = NULL, n = 300, main = "Topics over time",
                          xlab = NULL, ...) {
  check_topics(topics, nrow(x$psi))
  check_count(n_terms, "n_terms")
  check_number(overlap, "overlap", lower = 0, strict = TRUE)
  check_count(n, "n", lower = 2)
  scale <- x$time_scale
  tt <- qm_topic_time(x, n_terms)
  topics <- check_topics(topics, nrow(tt))
  # Flat topics (no mode) sort by their mean.
  when <- beta_mode(tt$a, tt$b)
  when[is.na(when)] <- beta_mean(tt$a, tt$b)[is.na(when)]
  topics <- topics[order(when[topics], beta_mean(tt$a, tt$b)[topics],
                         topics)]
  n_top <- length(topics)
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(n_top, 2), "Viridis", alpha = 0.85)
  }
  col <- rep_len(col, n_top)
  if (is.null(xlab)) xlab <- if (scale$type == "numeric") "time" else ""

  grid <- seq(scale$lo, scale$hi, length.out = n)
  unit <- time_to_unit(scale, grid)
  dens <- vapply(topics, function(k) {
    stats::dbeta(unit, tt$a[k], tt$b[k])
  }, numeric(n))
  dens <- matrix(dens, nrow = n)
  top <- apply(dens, 2, max)
  dens <- sweep(dens, 2, ifelse(top > 0 & is.finite(top), top, 1), "/")

  labels <- sprintf("%d: %s", tt$topic[topics], tt$label[topics])
  shares <- sprintf("%.1f%%", 100 * tt$share[topics])
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  ylim <- c(0.8, n_top + overlap + 0.1)
  # Labels as tall as about two thirds of the spacing between ridges.
  top_in <- (if (nzchar(main)) 0.6 else 0.3) + (if (n_top > 15) 0.5 else 0)
  row_in <- (graphics::par("din")[2] - 0.9 - top_in) / diff(ylim)
  cex_lab <- min(1, max(0.45, 0.7 * row_in / graphics::par("csi")))
  left <- max(graphics::strwidth(labels, units = "inches", cex = cex_lab))
  right <- max(graphics::strwidth(shares, units = "inches", cex = cex_lab))
  graphics::par(mai = c(0.9, left + 0.25, top_in, right + 0.25), xpd = FALSE)
  graphics::plot.new()
  graphics::plot.window(xlim = range(grid), ylim = ylim, xaxs = "i", ...)
  graphics::abline(v = axis_ticks(scale, grid, fine = TRUE), col = "grey92",
                   lwd = 1)
  graphics::abline(v = axis_ticks(scale, grid), col = "grey80", lwd = 1)
  time_axis(scale, grid, side = 1)
  if (n_top > 15) time_axis(scale, grid, side = 3)
  # Ridges from the top down, so that each lower ridge is drawn in front of
  # the one above it.
  for (i in seq_len(n_top)) {
    base <- n_top - i + 1
    y <- base + overlap * dens[, i]
    graphics::polygon(c(grid[1], grid, grid[n]), c(base, y, base),
                      col = col[i], border = NA)
    graphics::lines(grid, y, lwd = 0.8)
    graphics::segments(grid[1], base, grid[n], base, col = "grey60",
                       lwd = 0.5)
  }
  ys <- n_top - seq_len(n_top) + 1
  graphics::mtext(labels, side = 2, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 1)
  graphics::mtext(shares, side = 4, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 0, col = "grey30")
  graphics::title(main = main, line = if (n_top > 15) 2.8 else 1)
  graphics::title(xlab = xlab, line = 2.4)
  invisible(x)
}

axis_ticks <- function(scale, grid, fine = FALSE) {
  n <- if (fine) 15 else 5
  switch(scale$type,
         Date = as.numeric(pretty(structure(range(grid), class = "Date"),
                                  n = n)),
         POSIXct = as.numeric(pretty(structure(range(grid),
                                               class = c("POSIXct", "POSIXt"),
                                               tzone = scale$tz), n = n)),
         pretty(grid, n = n))
}

time_axis <- function(scale, grid, side) {
  at <- axis_ticks(scale, grid)
  at <- at[at >= min(grid) & at <= max(grid)]
  labels <- switch(scale$type,
                   Date = format(structure(at, class = "Date")),
                   POSIXct = format(structure(at,
                                              class = c("POSIXct", "POSIXt"),
                                              tzone = scale$tz)),
                   format(at))
  graphics::axis(side, at = at, labels = labels, cex.axis = 0.9)
}
