#' Plot the effect of a covariate on the topics
#'
#' Three views of a [qm_effect()], in base graphics with `plot()` and with
#' ggplot2 with `autoplot()` (which returns the plot): `"points"`, each
#' topic's expected proportion at every level of a factor (or at chosen
#' values of a number) with its interval; `"difference"`, each topic's
#' difference between two values ([qm_effect_contrast()]) with a line at
#' 0; `"continuous"`, each topic's expected proportion along a numeric
#' covariate with its band, one panel per topic. The other covariates are
#' held at `at`, by default their typical values.
#'
#' @param x,object An effect from [qm_effect()], or for the `plot()` and
#'   `autoplot()` methods of a contrast, one from [qm_effect_contrast()].
#' @param covariate The covariate to show; may be left out when the
#'   formula has one.
#' @param type `"points"`, `"difference"` or `"continuous"`; by default
#'   `"points"` for a factor and `"continuous"` for a number.
#' @param topics Topics to draw, among the effect's; all by default.
#' @param level Probability of the intervals.
#' @param values For `"points"`: the values to show (by default every
#'   level, or a number's quartiles).
#' @param from,to For `"difference"`: the two values, as in
#'   [qm_effect_contrast()].
#' @param at Values of the other covariates, a list.
#' @param n_grid For `"continuous"`: number of points along the covariate.
#' @param main,xlab Title and axis label.
#' @param ... Unused.
#' @return `plot()`: `x`, invisibly. `autoplot()`: a ggplot object whose
#'   `$data` is the table drawn.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' docs <- sotu_docs[keep, ]
#' docs$era <- ifelse(docs$year < 1910, "early", "late")
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], docs$year, k = 4, verbose = FALSE)
#' eff <- qm_effect(fit, ~ era + year, docs)
#' plot(eff, "era")
#' plot(eff, "era", type = "difference")
#' plot(eff, "year")
#' @export
plot.qm_effect <- function(x, covariate = NULL, type = NULL, topics = NULL,
                           level = 0.95, values = NULL, from = NULL,
                           to = NULL, at = NULL, n_grid = 50, main = NULL,
                           xlab = NULL, ...) {
  check_dots_unused(list(...))
  view <- effect_view(x, covariate, type, topics, level, values, from, to,
                      at, n_grid)
  if (view$type == "difference") {
    plot_contrast(view$data, main = main, xlab = xlab)
  } else if (view$type == "points") {
    plot_effect_points(view$data, view$covariate, main, xlab)
  } else {
    plot_effect_curves(view$data, view$covariate, main, xlab)
  }
  invisible(x)
}

#' @rdname plot.qm_effect
#' @exportS3Method ggplot2::autoplot
autoplot.qm_effect <- function(object, covariate = NULL, type = NULL,
                               topics = NULL, level = 0.95, values = NULL,
                               from = NULL, to = NULL, at = NULL,
                               n_grid = 50, ...) {
  check_dots_unused(list(...))
  view <- effect_view(object, covariate, type, topics, level, values, from,
                      to, at, n_grid)
  need_ggplot2()
  switch(view$type,
         difference = autoplot_contrast_view(view$data),
         points = autoplot_effect_points(view$data, view$covariate),
         continuous = autoplot_effect_curves(view$data, view$covariate))
}

#' @rdname plot.qm_effect
#' @export
plot.qm_effect_contrast <- function(x, main = NULL, xlab = NULL, ...) {
  check_dots_unused(list(...))
  plot_contrast(x, main = main, xlab = xlab)
  invisible(x)
}

#' @rdname plot.qm_effect
#' @exportS3Method ggplot2::autoplot
autoplot.qm_effect_contrast <- function(object, ...) {
  check_dots_unused(list(...))
  need_ggplot2()
  autoplot_contrast_view(object)
}

# The table a view draws, from the arguments both devices share.
effect_view <- function(x, covariate, type, topics, level, values, from, to,
                        at, n_grid) {
  check_effect(x, "x")
  covariate <- check_covariate_name(x, covariate)
  numeric <- !is.factor(x$covariates[[covariate]])
  if (is.null(type)) type <- if (numeric) "continuous" else "points"
  type <- check_choice(type, c("points", "difference", "continuous"), "type")
  if (type == "continuous" && !numeric) {
    qm_abort(sprintf(paste0("`type = \"continuous\"` needs a numeric ",
                            "covariate; `%s` is a factor: use \"points\" or ",
                            "\"difference\"."), covariate))
  }
  which <- effect_topics(x, topics)
  if (type == "difference") {
    out <- qm_effect_contrast(x, covariate, from, to, at, level)
    return(list(type = type, covariate = covariate,
                data = out[which, , drop = FALSE]))
  }
  check_count(n_grid, "n_grid", lower = 2)
  shown <- if (type == "continuous") {
    r <- range(x$covariates[[covariate]])
    seq(r[1], r[2], length.out = n_grid)
  } else {
    covariate_values(x, covariate, values)
  }
  base <- if (is.null(at)) list() else as.list(at)
  rows <- as.data.frame(base, stringsAsFactors = FALSE)
  if (nrow(rows) == 0) rows <- data.frame(row.names = 1L)
  rows <- rows[rep(1L, length(shown)), , drop = FALSE]
  rows[[covariate]] <- if (is.factor(shown)) as.character(shown) else shown
  values <- complete_newdata(x, rows, "at")
  d <- row_draws(x, effect_rows(x, values))
  out <- long_values(values, summarise_draws(d, level), x, which)
  out$value <- out[[covariate]]
  list(type = type, covariate = covariate, data = out)
}

plot_effect_points <- function(d, covariate, main, xlab) {
  levels_shown <- unique(as.character(d$value))
  n_val <- length(levels_shown)
  topics <- unique(d$topic)
  # One row per topic and value, the values of a topic side by side.
  slot <- match(d$topic, topics)
  pos <- (slot - 1) * (n_val + 1) + match(as.character(d$value), levels_shown)
  cols <- grDevices::hcl.colors(max(n_val, 2), "Dark 3")[seq_len(n_val)]
  col <- cols[match(as.character(d$value), levels_shown)]
  old <- graphics::par(mar = c(4, 12, 2.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(d$estimate, -pos, xlim = range(d$conf.low, d$conf.high),
                 yaxt = "n", pch = 19, col = col, ylab = "",
                 xlab = if (is.null(xlab)) "expected topic proportion" else xlab,
                 main = if (is.null(main)) sprintf("Topics by %s", covariate) else main)
  graphics::segments(d$conf.low, -pos, d$conf.high, -pos, col = col)
  centre <- (seq_along(topics) - 1) * (n_val + 1) + (n_val + 1) / 2
  graphics::axis(2, at = -centre, labels = d$label[match(topics, d$topic)],
                 las = 1, cex.axis = 0.8)
  graphics::legend("topright", legend = levels_shown, col = cols, pch = 19,
                   bty = "n", cex = 0.8)
}

plot_effect_curves <- function(d, covariate, main, xlab) {
  topics <- unique(d$topic)
  n <- length(topics)
  nc <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / nc), nc), mar = c(3, 3, 2, 1),
                       mgp = c(1.8, 0.6, 0))
  on.exit(graphics::par(old))
  for (t in topics) {
    s <- d[d$topic == t, , drop = FALSE]
    graphics::plot(s$value, s$estimate, type = "n",
                   ylim = range(s$conf.low, s$conf.high),
                   xlab = if (is.null(xlab)) covariate else xlab,
                   ylab = "expected proportion", main = s$label[1],
                   cex.main = 0.9)
    graphics::polygon(c(s$value, rev(s$value)), c(s$conf.low, rev(s$conf.high)),
                      col = grDevices::adjustcolor("steelblue", 0.3),
                      border = NA)
    graphics::lines(s$value, s$estimate, col = "steelblue4", lwd = 2)
  }
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, line = -1.2)
}

plot_contrast <- function(d, main, xlab) {
  n <- nrow(d)
  old <- graphics::par(mar = c(4, 12, 2.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(d$estimate, -seq_len(n),
                 xlim = range(0, d$conf.low, d$conf.high), yaxt = "n",
                 pch = 19, ylab = "",
                 xlab = if (is.null(xlab)) {
                   sprintf("difference in proportion, %s %s to %s",
                           d$covariate[1], d$from[1], d$to[1])
                 } else xlab,
                 main = if (is.null(main)) "" else main)
  graphics::segments(d$conf.low, -seq_len(n), d$conf.high, -seq_len(n))
  graphics::abline(v = 0, lty = 2, col = "grey50")
  graphics::axis(2, at = -seq_len(n), labels = d$label, las = 1,
                 cex.axis = 0.8)
}

autoplot_effect_points <- function(d, covariate) {
  d$value <- factor(as.character(d$value), levels = unique(as.character(d$value)))
  d$label <- unique_labels(d$topic, d$label)
  ggplot2::ggplot(d, ggplot2::aes(x = .data$estimate, y = .data$label,
                                  colour = .data$value)) +
    ggplot2::geom_pointrange(ggplot2::aes(xmin = .data$conf.low,
                                          xmax = .data$conf.high),
                             position = ggplot2::position_dodge(width = 0.6)) +
    ggplot2::labs(x = "expected topic proportion", y = NULL,
                  colour = covariate)
}

autoplot_effect_curves <- function(d, covariate) {
  d$label <- unique_labels(d$topic, d$label)
  d$label <- factor(d$label, levels = rev(levels(d$label)))
  ggplot2::ggplot(d, ggplot2::aes(x = .data$value, y = .data$estimate)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$conf.low,
                                      ymax = .data$conf.high),
                         fill = "steelblue", alpha = 0.3) +
    ggplot2::geom_line(colour = "steelblue4") +
    ggplot2::facet_wrap(ggplot2::vars(.data$label), scales = "free_y") +
    ggplot2::labs(x = covariate, y = "expected topic proportion")
}

autoplot_contrast_view <- function(d) {
  d <- tidy.qm_effect_contrast(d)
  d <- as.data.frame(d)
  d$label <- unique_labels(d$topic, d$label)
  ggplot2::ggplot(d, ggplot2::aes(x = .data$estimate, y = .data$label)) +
    ggplot2::geom_vline(xintercept = 0, linetype = 2, colour = "grey50") +
    ggplot2::geom_pointrange(ggplot2::aes(xmin = .data$conf.low,
                                          xmax = .data$conf.high)) +
    ggplot2::labs(x = sprintf("difference in proportion, %s %s to %s",
                              d$covariate[1], d$from[1], d$to[1]), y = NULL)
}

# Topic labels as a factor, one level per topic in reverse order (the first
# topic on top), topics whose labels coincide kept apart.
unique_labels <- function(topic, label) {
  topics <- unique(topic)
  own <- make.unique(label[match(topics, topic)], sep = " #")
  factor(own[match(topic, topics)], levels = rev(own))
}
