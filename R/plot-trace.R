# The trace drawn: plot(fit, type = "trace") and autoplot(fit, type =
# "trace").

plot_trace_view <- function(x, terms = "total", from = NULL, main = NULL,
                            xlab = "sweep", ylab = "log-likelihood", ...) {
  check_chain(x, "x")
  terms <- check_trace_terms(terms)
  tr <- x$trace
  if (nrow(tr) == 0) {
    qm_abort("`x` has no trace: it was fitted with `trace_every = 0`.")
  }
  tr <- trace_from(tr, x$n_iter, from)
  if (length(terms) > 1) {
    old <- graphics::par(mfrow = c(length(terms), 1),
                         mar = c(4, 4.5, 2, 1))
    on.exit(graphics::par(old))
  }
  judged <- judged_start(x$n_iter)
  for (term in terms) {
    graphics::plot(tr$sweep, tr[[term]], type = "l", xlab = xlab,
                   ylab = ylab, main = if (is.null(main)) term else main,
                   ...)
    usr <- graphics::par("usr")
    graphics::rect(judged, usr[3], usr[2], usr[4], border = NA,
                   col = grDevices::adjustcolor("grey60", 0.25))
  }
  invisible(x)
}

autoplot_trace_view <- function(object, terms = "total", from = NULL, ...) {
  check_chain(object, "object")
  terms <- check_trace_terms(terms)
  need_ggplot2()
  tr <- object$trace
  if (nrow(tr) == 0) {
    qm_abort("`object` has no trace: it was fitted with `trace_every = 0`.")
  }
  tr <- trace_from(tr, object$n_iter, from)
  long <- data.frame(
    sweep = rep(tr$sweep, length(terms)),
    term = factor(rep(terms, each = nrow(tr)), levels = terms),
    loglik = unlist(tr[terms], use.names = FALSE)
  )
  judged <- judged_start(object$n_iter)
  # Symbols built here keep the column names out of R CMD check's sight.
  mapping <- do.call(ggplot2::aes, list(x = as.name("sweep"),
                                        y = as.name("loglik")))
  ggplot2::ggplot(long, mapping) +
    ggplot2::annotate("rect", xmin = judged, xmax = object$n_iter,
                      ymin = -Inf, ymax = Inf, alpha = 0.15) +
    ggplot2::geom_line() +
    ggplot2::facet_wrap(~term, ncol = 1, scales = "free_y") +
    ggplot2::labs(x = "sweep", y = "log-likelihood")
}

# The trace rows drawn: from sweep `from`, by default from a fifth of the
# run, so that the steep rise of the first sweeps does not flatten the
# scale on which the late drift the convergence rule judges would show.
# A trace too short to cut is drawn whole.
trace_from <- function(tr, n_iter, from) {
  given <- !is.null(from)
  if (given) check_count(from, "from", lower = 0) else from <- n_iter %/% 5
  later <- tr$sweep >= from
  if (sum(later) >= 2) return(tr[later, , drop = FALSE])
  if (!given) return(tr)
  qm_abort(sprintf(paste0("`from` is %s, but the trace has fewer than two ",
                          "rows from there (it ends at sweep %d)."),
                   format(from), max(tr$sweep)))
}

check_trace_terms <- function(terms) {
  if (!is.character(terms) || length(terms) == 0 || anyNA(terms) ||
      !all(terms %in% trace_terms)) {
    qm_abort(sprintf("`terms` must name columns of the trace: %s.",
                     paste0("\"", trace_terms, "\"", collapse = ", ")))
  }
  unique(terms)
}

#' @rdname qm_trace
#' @export
plot_trace <- function(x, terms = "total", main = NULL, xlab = "sweep",
                       ylab = "log-likelihood", ...) {
  qm_deprecated("plot_trace()", "plot(fit, type = \"trace\")")
  plot_trace_view(x, terms = terms, main = main, xlab = xlab, ylab = ylab,
                  ...)
}

#' @rdname qm_trace
#' @export
autoplot_trace <- function(object, terms = "total", ...) {
  qm_deprecated("autoplot_trace()", "autoplot(fit, type = \"trace\")")
  autoplot_trace_view(object, terms = terms, ...)
}
