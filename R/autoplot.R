#' ggplot2 views of a fitted model
#'
#' `autoplot()` draws a fitted model with ggplot2 and returns the plot, so
#' that it can be restyled with the usual `+ theme()`, `+ labs()` or scales
#' and saved with `ggplot2::ggsave()`. `type = "topics"` is the ridgeline of
#' [plot()][plot.qm_model]: every topic's time density, scaled to its own
#' maximum, the topics ordered by the time at which they peak, labelled by
#' their top terms and with their share of the tokens on the right.
#' `"prevalence"` draws the topics' share of the tokens over time and
#' `"trace"` the log-likelihood of the chain sweep by sweep.
#'
#' @param object A model fitted by [qm_fit()].
#' @param type Which view: `"topics"`, `"prevalence"` or `"trace"`.
#' @param labels Topic names for this plot, as for [plot()][plot.qm_model].
#' @param ... Settings of the view. For `"topics"`: `topics` (topic numbers
#'   to draw; all by default), `n_terms` (number of top terms in each
#'   topic's label, 3), `overlap` (height of the tallest point of a ridge in
#'   units of the spacing between ridges, 1.6; above 1 ridges overlap) and
#'   `n` (number of time points per curve, 300). For `"prevalence"` those
#'   of [plot()][plot.qm_model] with `type = "prevalence"`: `by`, `level`,
#'   `topics`, `smooth`, `bandwidth`, `group`, `chains`, `n_terms` and
#'   `col`.
#' @return A ggplot object. Its data (`$data`) holds, for `"topics"`, one
#'   row per topic and time point: `topic`, `label`, `time`, `density` (per
#'   user unit, as [qm_time_density()] gives it), `height` (the density
#'   scaled to its topic's maximum), `row` (the ridge's baseline), `peak`
#'   (the topic's rank in order of its peak time) and `top` (the ridge's
#'   upper edge).
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#'   set.seed(1)
#'   fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'                 verbose = FALSE)
#'   p <- ggplot2::autoplot(fit)
#'   p + ggplot2::labs(title = "Four topics, 1900-1919")
#' }
#' @name autoplot.qm_model
#' @exportS3Method ggplot2::autoplot
autoplot.qm_model <- function(object, type = "topics", labels = NULL, ...) {
  check_model(object, "object")
  object <- relabel(object, labels)
  type <- check_choice(type, c("topics", "prevalence", "trace"), "type")
  need_ggplot2()
  # The prevalence and trace views live beside the answers they draw, in
  # their own files; looked up by name so that each view can be added on
  # its own.
  view <- get0(paste0("autoplot_", type), envir = topenv(), mode = "function",
               inherits = FALSE)
  if (is.null(view)) {
    qm_abort(sprintf("`type = \"%s\"` is not available in this build.", type))
  }
  view(object, ...)
}

need_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    qm_abort(paste0("autoplot() needs the ggplot2 package; install it with ",
                    "install.packages(\"ggplot2\"), or use plot()."))
  }
}

# The ridgeline of plot(), as a ggplot.
autoplot_topics <- function(object, topics = NULL, n_terms = 3,
                            overlap = 1.6, n = 300, ...) {
  check_model(object, "object")
  topics <- check_topics(topics, nrow(object$psi))
  check_count(n_terms, "n_terms")
  check_number(overlap, "overlap", lower = 0, strict = TRUE)
  check_count(n, "n", lower = 2)
  need_ggplot2()
  tt <- qm_topic_time(object, n_terms)
  # Flat topics (no mode) sort by their mean, as in plot().
  when <- beta_mode(tt$a, tt$b)
  when[is.na(when)] <- beta_mean(tt$a, tt$b)[is.na(when)]
  topics <- topics[order(when[topics], beta_mean(tt$a, tt$b)[topics],
                         topics)]
  n_top <- length(topics)
  dens <- qm_time_density(object, n = n, topics = topics)
  top <- tapply(dens$density, dens$topic, max)
  top <- top[as.character(dens$topic)]
  peak <- match(dens$topic, topics)
  labels <- sprintf("%d: %s", tt$topic[topics], tt$label[topics])
  shares <- sprintf("%.1f%%", 100 * tt$share[topics])
  data <- data.frame(
    topic = dens$topic,
    label = factor(labels[peak], levels = labels),
    time = dens$time,
    density = dens$density,
    height = ifelse(top > 0 & is.finite(top), dens$density / top, 0),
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
    ggplot2::labs(x = NULL, y = NULL, title = "Topics over time") +
    ggplot2::theme_minimal() +
    ggplot2::theme(panel.grid.minor.y = ggplot2::element_blank(),
                   panel.grid.major.y = ggplot2::element_blank())
}

# The data pronoun of ggplot2's aesthetics.
utils::globalVariables(".data")
