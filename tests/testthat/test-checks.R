# How errors read to a user: the function they called, the argument, what
# was wrong.
test_that("user-facing errors name the function called and the argument", {
  docs <- list(a = c("x", "y"), b = c("y", "z"), c = c("x", "z"))
  expect_snapshot(error = TRUE, {
    qm_fit(docs, c(1900, 1910, 1920), k = 0)
    qm_fit(docs, c(1900, NA, 1920), k = 2)
    qm_fit(docs, c(1900, 1910), k = 2)
    qm_fit(data.frame(x = 1:3), 1:3, k = 2)
  })
  set.seed(1)
  fit <- without_calibration(qm_fit(docs, c(1900, 1910, 1920), k = 2,
                                    n_iter = 2, verbose = FALSE))
  expect_snapshot(error = TRUE, {
    predict(fit, docs, time = c(1900, 1700, 1910))
    terms(fit, 0)
    qm_predict_time(fit, docs, proportions = fit$theta)
  })
  # Reported against the user's call, not the helper that found the fault.
  called <- function(expr) {
    err <- tryCatch(expr, error = identity)
    expect_s3_class(err, "quillmere_error")
    deparse(conditionCall(err)[[1]])
  }
  expect_identical(called(qm_fit(docs, 1:3, k = -1)), "qm_fit")
  expect_identical(called(qm_fit(list(1, 2), 1:2, k = 2)), "qm_fit")
  expect_identical(called(qm_predict_time(fit, docs, n_grid = 1)),
                   "qm_predict_time")
  expect_match(called(predict(fit, docs, n_iter = 0)), "^predict")
})

# Inputs the arithmetic or the machine cannot carry are refused before the
# first random draw: the generator's state is untouched.
test_that("impossible priors, time spans and sizes are refused before any draw", {
  docs <- list(a = c("x", "y"), b = c("y", "z"), c = c("x", "z"))
  yr <- c(1900, 1910, 1920)
  # 2,000 terms, so that terms * 1e305 overflows.
  wide <- split(sprintf("w%04d", 1:2000), rep(1:3, length.out = 2000))
  old <- options(quillmere.max_memory = 1e6)
  on.exit(options(old))
  refuse <- function(expr) {
    set.seed(1)
    seed <- .Random.seed
    err <- tryCatch(expr, error = identity)
    expect_s3_class(err, "quillmere_error")
    expect_identical(deparse(conditionCall(err)[[1]]), "qm_fit")
    expect_identical(.Random.seed, seed)
    invisible(err)
  }
  expect_snapshot(error = TRUE, {
    qm_fit(docs, yr, k = 2, alpha = 1e308)
    qm_fit(wide, yr, k = 5, beta = 1e305)
    qm_fit(docs, yr, k = 2, alpha = 1e200, beta = 1e200)
    qm_fit(docs, yr, k = 2, alpha = 1e-300, beta = 1e-300)
    qm_fit(docs, c(-1e308, 0, 1e308), k = 2)
    qm_fit(docs, c(0, 1e-320, 0), k = 2)
    qm_fit(docs, yr, k = 1e5)
  })
  refuse(qm_fit(docs, yr, k = 2, alpha = 1e308))
  refuse(qm_fit(wide, yr, k = 5, beta = 1e305))
  refuse(qm_fit(docs, yr, k = 2, alpha = 1e-300, beta = 1e-300))
  refuse(qm_fit(docs, c(-1e308, 0, 1e308), k = 2))
  refuse(qm_fit(docs, yr, k = 1e5))
  # The bundled corpus at k = 1e5 (tens of gigabytes) is refused up front,
  # whatever the machine: nothing is allocated for it.
  options(quillmere.max_memory = 16e9)
  err <- refuse(qm_fit(sotu_dtm, sotu_docs$year, k = 1e5))
  expect_match(conditionMessage(err), "`k` = 100000 .* 94.2 GB")
  # Small but legitimate priors, and an unlimited memory, still fit.
  options(quillmere.max_memory = Inf)
  set.seed(1)
  fit <- without_calibration(qm_fit(docs, yr, k = 2, alpha = 1e-100,
                                    beta = 1e-100, n_iter = 2,
                                    verbose = FALSE))
  expect_equal(rowSums(fit$phi), c(topic1 = 1, topic2 = 1))
  options(quillmere.max_memory = "lots")
  expect_error(qm_fit(docs, yr, k = 2), "quillmere.max_memory")
})

test_that("available memory is read from /proc/meminfo where there is one", {
  info <- tempfile()
  on.exit(unlink(info))
  writeLines(c("MemTotal: 4000 kB", "MemAvailable:    1000 kB"), info)
  cases <- list(list(info, 1024000), list(tempfile(), Inf))
  for (case in cases) {
    expect_identical(quillmere:::meminfo_available(case[[1]]), case[[2]])
  }
})

test_that("a process address-space limit (ulimit -v) bounds the memory available", {
  limits <- tempfile()
  status <- tempfile()
  on.exit(unlink(c(limits, status)))
  writeLines("VmSize:\t  1000 kB", status)
  line <- function(soft) {
    sprintf("Max address space         %-20s unlimited            bytes", soft)
  }
  cases <- list(list(line("4096000"), 4096000 - 1024000),
                list(line("unlimited"), Inf), list("Max open files 1024", Inf))
  for (case in cases) {
    writeLines(c("Limit   Soft Limit   Hard Limit   Units", case[[1]]), limits)
    expect_identical(quillmere:::address_space_available(limits, status),
                     case[[2]])
  }
  # A real limit: the huge k is refused at once, naming the limit, where it
  # used to sample every sweep and then fail in R's allocator.
  skip_on_os(c("windows", "mac"))
  skip_if(!file.exists("/proc/self/limits"))
  # AddressSanitizer's shadow memory alone is larger than any such limit.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "under AddressSanitizer")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "keep <- quillmere::sotu_docs$year %in% 1900:1919",
    "x <- quillmere::sotu_dtm[keep, ]",
    "err <- tryCatch(quillmere::qm_fit(x, quillmere::sotu_docs$year[keep],",
    "  k = 50000, n_iter = 5, verbose = FALSE), error = conditionMessage)",
    "cat(err)"), script)
  out <- system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v 4000000 && R_LIBS=%s '%s' --vanilla -s -f '%s'",
    paste(.libPaths(), collapse = ":"), file.path(R.home("bin"), "R"),
    script))), stdout = TRUE, stderr = TRUE)
  expect_match(paste(out, collapse = " "),
               "`k` = 50000 .* address-space limit \\(ulimit -v\\)")
})

test_that("quanteda's padding is dropped with a message", {
  padded <- list(a = c("", "x", "y"), b = c("y", "", ""), c = "x")
  dense <- tokens_to_dense(padded)
  for (x in list(padded, dense)) {
    set.seed(1)
    expect_message(fit <- without_calibration(
      qm_fit(x, c(1900, 1910, 1920), k = 2, n_iter = 2, verbose = FALSE)),
                   "empty-string term \\(padding\\) of `x`, 3 tokens")
    expect_identical(fit$vocab, c("x", "y"))
    expect_identical(fit$doc_lengths, c(2L, 1L, 1L))
  }
  expect_error(qm_fit(list(a = NA_character_, b = "x"), 1:2, k = 2),
               "missing \\(NA\\) tokens")
})

test_that("predict() checks its time axis, `type` and stray arguments", {
  docs <- list(a = c("x", "y"), b = c("y", "z"), c = c("x", "z"))
  set.seed(1)
  fit <- without_calibration(qm_fit(docs, c(1900, 1910, 1920), k = 2,
                                    n_iter = 2, verbose = FALSE))
  expect_snapshot(error = TRUE, {
    predict(fit, docs, time = c(1900, 1920.5, NA))
    predict(fit, docs, type = "bogus")
    predict(fit, docs, tyep = "class")
  })
  # Stamps in the axis' margin (0.417 years either side here) are accepted.
  set.seed(2)
  edge <- predict(fit, docs, time = c(1899.7, 1920.3, NA))
  expect_equal(rowSums(edge), c(a = 1, b = 1, c = 1))
  set.seed(2)
  prob <- predict(fit, docs)
  set.seed(2)
  class <- predict(fit, docs, type = "cl")
  expect_identical(class, setNames(max.col(prob, "first"), names(docs)))
})
