# Theme 1 in 1810-1830 and again in 1950-1970, theme 2 in between, theme
# 3 throughout.
two_period_fit <- function() {
  set.seed(5)
  vocab <- lapply(1:3, function(j) paste0("t", j, "w", 1:12))
  years <- rep(seq(1800, 1990, by = 2), each = 3)
  theme <- ifelse(years %in% c(1810:1830, 1950:1970), 1L,
                  ifelse(years %in% 1850:1930, 2L, 3L))
  theme[seq(3, length(theme), by = 3)] <- 3L
  docs <- lapply(theme, function(j) {
    sample(c(sample(vocab[[j]], 23, TRUE), sample(unlist(vocab), 2)))
  })
  fit <- quiet(qm_fit(docs, years, k = 3, n_iter = 60, verbose = FALSE))
  list(fit = fit, own = which.max(rowSums(fit$phi[, vocab[[1]]])))
}

test_that("prevalence shows a theme that comes back in a later period", {
  tp <- two_period_fit()
  fit <- tp$fit
  prev <- qm_prevalence(fit, by = 10)
  expect_true(all(c("topic", "time", "prevalence", "lower", "upper") %in%
                    names(prev)))
  expect_s3_class(prev, "data.frame")
  a <- prev[prev$topic == tp$own, ]
  at <- function(y) a$prevalence[a$start <= y & a$end > y]
  expect_gt(at(1815), 0.5)
  expect_gt(at(1955), 0.5)
  expect_lt(at(1890), 0.1)
  expect_true(all(a$lower <= a$prevalence & a$prevalence <= a$upper))
  expect_true(all(a$lower >= 0 & a$upper <= 1))
  # Shares of all topics in a bin add up to one.
  expect_equal(as.vector(tapply(prev$prevalence, prev$time, sum)),
               rep(1, length(unique(prev$time))))
  # Exact: the same table on every call, random numbers or not.
  set.seed(99)
  expect_identical(qm_prevalence(fit, by = 10), prev)

  # The smoothed curve: the same columns, two separate peaks of the theme
  # with a trough between them, shares adding up to one at every point.
  sm <- qm_prevalence(fit, smooth = TRUE)
  expect_identical(names(sm), names(prev))
  expect_identical(nrow(sm), 3L * 200L)
  s <- sm[sm$topic == tp$own, ]
  top <- which(diff(sign(diff(s$prevalence))) == -2) + 1
  top <- s$time[top[s$prevalence[top] > 0.5]]
  expect_true(any(top > 1805 & top < 1835) && any(top > 1945 & top < 1975))
  expect_lt(max(s$prevalence[s$time > 1860 & s$time < 1920]), 0.1)
  expect_true(all(s$lower <= s$prevalence & s$prevalence <= s$upper))
  expect_equal(as.vector(tapply(sm$prevalence, sm$time, sum)),
               rep(1, 200))
  expect_true(all(sm$start >= 1800 & sm$end <= 1990 & sm$start < sm$end))
  # A wider kernel flattens the peaks; the grid follows `by`.
  wide <- qm_prevalence(fit, smooth = TRUE, bandwidth = 40, by = 5,
                        topics = tp$own)
  expect_identical(wide$time, seq(1800, 1990, by = 5))
  expect_lt(max(wide$prevalence), max(s$prevalence))
  set.seed(99)
  expect_identical(qm_prevalence(fit, smooth = TRUE), sm)
})

test_that("prevalence bins follow `by` for numbers, Dates and date-times", {
  p <- planted_fit()
  d <- qm_prevalence(p$fit)
  expect_true(all(d$end - d$start == d$end[1] - d$start[1]))
  expect_identical(class(d$time), "numeric")
  dates <- as.Date("2001-01-01") + (p$fit$time - 1800) * 10
  set.seed(1)
  # A short chain on purpose: only the bins are tested.
  fit <- quiet(qm_fit(p$corpus$docs[p$test], dates, k = 2, n_iter = 10,
                      verbose = FALSE))
  for (by in c("year", "quarter", "decade")) {
    m <- qm_prevalence(fit, by = by)
    expect_s3_class(m$time, "Date")
    expect_true(all(format(m$start, "%m-%d") %in%
                      c("01-01", "04-01", "07-01", "10-01")), label = by)
  }
  expect_identical(nrow(qm_prevalence(fit, by = 365.25 * 10, topics = 2)),
                   nrow(qm_prevalence(fit, by = "decade", topics = 2)))
  expect_error(qm_prevalence(p$fit, by = "year"), "`by` must be a positive number")
  expect_error(qm_prevalence(fit, by = "fortnight"), "`by` must be a calendar unit")
  expect_error(qm_prevalence(p$fit, by = -1), "`by` must be greater than 0")
  expect_error(qm_prevalence(p$fit, level = 2), "`level` must be at most 1")
})

test_that("group makes groups the sampling units without changing the shares", {
  p <- planted_fit()
  fit <- p$fit
  plain <- qm_prevalence(fit, by = 25)
  grouped <- qm_prevalence(fit, by = 25, group = fit$time)
  expect_equal(grouped$prevalence, plain$prevalence)
  # One unit per distinct year of each bin.
  years <- tapply(fit$time, findInterval(fit$time, seq(1800, 2025, 25)),
                  function(y) length(unique(y)))
  expect_equal(grouped$documents[grouped$topic == 1], as.vector(years))
  # Each document its own group: the plain table.
  expect_equal(qm_prevalence(fit, by = 25, group = seq_along(fit$time)),
               plain)
  sm <- qm_prevalence(fit, smooth = TRUE, group = fit$time)
  expect_equal(sm$prevalence, qm_prevalence(fit, smooth = TRUE)$prevalence)
})

test_that("several chains: topics matched, intervals widen where chains disagree", {
  p <- planted_fit(alpha = 1 / 4, beta = 0.01, time_weight = 10)
  fit <- p$fit
  # The same chain with its topics renumbered: matched back, nothing between
  # the chains, so the table of one chain.
  o <- c(3L, 1L, 4L, 2L)
  renumbered <- fit
  for (f in c("phi", "ndk", "nkw", "psi")) {
    renumbered[[f]] <- fit[[f]][o, , drop = FALSE]
  }
  renumbered$nk <- fit$nk[o]
  one <- qm_prevalence(fit, smooth = TRUE)
  expect_equal(qm_prevalence(list(fit, renumbered), smooth = TRUE), one)
  # A chain that gives a third of topic 1's tokens to topic 2 and agrees
  # on the words: the estimate is the chains' mean and the intervals of the
  # two topics widen; those of the topics the chains agree on stay put.
  moved <- fit
  shift <- floor(fit$ndk[1, ] / 3)
  moved$ndk[1, ] <- fit$ndk[1, ] - shift
  moved$ndk[2, ] <- fit$ndk[2, ] + shift
  for (smooth in c(FALSE, TRUE)) {
    single <- qm_prevalence(fit, smooth = smooth)
    both <- qm_prevalence(list(fit, moved), smooth = smooth)
    other <- qm_prevalence(moved, smooth = smooth)
    expect_identical(dim(both), dim(single))
    expect_identical(both[c("topic", "time", "start", "end", "documents",
                            "tokens")],
                     single[c("topic", "time", "start", "end", "documents",
                              "tokens")])
    expect_equal(both$prevalence, (single$prevalence + other$prevalence) / 2)
    width <- function(d) d$upper - d$lower
    differ <- abs(single$prevalence - other$prevalence) > 0.01
    expect_true(any(differ))
    expect_true(all(width(both)[differ] >
                      pmax(width(single), width(other))[differ]))
    # (A topic absent from a row borrows the others' design effect, so
    # only rows where it is present stay exactly put.)
    same <- both$topic %in% 3:4 & single$prevalence > 0 &
      single$prevalence < 1
    expect_true(any(same))
    expect_equal(width(both)[same], width(single)[same])
  }
  # A second seed of the same corpus works as a chain.
  set.seed(2)
  second <- quiet(qm_fit(p$corpus$docs[-p$test], p$corpus$year[-p$test], k = 4,
                         n_iter = 20, verbose = FALSE))
  chains <- qm_prevalence(list(fit, second), by = 25)
  expect_identical(dim(chains), dim(qm_prevalence(fit, by = 25)))
  expect_true(all(chains$lower <= chains$prevalence &
                    chains$prevalence <= chains$upper))
})

test_that("prevalence argument errors name the argument and the call", {
  p <- planted_fit()
  fit <- p$fit
  train <- setdiff(seq_len(200), p$test)
  set.seed(3)
  fewer <- qm_fit(p$corpus$docs[train], p$corpus$year[train], k = 3,
                  n_iter = 2, verbose = FALSE)
  half <- qm_fit(p$corpus$docs[train[1:50]], p$corpus$year[train[1:50]],
                 k = 4, n_iter = 2, verbose = FALSE)
  shifted <- qm_fit(p$corpus$docs[train], p$corpus$year[train] + 1, k = 4,
                    n_iter = 2, verbose = FALSE)
  pairs <- rep(seq_len(50), each = 2)
  expect_snapshot(error = TRUE, {
    qm_prevalence("fit")
    qm_prevalence(list(fit, "fit"))
    qm_prevalence(list(fit, fewer))
    qm_prevalence(list(fit, half))
    qm_prevalence(list(fit, shifted))
    qm_prevalence(fit, smooth = "yes")
    qm_prevalence(fit, bandwidth = 5)
    qm_prevalence(fit, smooth = TRUE, bandwidth = 0)
    qm_prevalence(fit, smooth = TRUE, by = 1e-6)
    qm_prevalence(fit, by = 1e-306)
    qm_prevalence(fit, group = 1:3)
    qm_prevalence(fit, group = pairs)
    qm_prevalence(fit, bandwith = 5)
    plot(fit, type = "prevalence", fits = list(half))
  })
  called <- function(expr) {
    err <- tryCatch(expr, error = identity)
    expect_s3_class(err, "quillmere_error")
    deparse(conditionCall(err)[[1]])
  }
  expect_identical(called(qm_prevalence(list(fit, half))), "qm_prevalence")
  expect_identical(called(qm_prevalence(fit, group = pairs)), "qm_prevalence")
  expect_match(called(plot(fit, type = "prevalence", fits = list(half))),
               "^plot")
})
