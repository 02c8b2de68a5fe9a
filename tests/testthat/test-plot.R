test_that("time axes label whole years, months or days as the span asks", {
  scale_of <- function(lo, hi) {
    tz <- if (inherits(lo, "POSIXct")) "UTC"
    structure(list(type = class(lo)[1], tz = tz, lo = as.numeric(lo),
                   hi = as.numeric(hi), margin = 0.02),
              class = "qm_time_scale")
  }
  d <- as.Date
  p <- function(x) as.POSIXct(x, tz = "UTC")
  cases <- list(
    centuries = list(d("1790-03-04"), d("2020-06-01"),
                     c("1800", "1850", "1900", "1950", "2000")),
    years = list(d("2001-03-04"), d("2009-06-01"),
                 c("2002", "2004", "2006", "2008")),
    # Month names in the session's language.
    months = list(d("2001-03-04"), d("2002-06-01"), format(d(c(
      "2001-04-01", "2001-07-01", "2001-10-01", "2002-01-01",
      "2002-04-01")), "%b %Y")),
    days = list(d("2001-03-04"), d("2001-04-01"), format(d(c(
      "2001-03-04", "2001-03-11", "2001-03-18", "2001-03-25",
      "2001-04-01")), "%d %b %Y")),
    `date-time years` = list(p("2001-03-04 10:00"), p("2004-09-01"),
                             c("2002", "2003", "2004")),
    hours = list(p("2001-03-04 10:00"), p("2001-03-04 18:00"),
                 c("12:00", "15:00", "18:00")),
    # Within a minute only the seconds tell the breaks apart.
    seconds = list(p("2001-03-04 10:00:00"), p("2001-03-04 10:00:03"),
                   c("10:00:00", "10:00:01", "10:00:02", "10:00:03")),
    `seconds over days` = list(p("2001-03-04 23:59:58"),
                               p("2001-03-05 00:00:01"),
                               c("04 Mar 23:59:58", "04 Mar 23:59:59",
                                 "05 Mar 00:00:00", "05 Mar 00:00:01"))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    s <- scale_of(case[[1]], case[[2]])
    at <- quillmere:::time_breaks(s, c(s$lo, s$hi))
    expect_identical(quillmere:::time_labels(s, at), case[[3]], info = name)
  }
  # Numbers keep pretty()'s breaks.
  s <- structure(list(type = "numeric", lo = 1790, hi = 2020, margin = 0.02),
                 class = "qm_time_scale")
  expect_identical(quillmere:::time_breaks(s, c(1790, 2020)),
                   pretty(c(1790, 2020), n = 5))
})

test_that("the ridgeline of a Date model labels its axis in years", {
  skip_if_not_installed("ggplot2")
  fit <- planted_fit()$fit
  # The same model over Dates: only the time scale differs.
  lo <- as.Date(sprintf("%d-01-01", fit$time_scale$lo))
  fit$time_scale$type <- "Date"
  fit$time_scale$lo <- as.numeric(lo)
  fit$time_scale$hi <- as.numeric(as.Date(sprintf("%d-01-01",
                                                  fit$time_scale$hi)))
  fit$time <- as.Date(sprintf("%d-07-01", fit$time))
  built <- ggplot2::ggplot_build(ggplot2::autoplot(fit))
  labels <- built$layout$panel_params[[1]]$x$get_labels()
  labels <- labels[!is.na(labels)]
  expect_true(length(labels) >= 3)
  expect_match(labels, "^[0-9]{4}$")
})
