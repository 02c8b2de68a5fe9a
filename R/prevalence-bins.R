# The rows of the prevalence table: bins of time (numbers or calendar
# units) or the points of a smoothed curve, each a weighting of the
# sampling units by their time stamps.

# The rows of the binned form: the non-empty bins, each weighing the units
# inside it by 1.
bin_rows <- function(fit, by, times) {
  scale <- fit$time_scale
  bins <- prevalence_bins(scale, times, by)
  used <- sort(unique(bins$bin))
  w <- Matrix::sparseMatrix(i = match(bins$bin, used), j = seq_along(times),
                            x = 1, dims = c(length(used), length(times)))
  start <- bins$start(used)
  end <- bins$end(used)
  list(weights = function(i) w[i, , drop = FALSE], binary = TRUE,
       time = (pmax(start, scale$lo) + pmin(end, scale$hi)) / 2,
       start = start, end = end)
}

# The rows of the smoothed form: points of a grid over the span, each
# weighing the units by a kernel in time. The triweight kernel with
# standard deviation `bandwidth` is nearly the Gaussian of that standard
# deviation but ends at three of them: a topic absent from a window is
# exactly absent, as in an empty bin, rather than present at 1e-200.
smooth_rows <- function(fit, by, bandwidth, times) {
  scale <- fit$time_scale
  grid <- smooth_grid(scale, by)
  reach <- 3 * bandwidth
  list(weights = function(i) {
    pmax(1 - (outer(grid[i], times, "-") / reach)^2, 0)^3
  }, binary = FALSE, time = grid, start = pmax(grid - reach, scale$lo),
  end = pmin(grid + reach, scale$hi))
}

# Time points of the smoothed form: 200 evenly spaced by default, else
# every `by` (a number, or a calendar unit for dates) from the first stamp.
smooth_grid <- function(scale, by) {
  if (is.null(by)) return(seq(scale$lo, scale$hi, length.out = 200))
  if (is.character(by)) {
    unit <- calendar_unit(scale, by, max_prevalence_points)
    from <- number_to_time(scale, scale$lo)
    to <- number_to_time(scale, scale$hi)
    grid <- tryCatch(seq(from, to, by = unit), error = function(e) {
      qm_abort(sprintf("`by` = \"%s\" is not a calendar unit for %s time stamps.",
                       by, scale$type))
    })
    return(as.numeric(grid))
  }
  check_number(by, "by", lower = 0, strict = TRUE)
  if ((scale$hi - scale$lo) / by > max_prevalence_points) {
    qm_abort(sprintf(paste0("`by` = %s would give more than %s time points ",
                            "over the span; choose a larger step."),
                     format(by), formatC(max_prevalence_points, format = "d",
                                        big.mark = ",")))
  }
  seq(scale$lo, scale$hi, by = by)
}

# At most this many points of the smoothed curve, and of calendar bins
# (which cut() builds whether used or not).
max_prevalence_points <- 1e5

max_calendar_bins <- 1e7

# A calendar unit as cut() and seq() take it for the scale's class, with
# "decade" for ten years; refused when it would cut the span into an
# unreasonable number of pieces.
calendar_unit <- function(scale, by, most) {
  if (scale$type == "numeric" || length(by) != 1 || is.na(by)) {
    qm_abort(sprintf(paste0("`by` must be a positive number%s, not %s."),
                     if (scale$type == "numeric") "" else
                       " or a calendar unit such as \"year\"",
                     describe_value(by)))
  }
  bad <- function() {
    qm_abort(sprintf(paste0("`by` must be a calendar unit such as ",
                            "\"month\", \"year\" or \"decade\", not \"%s\"."),
                     by))
  }
  parts <- regmatches(by, regexec("^([0-9]+ )?([a-zA-Z]+?)s?$", by))[[1]]
  if (length(parts) == 0) bad()
  n <- if (nzchar(parts[2])) as.numeric(parts[2]) else 1
  name <- parts[3]
  if (name == "decade") {
    name <- "year"
    n <- 10 * n
  }
  seconds <- c(day = 86400, week = 604800, month = 2629800,
               quarter = 7889400, year = 31557600, sec = 1, min = 60,
               hour = 3600, DSTday = 86400)
  known <- names(seconds)[seq_len(if (scale$type == "Date") 5 else 9)]
  if (!name %in% known || n < 1) bad()
  span <- (scale$hi - scale$lo) * if (scale$type == "Date") 86400 else 1
  if (span / (n * seconds[[name]]) > most) {
    qm_abort(sprintf(paste0("`by` = \"%s\" would cut the span into more ",
                            "than %s pieces; choose a larger unit."), by,
                     formatC(most, format = "d", big.mark = ",")))
  }
  paste(n, name)
}

# Every time point's bin (by number from the start of the corpus) and a
# function giving bins' limits as plain numbers in user units; only the
# bins in use are ever built, however narrow they are.
prevalence_bins <- function(scale, u, by) {
  if (is.null(by)) by <- default_bin_width(scale)
  if (is.character(by)) {
    unit <- calendar_unit(scale, by, max_calendar_bins)
    time <- number_to_time(scale, c(scale$lo, scale$hi, u))
    f <- tryCatch(cut(time, breaks = unit), error = function(e) {
      qm_abort(sprintf("`by` = \"%s\" is not a calendar unit for %s time stamps.",
                       by, scale$type))
    })
    starts <- if (scale$type == "Date") as.Date(levels(f)) else
      as.POSIXct(levels(f), tz = if (is.null(scale$tz)) "" else scale$tz)
    after <- seq(starts[length(starts)], by = unit, length.out = 2)[2]
    edges <- as.numeric(c(starts, after))
    return(list(bin = as.integer(f)[-(1:2)],
                start = function(b) edges[b], end = function(b) edges[b + 1]))
  }
  check_number(by, "by", lower = 0, strict = TRUE)
  origin <- floor(scale$lo / by) * by
  n_bins <- floor((scale$hi - origin) / by) + 1
  if (!is.finite(origin) || !is.finite(n_bins)) {
    qm_abort(sprintf(paste0("`by` = %s is too small for the span of the ",
                            "time stamps."), format(by)))
  }
  bin <- pmin(pmax(floor((u - origin) / by) + 1, 1), n_bins)
  list(bin = bin, start = function(b) origin + (b - 1) * by,
       end = function(b) origin + b * by)
}

# The default bandwidth of the smoothed form, and the user's checked: a
# positive number in the units of the stamps (days for Date, seconds for
# POSIXct), or a difftime.
check_bandwidth <- function(bandwidth, fit) {
  scale <- fit$time_scale
  if (is.null(bandwidth)) return(default_bandwidth(fit))
  if (inherits(bandwidth, "difftime") && scale$type != "numeric") {
    bandwidth <- as.numeric(bandwidth, units = if (scale$type == "Date")
      "days" else "secs")
  }
  check_number(bandwidth, "bandwidth", lower = 0, strict = TRUE)
  bandwidth
}

# A share of the span (see `smooth_bandwidth`), and never less than the
# finest step between two distinct time stamps.
default_bandwidth <- function(fit) {
  scale <- fit$time_scale
  max(smooth_bandwidth * (scale$hi - scale$lo),
      time_resolution(fit) / unit_jacobian(scale))
}

# The default bandwidth as a share of the span. On the bundled corpus the
# cross-validated error grows with the bandwidth from the resolution of the
# stamps on; 1% (2.3 years) is within half a percent of the best log-loss
# and still smooths over a dozen stamps (bench/CLAIMS.md, PRV-01).
smooth_bandwidth <- 0.01

# About twenty bins: a round number of units for numbers, a calendar unit
# for dates.
default_bin_width <- function(scale) {
  span <- scale$hi - scale$lo
  if (scale$type == "numeric") {
    return(diff(pretty(c(scale$lo, scale$hi), n = 20))[1])
  }
  days <- if (scale$type == "Date") span else span / 86400
  units <- c("10 years" = 3652.5, "5 years" = 1826, "2 years" = 730.5,
             year = 365.25, quarter = 91.3, month = 30.4, week = 7, day = 1)
  pick <- units[units <= days / 12]
  if (length(pick) > 0) return(names(pick)[1])
  if (scale$type == "Date") return(1)
  hours <- c(hour = 3600, min = 60, sec = 1)
  names(hours)[hours <= span / 12][1]
}
