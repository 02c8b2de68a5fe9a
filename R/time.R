# The model's time axis is the open interval (0, 1). User time stamps
# (numbers, Dates or date-times) are mapped onto it linearly, the earliest
# to `margin` and the latest to 1 - `margin`: the Beta densities are then
# never evaluated at 0 or 1, where they may be infinite or zero, and a topic
# that peaks at either end of the corpus still gets a finite mode.
time_margin <- 0.02

check_time <- function(time, n_docs, arg = "time") {
  if (missing(time) || is.null(time)) {
    qm_abort(sprintf("`%s` is required: one time stamp per document.", arg))
  }
  if (!(is.numeric(time) || inherits(time, c("Date", "POSIXct")))) {
    qm_abort(sprintf("`%s` must be numeric, Date or POSIXct, not %s.", arg,
                 describe_class(time)))
  }
  if (length(time) != n_docs) {
    qm_abort(sprintf("`%s` has %d values but the corpus has %d documents.", arg,
                 length(time), n_docs))
  }
  u <- as.numeric(time)
  bad <- !is.finite(u)
  if (any(bad)) {
    qm_abort(sprintf(paste0("`%s` holds %d missing or non-finite values (the ",
                        "first at document %d); every training document ",
                        "needs a time stamp."), arg, sum(bad),
                 which(bad)[1]))
  }
  if (n_docs > 0 && min(u) == max(u)) {
    qm_abort(sprintf(paste0("`%s` holds a single distinct value; the model ",
                        "needs time stamps that differ."), arg))
  }
  # The rescaling divides by the span and the way back multiplies by it:
  # both must stay finite.
  span <- max(u) - min(u)
  if (!is.finite(span) || !is.finite(1 / span)) {
    qm_abort(sprintf(paste0("`%s` spans %s to %s, a range too %s for double ",
                        "arithmetic; give the time stamps in other units ",
                        "(for example years or days since a start)."), arg,
                 format(min(u)), format(max(u)),
                 if (is.finite(span)) "narrow" else "wide"))
  }
  invisible(time)
}

new_time_scale <- function(time) {
  u <- as.numeric(time)
  structure(list(
    type = if (inherits(time, "Date")) "Date" else
      if (inherits(time, "POSIXct")) "POSIXct" else "numeric",
    tz = if (inherits(time, "POSIXct")) attr(time, "tzone") else NULL,
    lo = min(u), hi = max(u), margin = time_margin
  ), class = "qm_time_scale")
}

# User units -> (0, 1).
time_to_unit <- function(scale, time) {
  u <- as.numeric(time)
  scale$margin + (1 - 2 * scale$margin) * (u - scale$lo) /
    (scale$hi - scale$lo)
}

# (0, 1) -> plain numbers in user units (days for Date, seconds for POSIXct).
unit_to_number <- function(scale, t) {
  scale$lo + (t - scale$margin) / (1 - 2 * scale$margin) *
    (scale$hi - scale$lo)
}

# Plain numbers in user units -> the user's class.
number_to_time <- function(scale, u) {
  switch(scale$type,
         Date = structure(u, class = "Date"),
         POSIXct = structure(u, class = c("POSIXct", "POSIXt"),
                             tzone = scale$tz),
         u)
}

unit_to_time <- function(scale, t) {
  number_to_time(scale, unit_to_number(scale, t))
}

# Length of one user unit on the (0, 1) axis, to turn densities on (0, 1)
# into densities per user unit.
unit_jacobian <- function(scale) {
  (1 - 2 * scale$margin) / (scale$hi - scale$lo)
}

format_time <- function(scale, t) {
  x <- unit_to_time(scale, t)
  if (scale$type == "numeric") {
    span <- scale$hi - scale$lo
    digits <- max(0, 1 - floor(log10(span)))
    return(formatC(round(x, digits), format = "f", digits = digits))
  }
  format(x)
}

# The name of one user time unit, for messages about spans.
time_unit_label <- function(scale) {
  switch(scale$type, Date = "days", POSIXct = "seconds", "time units")
}

# Each topic's Beta mode on (0, 1): interior when both shapes exceed 1, at
# the boundary when only one does, undefined (NA) for a flat density.
beta_mode <- function(a, b) {
  mode <- rep(NA_real_, length(a))
  inner <- a > 1 & b > 1
  mode[inner] <- (a[inner] - 1) / (a[inner] + b[inner] - 2)
  mode[a <= 1 & b > 1] <- 0
  mode[a > 1 & b <= 1] <- 1
  mode
}

beta_mean <- function(a, b) a / (a + b)

beta_sd <- function(a, b) sqrt(a * b / ((a + b)^2 * (a + b + 1)))

# Every topic's Beta density at the points `unit` of (0, 1): points x topics.
# With `width`, the density averaged over a cell of that width centred on
# each point (exact for densities narrower than a cell); with `span`, the
# density of the Beta restricted to that interval.
beta_density <- function(a, b, unit, width = NULL, span = NULL) {
  k <- length(a)
  out <- matrix(0, length(unit), k)
  for (j in seq_len(k)) {
    out[, j] <- if (is.null(width)) {
      stats::dbeta(unit, a[j], b[j])
    } else {
      (stats::pbeta(pmin(unit + width / 2, 1), a[j], b[j]) -
         stats::pbeta(pmax(unit - width / 2, 0), a[j], b[j])) / width
    }
    if (!is.null(span)) {
      mass <- stats::pbeta(span[2], a[j], b[j]) -
        stats::pbeta(span[1], a[j], b[j])
      out[, j] <- if (mass > 0) out[, j] / mass else 1 / diff(span)
    }
  }
  out
}

# The finest step between two distinct time stamps the model was fitted
# with, on (0, 1): a topic narrower than this is a spike, not a trend.
time_resolution <- function(model) {
  u <- sort(unique(as.numeric(model$time)))
  scale <- model$time_scale
  min(diff(u)) * unit_jacobian(scale)
}

check_time_points <- function(time, scale, arg, allow_na = FALSE) {
  ok_class <- switch(scale$type,
                     Date = inherits(time, "Date"),
                     POSIXct = inherits(time, "POSIXct"),
                     is.numeric(time) && !inherits(time, c("Date", "POSIXct")))
  if (allow_na && is.logical(time) && all(is.na(time))) ok_class <- TRUE
  if (!ok_class) {
    want <- if (scale$type == "numeric") "numeric" else scale$type
    qm_abort(sprintf(paste0("`%s` must be %s, like the time stamps the model ",
                        "was fitted with, not %s."), arg, want,
                 describe_class(time)))
  }
  u <- as.numeric(time)
  bad <- if (allow_na) is.infinite(u) | is.nan(u) else !is.finite(u)
  if (any(bad)) {
    qm_abort(sprintf("`%s` holds %d %s values.", arg, sum(bad),
                 if (allow_na) "infinite or NaN" else "missing or non-finite"))
  }
  invisible(time)
}
