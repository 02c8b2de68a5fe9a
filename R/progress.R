# The progress display of a long chain: elapsed time and an estimate of
# what is left. In a terminal that redraws (and with the cli package) it is
# a cli progress bar; elsewhere - Rscript to a log, a batch job - a plain
# line now and then, on stderr. Nothing is shown for a run that ends within
# the first seconds, while knitr runs (the lines would land in the
# document), nor with options(quillmere.progress = FALSE).
# The sampler's own lines (`verbose`) are separate and unchanged; with them
# on, the display uses plain lines so that the two do not garble each other.
#
# The chain is run in pieces so that the display can be updated between
# them; a chain split into pieces gives exactly the model of the unsplit
# one, so the display never changes a result.

progress_start <- function(done, stop_at, auto, verbose,
                           now = function() proc.time()[["elapsed"]]) {
  p <- new.env(parent = emptyenv())
  # A document being knitted would keep the lines in its output.
  p$on <- isTRUE(getOption("quillmere.progress", TRUE)) && stop_at > done &&
    !isTRUE(getOption("knitr.in.progress"))
  p$now <- now
  p$start <- now()
  p$first <- done
  p$stop_at <- stop_at
  p$auto <- auto
  p$after <- getOption("quillmere.progress_after", 5)
  p$every <- getOption("quillmere.progress_every", 30)
  p$shown <- -Inf
  p$bar <- NULL
  p$cli <- p$on && !verbose && requireNamespace("cli", quietly = TRUE) &&
    cli::is_dynamic_tty()
  p$step <- 10L
  p
}

# Sweeps in the next piece: about a second's worth, once the speed is known.
progress_step <- function(p) {
  if (!p$on) return(NA_integer_)
  p$step
}

progress_update <- function(p, done, envir = parent.frame()) {
  if (!p$on) return(invisible())
  elapsed <- p$now() - p$start
  ran <- done - p$first
  per_sweep <- if (ran > 0) elapsed / ran else NA_real_
  if (is.finite(per_sweep) && per_sweep > 0) {
    p$step <- as.integer(min(500, max(10, round(1 / per_sweep))))
  }
  if (elapsed < p$after) return(invisible())
  left <- (p$stop_at - done) * per_sweep
  if (p$cli) {
    progress_cli(p, done, envir)
  } else if (elapsed - p$shown >= p$every) {
    p$shown <- elapsed
    message(progress_line(done, p$stop_at, p$auto, elapsed, left))
  }
  invisible()
}

progress_cli <- function(p, done, envir) {
  if (is.null(p$bar)) {
    fmt <- paste0(if (p$auto) "sweep {p_done} of at most {p_total} " else
                    "sweep {p_done}/{p_total} ",
                  "{cli::pb_bar} {cli::pb_elapsed} elapsed, ",
                  if (p$auto) "at most " else "about ", "{cli::pb_eta} left")
    p$bar <- cli::cli_progress_bar(total = p$stop_at - p$first,
                                   format = fmt, .envir = envir,
                                   clear = TRUE)
    envir$p_total <- p$stop_at
  }
  envir$p_done <- done
  cli::cli_progress_update(id = p$bar, set = done - p$first, .envir = envir)
}

progress_line <- function(done, stop_at, auto, elapsed, left) {
  what <- if (auto) {
    sprintf("sweep %d (at most %d, until the trace levels off)", done, stop_at)
  } else {
    sprintf("sweep %d / %d", done, stop_at)
  }
  sprintf("quillmere: %s, %s elapsed, %s %s left", what,
          format_seconds(elapsed), if (auto) "at most" else "about",
          format_seconds(left))
}

progress_end <- function(p, envir = parent.frame()) {
  if (!is.null(p$bar)) cli::cli_progress_done(id = p$bar, .envir = envir)
  invisible()
}

format_seconds <- function(s) {
  if (!is.finite(s)) return("?")
  s <- round(s)
  if (s < 60) return(sprintf("%ds", s))
  if (s < 3600) return(sprintf("%dm %02ds", s %/% 60, s %% 60))
  sprintf("%dh %02dm", s %/% 3600, (s %% 3600) %/% 60)
}
