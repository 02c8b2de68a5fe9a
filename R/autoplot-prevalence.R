# The prevalence plot as a ggplot: one facet per topic, the share of the
# text over time with its interval band. Called by autoplot(fit, type =
# "prevalence"); arguments as for plot(fit, type = "prevalence").
autoplot_prevalence <- function(object, by = NULL, level = 0.95,
                                topics = NULL, smooth = FALSE,
                                bandwidth = NULL, chains = NULL,
                                group = NULL, n_terms = 3,
                                col = "steelblue", ...) {
  need_ggplot2()
  check_model(object, "object")
  check_dots_unused(list(...))
  d <- prevalence_for_plot(object, by, level, topics, n_terms, smooth,
                           bandwidth, chains, group, "object")
  .data <- ggplot2::.data
  ggplot2::ggplot(d, ggplot2::aes(x = .data$time, y = .data$prevalence)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$lower,
                                      ymax = .data$upper),
                         fill = col, alpha = 0.3) +
    ggplot2::geom_line(colour = col) +
    ggplot2::facet_wrap(ggplot2::vars(.data$label), scales = "free_y") +
    ggplot2::scale_y_continuous(labels = function(v) paste0(100 * v, "%")) +
    ggplot2::labs(x = NULL, y = "share of tokens")
}
