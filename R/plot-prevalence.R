# The prevalence plot as a ggplot: one facet per topic, the share of the
# text over time with its interval band. Called by autoplot(fit, type =
# "prevalence"); arguments as for plot(fit, type = "prevalence").
autoplot_prevalence <- function(object, by = NULL, level = 0.95,
                                topics = NULL, smooth = FALSE,
                                bandwidth = NULL, fits = NULL,
                                group = NULL, n_terms = 3,
                                col = "steelblue", ..., chains) {
  take_renamed_args("autoplot()", c(chains = "fits"))
  need_ggplot2()
  check_model(object, "object")
  check_dots_unused(list(...))
  d <- prevalence_for_plot(object, by, level, topics, n_terms, smooth,
                           bandwidth, fits, group, "object")
  .data <- ggplot2::.data
  ggplot2::ggplot(d, ggplot2::aes(x = .data$time, y = .data$prevalence)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$lower,
                                      ymax = .data$upper),
                         fill = col, alpha = 0.3) +
    ggplot2::geom_line(colour = col) +
    ggplot2::facet_wrap(ggplot2::vars(.data$label), scales = "free_y") +
    ggplot2::scale_y_continuous(labels = function(v) paste0(100 * v, "%")) +
    time_scale_gg(object$time_scale) +
    ggplot2::labs(x = NULL, y = "share of tokens")
}

# The prevalence table, with each topic's label, for the plots: the
# panels in the order of `topics`, or by default the nine topics with the
# largest share, in print order. `fits` are
# further fits of x's corpus, `arg` the name of x in the plot's call.
prevalence_for_plot <- function(x, by, level, topics, n_terms, smooth,
                                bandwidth, fits, group, arg) {
  check_count(n_terms, "n_terms")
  all <- x
  if (!is.null(fits)) {
    if (inherits(fits, "qm_model")) fits <- list(fits)
    check_fit_list(fits, "fits", min = 1)
    all <- check_fits(c(list(x), fits), "fits", label = function(i) {
      if (i == 1) sprintf("`%s`", arg) else sprintf("`fits[[%d]]`", i - 1)
    })
  }
  tt <- qm_topic_time(x, n_terms)
  if (is.null(topics)) {
    largest <- order(-tt$share)[seq_len(min(9, nrow(tt)))]
    ordered <- topic_order(x)
    topics <- ordered[ordered %in% largest]
  }
  topics <- unique(check_topics(topics, nrow(tt)))
  d <- as.data.frame(qm_prevalence(all, by = by, level = level,
                                   topics = topics, smooth = smooth,
                                   bandwidth = bandwidth, group = group))
  labels <- sprintf("%d: %s", tt$topic, tt$label)
  d$label <- factor(labels[d$topic], levels = labels[topics])
  d
}

plot_prevalence <- function(x, by = NULL, level = 0.95, topics = NULL,
                            smooth = FALSE, bandwidth = NULL, fits = NULL,
                            group = NULL, n_terms = 3, col = "steelblue",
                            main = "Share of the text over time",
                            xlab = NULL, ylab = "share of tokens (%)",
                            xlim = NULL, ..., chains) {
  take_renamed_args("plot()", c(chains = "fits"))
  scale <- x$time_scale
  window <- check_xlim(xlim, scale)
  d <- prevalence_for_plot(x, by, level, topics, n_terms, smooth, bandwidth,
                           fits, group, "x")
  panels <- levels(d$label)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  has_main <- !is.null(main) && length(main) > 0 && any(nzchar(main))
  graphics::par(mfrow = grDevices::n2mfrow(length(panels)),
                mar = c(2.5, 3, 1.8, 0.5), oma = c(if (is.null(xlab)) 0 else 1.5,
                                                   1.5, if (has_main) 2 else 0,
                                                   0),
                mgp = c(2, 0.6, 0))
  band <- grDevices::adjustcolor(col, alpha.f = 0.3)
  for (p in panels) {
    s <- d[d$label == p, ]
    t <- as.numeric(s$time)
    graphics::plot.new()
    graphics::plot.window(xlim = window, ylim = c(0, 100 * max(s$upper)),
                          ...)
    graphics::polygon(c(t, rev(t)), 100 * c(s$lower, rev(s$upper)),
                      col = band, border = NA)
    graphics::lines(t, 100 * s$prevalence, col = col, lwd = 1.5)
    grid <- seq(window[1], window[2], length.out = 2)
    time_axis(scale, grid, side = 1)
    graphics::axis(2, las = 1, cex.axis = 0.8)
    graphics::box(col = "grey60")
    graphics::title(main = p, cex.main = 0.85, font.main = 1, line = 0.5)
  }
  if (has_main) graphics::mtext(main, side = 3, outer = TRUE, line = 0.5,
                                font = 2)
  if (!is.null(ylab)) graphics::mtext(ylab, side = 2, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  if (!is.null(xlab)) graphics::mtext(xlab, side = 1, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  invisible(x)
}
