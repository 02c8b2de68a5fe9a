# The progress display of a fit: its chain and then the dating calibration
# (R/calibration.R), in one display with one estimate of the time left. In
# a terminal that redraws (and with the cli package) it is a cli progress
# bar; elsewhere - Rscript to a log, a batch job - a plain line now and
# then, on stderr. Nothing is shown for a run that ends within the first
# seconds, while knitr runs (the lines would land in the document), nor
# with options(quillmere.progress = FALSE).
# The sampler's own lines (`verbose`) are separate and unchanged; with them
# on, the display uses plain lines so that the two do not garble each other.
#
# The chain is run in pieces so that the display can be updated between
# them; a chain split into pieces gives exactly the model of the unsplit
# one, so the display never changes a result. run_chain() starts the
# display and chain_model() ends it once the calibration is done.

progress_start <- function(done, stop_at, auto, verbose, tail = 0,
                           now = function() proc.time()[["elapsed"]]) {
  p <- new.env(parent = emptyenv())
  # A document being knitted would keep the lines in its output.
  p$on <- isTRUE(getOption("quillmere.progress", TRUE)) && stop_at > done &&
    !isTRUE(getOption("knitr.in.progress"))
  p$now <- now
  p$start <- now()
  p$first <- done
  p$done <- done
  p$stop_at <- stop_at
  p$auto <- auto
  # The work after the chain, in sweeps of the chain, and how much of it
  # is done; `phase` names it once the chain has ended.
  p$tail <- tail
  p$tail_done <- 0
  p$phase <- NULL
  p$per_sweep <- NA_real_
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

progress_update <- function(p, done) {
  if (!p$on) return(invisible())
  elapsed <- p$now() - p$start
  ran <- done - p$first
  p$done <- done
  if (ran > 0) p$per_sweep <- elapsed / ran
  if (is.finite(p$per_sweep) && p$per_sweep > 0) {
    p$step <- as.integer(min(500, max(10, round(1 / p$per_sweep))))
  }
  progress_show(p, elapsed)
}

progress_show <- function(p, elapsed = p$now() - p$start) {
  if (elapsed < p$after) return(invisible())
  chain_left <- if (is.null(p$phase)) p$stop_at - p$done else 0
  left <- (chain_left + max(0, p$tail - p$tail_done)) * p$per_sweep
  if (p$cli) {
    progress_cli(p)
  } else if (elapsed - p$shown >= p$every) {
    p$shown <- elapsed
    message(progress_line(p$done, p$stop_at, p$auto, elapsed, left,
                          p$phase))
  }
  invisible()
}

# The step after the chain: from here the display counts its work, which
# ends at the chain's actual length rather than at the most it could run.
progress_phase <- function(p, what) {
  if (is.null(p) || !p$on) return(invisible())
  p$phase <- what
  p$auto <- FALSE
  running$display <- p
  if (!is.null(p$bar)) {
    cli::cli_progress_update(id = p$bar, total = p$done - p$first + p$tail,
                             set = p$done - p$first, .envir = p$glue)
  }
  progress_show(p)
}

# Work of the step after the chain done, in sweeps of the chain; nothing
# when no display is running (qm_calibrate_dating() alone).
progress_advance <- function(sweeps) {
  p <- running$display
  if (is.null(p)) return(invisible())
  p$tail_done <- p$tail_done + sweeps
  progress_show(p)
}

# The display of the fit now running, for progress_advance().
running <- new.env(parent = emptyenv())

# The dating calibration in sweeps of the chain: two held-out chains of up
# to 100 sweeps over nearly the whole corpus, two more for the documents
# of one time stamp joined when stamps are shared (calibrate_dating()),
# and the fold-ins and the scoring, measured at 0.2 to 0.4 as much again
# on the bundled corpus at k = 50 (bench/CLAIMS.md, PRG-01).
calibration_sweeps <- function(chain, stop_at) {
  st <- chain$setup
  if (isFALSE(st$calibrate)) return(0)
  key <- if (is.null(st$group)) seq_along(st$doc_lengths) else st$group
  if (length(unique(key[st$doc_lengths > 0])) < 10) return(0)
  joined <- is.null(st$group) && anyDuplicated(as.numeric(st$time)) > 0
  (2 + 2 * joined) * min(100, stop_at) * 1.3
}

progress_cli <- function(p) {
  g <- p$glue
  if (is.null(p$bar)) {
    g <- p$glue <- new.env(parent = baseenv())
    p$bar <- cli::cli_progress_bar(
      total = p$stop_at - p$first + p$tail,
      format = paste0("{p_what} {cli::pb_bar} {cli::pb_elapsed} elapsed, ",
                      "{p_left} {cli::pb_eta} left"),
      .envir = g, .auto_close = FALSE, clear = TRUE)
  }
  g$p_what <- if (!is.null(p$phase)) p$phase else if (p$auto) {
    sprintf("sweep %d of at most %d", p$done, p$stop_at)
  } else {
    sprintf("sweep %d/%d", p$done, p$stop_at)
  }
  g$p_left <- if (p$auto) "at most" else "about"
  # Updates come about a second apart at most: each is drawn.
  cli::cli_progress_update(id = p$bar, set = p$done - p$first +
                             min(p$tail, p$tail_done), force = TRUE,
                           .envir = g)
}

progress_line <- function(done, stop_at, auto, elapsed, left, phase = NULL) {
  what <- if (!is.null(phase)) {
    phase
  } else if (auto) {
    sprintf("sweep %d (at most %d, until the trace levels off)", done, stop_at)
  } else {
    sprintf("sweep %d / %d", done, stop_at)
  }
  sprintf("quillmere: %s, %s elapsed, %s %s left", what,
          format_seconds(elapsed), if (auto) "at most" else "about",
          format_seconds(left))
}

progress_end <- function(p) {
  if (is.null(p)) return(invisible())
  if (identical(running$display, p)) running$display <- NULL
  if (!is.null(p$bar)) {
    cli::cli_progress_done(id = p$bar, .envir = p$glue)
    p$bar <- NULL
  }
  invisible()
}

format_seconds <- function(s) {
  if (!is.finite(s)) return("?")
  s <- round(s)
  if (s < 60) return(sprintf("%ds", s))
  if (s < 3600) return(sprintf("%dm %02ds", s %/% 60, s %% 60))
  sprintf("%dh %02dm", s %/% 3600, (s %% 3600) %/% 60)
}
