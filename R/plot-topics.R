# The ridgeline of plot(), as a ggplot.
autoplot_topics <- function(object, topics = NULL, n_terms = 3,
                            overlap = 1.6, n_grid = 300, ..., n) {
  take_renamed_args("autoplot()", c(n = "n_grid"))
  check_model(object, "object")
  topics <- check_topics(topics, object$k)
  check_count(n_terms, "n_terms")
  check_number(overlap, "overlap", lower = 0, strict = TRUE)
  check_count(n_grid, "n_grid", lower = 2)
  need_ggplot2()
  tt <- qm_topic_time(object, n_terms)
  # The order of plot() and print().
  ordered <- topic_order(object)
  topics <- ordered[ordered %in% topics]
  n_top <- length(topics)
  scale <- object$time_scale
  grid <- seq(scale$lo, scale$hi, length.out = n_grid)
  unit <- time_to_unit(scale, grid)
  dens <- topic_density(object, unit, topics) * unit_jacobian(scale)
  # In the units of qm_time_density(), so that a Beta ridge's heights are
  # the ratios of its densities.
  curve <- topic_curve(object, unit, topics) * unit_jacobian(scale)
  top <- apply(curve, 2, max)
  peak <- rep(seq_len(n_top), each = n_grid)
  top <- top[peak]
  labels <- sprintf("%d: %s", tt$topic[topics], tt$label[topics])
  shares <- sprintf("%.1f%%", 100 * tt$share[topics])
  data <- data.frame(
    topic = topics[peak],
    label = factor(labels[peak], levels = labels),
    time = rep(number_to_time(scale, grid), times = n_top),
    density = as.vector(dens),
    height = ifelse(top > 0 & is.finite(top), as.vector(curve) / top, 0),
    row = n_top - peak + 1,
    peak = peak
  )
  data$top <- data$row + overlap * data$height
  rows <- n_top - seq_len(n_top) + 1
  aes <- ggplot2::aes
  # Ridges are drawn in the order of `peak`, from the top down, so that
  # every lower ridge lies in front of the one above it.
  ggplot2::ggplot(data, aes(x = .data$time, group = .data$peak)) +
    ggplot2::geom_ribbon(aes(ymin = .data$row, ymax = .data$top,
                             fill = .data$peak), alpha = 0.85) +
    ggplot2::geom_line(aes(y = .data$top), linewidth = 0.3) +
    ggplot2::scale_fill_viridis_c(guide = "none") +
    ggplot2::scale_y_continuous(
      breaks = rows, labels = labels, expand = ggplot2::expansion(
        add = c(0.2, 0.1)),
      sec.axis = ggplot2::dup_axis(labels = shares, name = NULL)) +
    time_scale_gg(scale) +
    ggplot2::labs(x = NULL, y = NULL, title = "Topics over time") +
    ggplot2::theme_minimal() +
    ggplot2::theme(panel.grid.minor.y = ggplot2::element_blank(),
                   panel.grid.major.y = ggplot2::element_blank())
}


plot_topics <- function(x, topics = NULL, n_terms = 3, overlap = 1.6,
                        col = NULL, n_grid = 300, main = "Topics over time",
                        xlab = NULL, xlim = NULL, ..., n) {
  take_renamed_args("plot()", c(n = "n_grid"))
  check_count(n_terms, "n_terms")
  check_number(overlap, "overlap", lower = 0, strict = TRUE)
  check_count(n_grid, "n_grid", lower = 2)
  scale <- x$time_scale
  all_topics <- is.null(topics)
  topics <- check_topics(topics, x$k)
  window <- check_xlim(xlim, scale)
  has_main <- !is.null(main) && length(main) > 0 && any(nzchar(main))
  tt <- qm_topic_time(x, n_terms)
  if (all_topics) topics <- legible_topics(tt, overlap, has_main)
  ordered <- topic_order(x)
  topics <- ordered[ordered %in% topics]
  n_top <- length(topics)
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(n_top, 2), "Viridis", alpha = 0.85)
  }
  col <- rep_len(col, n_top)
  if (is.null(xlab)) xlab <- if (scale$type == "numeric") "time" else ""

  # Each ridge is scaled to its maximum over the whole span, whatever the
  # window shown.
  full <- seq(scale$lo, scale$hi, length.out = n_grid)
  top <- apply(topic_curve(x, time_to_unit(scale, full), topics), 2, max)
  top <- ifelse(top > 0 & is.finite(top), top, 1)
  grid <- seq(window[1], window[2], length.out = n_grid)
  dens <- topic_curve(x, time_to_unit(scale, grid), topics)
  dens[grid < scale$lo | grid > scale$hi, ] <- 0
  dens <- sweep(dens, 2, top, "/")
  dens[!is.finite(dens)] <- 1

  labels <- sprintf("%d: %s", tt$topic[topics], tt$label[topics])
  shape <- tt$shape[topics]
  shares <- sprintf("%.1f%%%s", 100 * tt$share[topics],
                    ifelse(shape == "peaked", "", paste0(" ", shape)))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  ylim <- c(0.8, n_top + overlap + 0.1)
  # Labels as tall as about two thirds of the spacing between ridges.
  top_in <- ridge_top_inches(n_top, has_main)
  row_in <- (graphics::par("din")[2] - 0.9 - top_in) / diff(ylim)
  cex_lab <- min(1, max(0.45, 0.7 * row_in / graphics::par("csi")))
  left <- max(graphics::strwidth(labels, units = "inches", cex = cex_lab))
  right <- max(graphics::strwidth(shares, units = "inches", cex = cex_lab))
  graphics::par(mai = c(0.9, left + 0.25, top_in, right + 0.25), xpd = FALSE)
  graphics::plot.new()
  graphics::plot.window(xlim = window, ylim = ylim, xaxs = "i", ...)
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
    graphics::polygon(c(grid[1], grid, grid[n_grid]), c(base, y, base),
                      col = col[i], border = NA)
    graphics::lines(grid, y, lwd = 0.8)
    graphics::segments(grid[1], base, grid[n_grid], base, col = "grey60",
                       lwd = 0.5)
  }
  ys <- n_top - seq_len(n_top) + 1
  graphics::mtext(labels, side = 2, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 1)
  graphics::mtext(shares, side = 4, at = ys, las = 1, line = 0.4,
                  cex = cex_lab, adj = 0, col = "grey30")
  if (has_main) {
    graphics::title(main = main, line = if (n_top > 15) 2.8 else 1)
  }
  if (!is.null(xlab)) graphics::title(xlab = xlab, line = 2.4)
  # A saved figure carries no message: it says itself that it is a part.
  if (all_topics && n_top < x$k) {
    graphics::mtext(sprintf("%d of %d topics, the largest", n_top, x$k),
                    side = 1, line = 2.4, adj = 1, cex = 0.75, col = "grey30")
  }
  invisible(x)
}

# The top margin of the ridgeline: the title, and a second time axis over
# many ridges.
ridge_top_inches <- function(n_top, has_main) {
  (if (has_main) 0.6 else 0.3) + (if (n_top > 15) 0.5 else 0)
}

# The smallest label size (cex) of a ridge that still reads on screen.
ridge_min_cex <- 0.65

# The topics plot() draws when not told which: all that fit the device with
# labels of a legible size; where fewer fit, those of the largest share,
# with a message, rather than ridges too thin to read (50 topics on a
# default 480 x 480 png).
legible_topics <- function(tt, overlap, has_main) {
  k <- nrow(tt)
  row_in <- ridge_min_cex * graphics::par("csi") / 0.7
  margins <- 0.9 + ridge_top_inches(k, has_main)
  room <- graphics::par("din")[2] - margins
  n_fit <- max(1L, floor(room / row_in - overlap + 0.7))
  if (n_fit >= k) return(seq_len(k))
  message(sprintf(paste0(
    "Drawing the %d topics of the largest share: all %d need a device ",
    "about %.0f inches tall. Choose the topics with `topics =`."),
    n_fit, k, ceiling(margins + (k + overlap - 0.7) * row_in)))
  sort(order(-tt$share, tt$topic)[seq_len(n_fit)])
}
