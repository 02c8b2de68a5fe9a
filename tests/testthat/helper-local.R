# Test fixtures that clean up after the test that made them (the testthat
# installed here predates withr's local_* helpers being assumed).

# A fresh temporary folder, removed when the calling test ends.
local_tempdir <- function(prefix, env = parent.frame()) {
  dir <- tempfile(prefix)
  dir.create(dir)
  do.call(on.exit, list(bquote(unlink(.(dir), recursive = TRUE)), add = TRUE),
          envir = env)
  dir
}

# future's sequential plan, with the plan before put back when the calling
# test ends.
local_sequential_plan <- function(env = parent.frame()) {
  old <- future::plan("sequential")
  do.call(on.exit, list(bquote(future::plan(.(old))), add = TRUE),
          envir = env)
  invisible(old)
}

# A checkpoint's chain and generator state, and the same written back as a
# checkpoint (with its checksum): how the tests stage a file a run left.
read_cp <- function(path) quillmere:::read_checkpoint(path)
write_cp <- function(content, path) {
  quillmere:::write_checkpoint_content(content, path)
}

# Fits of a handful of documents have too few units for a dating
# calibration and warn so; tests of other things need not hear it.
without_calibration <- function(expr) {
  withCallingHandlers(expr, quillmere_dating_uncalibrated = function(w) {
    invokeRestart("muffleWarning")
  })
}
