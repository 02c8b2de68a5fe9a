# The fixture: the planted fit (a short chain on purpose, its documents
# about 1820, 1870, 1920 and 1970) turned into a share model whose topic 1
# rises twice (1870, 1970), topic 2 once (1920), topic 3 is flat in its
# factor and topic 4 rises at the start.
share_views <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      fit <- planted_fit()$fit
      cache <<- list(beta = fit, share = as_share_model(
        fit, list(c(0.35, 0.884), 0.617, numeric(0), 0.084)))
    }
    cache
  }
})

test_that("a topic that rises twice has two modes in every view", {
  s <- share_views()$share
  scale <- s$time_scale
  tt <- qm_topic_time(s)
  planted <- quillmere:::unit_to_time(scale, c(0.35, 0.884))
  span <- scale$hi - scale$lo
  expect_length(tt$modes[[1]], 2)
  expect_lt(max(abs(tt$modes[[1]] - planted)), 0.03 * span)
  expect_true(tt$mode[1] %in% tt$modes[[1]])
  expect_length(tt$modes[[2]], 1)
  expect_equal(tt$shape[c(1, 2)], c("peaked", "peaked"))
  expect_true(all(is.na(tt$a)) && all(is.na(tt$b)))
  # tidyr's unnest() reads the list column as a row per peak.
  expect_type(tt$modes, "list")

  # print() names both peaks of topic 1.
  peaks <- paste(quillmere:::format_time(
    scale, quillmere:::time_to_unit(scale, tt$modes[[1]])), collapse = ", ")
  out <- capture.output(print(s))
  expect_true(any(startsWith(out, paste0("1  ", peaks, "  "))))

  # The ridgeline's curve of topic 1 falls between its two peaks.
  p <- ggplot2::autoplot(s, topics = 1, n_grid = 200)
  h <- p$data$height
  t <- as.numeric(p$data$time)
  near <- function(x) h[which.min(abs(t - x))]
  expect_gt(near(planted[1]), 0.8)
  expect_gt(near(planted[2]), 0.8)
  expect_lt(near(mean(planted)), 0.2)
  expect_silent({
    grDevices::pdf(NULL)
    plot(s)
    grDevices::dev.off()
  })

  ex <- quillmere:::explorer_data(s)
  expect_length(ex$topics$modes_at[[1]], 2)
  expect_identical(ex$density$label, "share of the text")
  expect_true(all(unlist(ex$density$y) >= 0 & unlist(ex$density$y) <= 1))
})

test_that("a share fit's topic of two periods shows both in the views", {
  pc <- two_period_corpus(1)
  set.seed(1)
  # 150 sweeps of a small corpus: a fraction of a second.
  fit <- suppressMessages(qm_fit(pc$x, pc$year, k = 3, n_iter = 150,
                                 time_model = "share", calibrate = FALSE))
  k <- which.max(rowSums(fit$phi[, grep("^t1w", colnames(fit$phi))]))
  tt <- qm_topic_time(fit)
  expect_identical(rownames(tt), c("1", "2", "3"))
  expect_length(tt$modes[[k]], 2)
  expect_true(all(abs(tt$modes[[k]] - c(1925, 1975)) <= 3))
  peaks <- paste(round(tt$modes[[k]]), collapse = ", ")
  expect_true(any(grepl(paste0("^", k, " +", peaks, "  "),
                        capture.output(print(fit)))))
  h <- ggplot2::autoplot(fit, topics = k, n_grid = 101)$data$height
  expect_lt(h[51], 0.5 * min(h[c(26, 76)]))
})

test_that("a share model's density and prevalence are distributions", {
  s <- share_views()$share
  scale <- s$time_scale
  # The density is the corpus' own over the cells: one in all, zero
  # outside the span and in cells without text.
  centres <- quillmere:::cell_centres(s$share$margin, s$share$cells)
  d <- qm_time_density(s, time = quillmere:::unit_to_time(scale, centres))
  width <- (scale$hi - scale$lo) / s$share$cells
  expect_equal(as.vector(tapply(d$density, d$topic, sum)) * width, rep(1, 4))
  expect_equal(d$density[d$topic == 1] == 0, s$share$weights == 0)
  outside <- qm_time_density(s, time = scale$lo - c(50, 1))
  expect_true(all(outside$density == 0))
  p <- quillmere:::topic_prevalence(s, c(0.01, 0.35, 0.617, 0.99))
  expect_equal(rowSums(p), rep(1, 4))
  expect_equal(apply(p, 1, which.max)[2:3], c(1L, 2L))
})

test_that("a Beta model's views read its Beta densities, unchanged", {
  fit <- share_views()$beta
  scale <- fit$time_scale
  a <- unname(fit$psi[, "a"])
  b <- unname(fit$psi[, "b"])
  grid <- seq(scale$lo, scale$hi, length.out = 30)
  unit <- quillmere:::time_to_unit(scale, grid)
  jac <- quillmere:::unit_jacobian(scale)
  beta <- vapply(1:4, function(k) stats::dbeta(unit, a[k], b[k]) * jac,
                 numeric(30))
  expect_identical(qm_time_density(fit, n_grid = 30)$density,
                   as.vector(beta))
  tt <- qm_topic_time(fit)
  peaked <- tt$shape == "peaked"
  expect_identical(as.numeric(tt$mode[peaked]), quillmere:::unit_to_time(
    scale, ((a - 1) / (a + b - 2))[peaked]))
  expect_identical(tt$modes[peaked], as.list(tt$mode[peaked]))
  p <- ggplot2::autoplot(fit, n_grid = 30)
  k <- p$data$topic[1]
  expect_identical(p$data$height[p$data$topic == k],
                   beta[, k] / max(beta[, k]))
  # The implied prevalence weighs the Beta densities by the topics' shares.
  pr <- quillmere:::topic_prevalence(fit, unit)
  w <- sweep(beta / jac, 2, fit$nk / sum(fit$nk), "*")
  expect_equal(pr, w / rowSums(w))
})

test_that("curve_peaks() finds every high local maximum once", {
  cases <- list(
    list(y = c(1, 2, 2, 1), peaks = 2L),
    list(y = c(3, 1, 2, 1), peaks = c(1L, 3L)),
    list(y = c(1, 5, 1, 0.5, 1), peaks = c(2L, 5L)),
    list(y = c(1, 10, 1, 1.5, 1), peaks = 2L),
    list(y = c(2, 2, 2), peaks = integer(0))
  )
  for (case in cases) {
    expect_identical(quillmere:::curve_peaks(case$y), case$peaks,
                     info = paste(case$y, collapse = " "))
  }
})
