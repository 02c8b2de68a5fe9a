checkpoint_corpus <- function() {
  set.seed(11)
  planted_corpus(n_docs = 60, doc_len = 15, n_terms = 8)
}

test_that("a checkpointed run resumes to the model of an uninterrupted run", {
  cp <- checkpoint_corpus()
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  set.seed(4)
  whole <- suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 70,
                                   verbose = FALSE, checkpoint = path,
                                   checkpoint_every = 30))
  seed_after <- .Random.seed
  # Checkpointing changes nothing but the call.
  set.seed(4)
  plain <- suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 70,
                                   verbose = FALSE))
  expect_identical(whole[setdiff(names(whole), "call")],
                   plain[setdiff(names(plain), "call")])
  expect_identical(.Random.seed, seed_after)
  # The run's last checkpoint is its end: resuming it gives the model back
  # and leaves the generator where the run left it.
  set.seed(99)
  expect_identical(suppressWarnings(qm_continue(path)), whole)
  expect_identical(.Random.seed, seed_after)
  # A checkpoint from the middle of the run (sweep 60) finishes it, with
  # the progress lines of the whole run.
  state <- read_cp(path)
  expect_identical(state$chain$state$sweeps, 70L)
  set.seed(4)
  mid <- tempfile(fileext = ".rds")
  on.exit(unlink(mid), add = TRUE)
  suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 60,
                          verbose = FALSE, checkpoint = mid,
                          checkpoint_every = 30))
  obj <- read_cp(mid)
  obj$chain$plan$target <- 70L
  obj$chain$plan$max <- 70L
  write_cp(obj, mid)
  out <- capture.output(resumed <- suppressWarnings(qm_continue(mid,
                                                                verbose = TRUE)))
  expect_identical(out, "iteration 70 / 70")
  fields <- setdiff(names(whole), "call")
  expect_identical(resumed[fields], whole[fields])
  # A run with n_iter = "auto" resumed part-way stops where it would have.
  set.seed(4)
  auto <- qm_fit(cp$docs, cp$year, k = 3, n_iter = "auto", verbose = FALSE)
  set.seed(4)
  unlink(mid)
  suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 20,
                          verbose = FALSE, checkpoint = mid))
  obj <- read_cp(mid)
  obj$chain$plan$target <- NA_integer_
  obj$chain$plan$max <- 3000L
  write_cp(obj, mid)
  resumed <- qm_continue(mid, verbose = FALSE)
  expect_identical(resumed[fields], auto[fields])
  # n_iter with a checkpoint: that many sweeps from its state.
  set.seed(4)
  more <- suppressWarnings(qm_continue(path, n_iter = 5))
  set.seed(4)
  direct <- suppressWarnings(qm_continue(whole, 5))
  expect_identical(more[fields], direct[fields])
})

test_that("a killed checkpointed fit resumes to the uninterrupted model", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  dir <- local_tempdir("ckpt")
  corpus_file <- file.path(dir, "corpus.rds")
  path <- file.path(dir, "chain.rds")
  set.seed(1)
  saveRDS(planted_corpus(n_docs = 200, doc_len = 40, n_terms = 20),
          corpus_file)
  n_iter <- 1500L
  fit_it <- function(cp, path, n_iter) {
    set.seed(8)
    suppressWarnings(quillmere::qm_fit(cp$docs, cp$year, k = 5,
                                       n_iter = n_iter, checkpoint = path,
                                       checkpoint_every = 25,
                                       verbose = FALSE))
  }
  environment(fit_it) <- globalenv()
  child <- callr::r_bg(function(fit_it, corpus_file, path, n_iter) {
    fit_it(readRDS(corpus_file), path, n_iter)
    NULL
  }, args = list(fit_it, corpus_file, path, n_iter),
  libpath = .libPaths(), package = FALSE)
  on.exit(child$kill(), add = TRUE)
  # Kill it as soon as a checkpoint has appeared (and a little later, so
  # that the kill may well land in the middle of writing the next one).
  deadline <- Sys.time() + 60
  while (!file.exists(path) && child$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.01)
  }
  Sys.sleep(0.05)
  child$kill()
  child$wait()
  expect_true(file.exists(path))
  done <- read_cp(path)$chain$state$sweeps
  expect_gt(done, 0L)
  expect_lt(done, n_iter)
  # No temporary file is left behind that could be taken for a checkpoint.
  # (A kill mid-write may leave one; it is never the checkpoint itself.)
  expect_true(all(grepl("^(corpus|chain)\\.rds$|\\.tmp$", list.files(dir,
                                                              all.files = TRUE, no.. = TRUE))))
  set.seed(123)
  resumed <- suppressWarnings(qm_continue(path))
  seed_resumed <- .Random.seed
  whole <- fit_it(readRDS(corpus_file), file.path(dir, "again.rds"), n_iter)
  expect_identical(resumed, whole)
  expect_identical(seed_resumed, .Random.seed)
})

test_that("truncated, foreign and damaged checkpoints are refused", {
  cp <- checkpoint_corpus()
  dir <- local_tempdir("ckpt")
  good <- file.path(dir, "good.rds")
  set.seed(4)
  # Scalar priors: the damage below includes a scalar alpha of 0.
  suppressWarnings(qm_fit(cp$docs, cp$year, k = 3, n_iter = 10,
                          alpha = 1 / 3, beta = 0.01, time_weight = 10,
                          verbose = FALSE, checkpoint = good))
  bytes <- readBin(good, "raw", file.size(good))
  write_file <- function(name, content) {
    f <- file.path(dir, name)
    if (is.raw(content)) {
      writeBin(content, f)
    } else if (identical(names(content), c("chain", "rng"))) {
      write_cp(content, f)
    } else {
      saveRDS(content, f)
    }
    f
  }
  ok <- read_cp(good)
  damaged <- ok
  damaged$chain$state$z[1] <- 3L
  data <- damaged$chain$data
  edit <- function(part, ...) {
    obj <- ok
    obj$chain[[part]][names(list(...))] <- list(...)
    obj
  }
  infinite_span <- damaged$chain$setup$scale
  infinite_span$hi <- Inf
  # A trace in another form (the matrix of the routine) is refused too.
  matrix_trace <- ok
  matrix_trace$chain$state$trace <- as.matrix(matrix_trace$chain$state$trace)
  bad_seed <- ok
  bad_seed$rng$seed <- bad_seed$rng$seed[1:5]
  # A byte of the stored chain changed on disk.
  flipped <- readRDS(good)
  flipped$payload[length(flipped$payload) %/% 2] <-
    xor(flipped$payload[length(flipped$payload) %/% 2], as.raw(4))
  folder <- file.path(dir, "folder.rds")
  dir.create(folder)
  cases <- list(
    truncated = list(write_file("half.rds", bytes[seq_len(length(bytes) %/% 2)]),
                     "truncated"),
    cut_short = list(write_file("short.rds", bytes[-length(bytes)]),
                     "truncated"),
    empty = list(write_file("empty.rds", raw()), "truncated"),
    text = list(write_file("text.rds", charToRaw("not a checkpoint\n")),
                "cannot be read as a checkpoint"),
    foreign = list(write_file("model.rds", list(a = 1)),
                   "not a quillmere checkpoint"),
    other_version = list(write_file("old.rds", list(
      format = "quillmere chain checkpoint", version = 0L)),
      "format version 0"),
    flipped = list(write_file("flip.rds", flipped),
                   "is damaged: its content does not match its checksum"),
    damaged = list(write_file("damaged.rds", damaged),
                   "topic assignments are not topics"),
    matrix_trace = list(write_file("trace.rds", matrix_trace),
                        "its trace is not a data frame"),
    # Well-formed but impossible: NaN Beta shapes without a word.
    time_outside = list(write_file("t.rds", edit(
      "data", times = replace(data$times, 1, Inf))),
      "time stamps are not all inside"),
    weight_negative = list(write_file("w.rds", edit(
      "data", time_weights = replace(data$time_weights, 1, -1))),
      "time weights are not all between 0 and 1"),
    alpha_zero = list(write_file("a.rds", edit("data", alpha = 0)),
                      "priors are not positive"),
    # The symmetric prior is sampled with the settings' numbers: they must
    # be the data's.
    settings_alpha = list(write_file("sa.rds", edit("setup", alpha = 0.5)),
                          "priors differ from its settings"),
    span_infinite = list(write_file("s.rds", edit("setup",
                                                  scale = infinite_span)),
                         "time scale"),
    # The settings the model is built from, and the generator.
    lengths = list(write_file("l.rds", edit("setup", doc_lengths = 1:3)),
                   "is damaged: its document lengths"),
    weight = list(write_file("tw.rds", edit("setup", time_weight = 3)),
                  "is damaged: its time weight"),
    labels = list(write_file("lab.rds", edit("setup", labels = "x")),
                  "is damaged: its topic labels"),
    seed = list(write_file("seed.rds", bad_seed),
                "is damaged: its random number generator state"),
    missing = list(file.path(dir, "nothing.rds"), "does not exist"),
    folder = list(folder, "is a folder, not a checkpoint")
  )
  for (name in names(cases)) {
    seed <- .Random.seed
    expect_error(qm_continue(cases[[name]][[1]]), cases[[name]][[2]],
                 class = "quillmere_checkpoint_error", label = name)
    expect_identical(.Random.seed, seed, label = name)
  }
  expect_error(qm_continue(good, checkpoint = good), "own file",
               class = "quillmere_error")
  # Bytes flipped anywhere in the file: refused, never resumed.
  set.seed(12)
  for (i in 1:20) {
    at <- sample.int(length(bytes), 4)
    hit <- bytes
    hit[at] <- xor(hit[at], as.raw(sample.int(255, 4)))
    f <- write_file(sprintf("hit%d.rds", i), hit)
    expect_error(qm_continue(f, verbose = FALSE),
                 class = "quillmere_checkpoint_error", label = i)
  }
  # A file this session may not read says so (root reads anything).
  if (!identical(unname(Sys.info()[["user"]]), "root") &&
      .Platform$OS.type == "unix") {
    locked <- file.path(dir, "locked.rds")
    file.copy(good, locked)
    Sys.chmod(locked, "000")
    expect_error(qm_continue(locked), "no permission to read it",
                 class = "quillmere_checkpoint_error")
  }
  # A checkpoint written before checksums (format version 2) still resumes.
  legacy <- write_file("v2.rds", c(list(format = "quillmere chain checkpoint",
                                         version = 2L, package = "0.1.0"), ok))
  set.seed(1)
  a <- suppressWarnings(qm_continue(legacy, verbose = FALSE))
  set.seed(1)
  expect_identical(a, suppressWarnings(qm_continue(good, verbose = FALSE)))
})
test_that("a failed checkpoint write keeps the previous checkpoint", {
  dir <- local_tempdir("ckpt")
  path <- file.path(dir, "chain.rds")
  saveRDS(list(previous = TRUE), path)
  before <- readBin(path, "raw", file.size(path))
  expect_error(quillmere:::write_atomic(path, function(tmp) {
    writeBin(as.raw(1:10), tmp)
    stop("disk full")
  }), "disk full.*previous checkpoint is kept",
  class = "quillmere_checkpoint_error")
  expect_identical(readBin(path, "raw", file.size(path)), before)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "chain.rds")
})

test_that("a checkpoint path holding another chain's unfinished run is left alone", {
  cp <- checkpoint_corpus()
  dir <- local_tempdir("ckpt")
  a_path <- file.path(dir, "A.rds")
  set.seed(1)
  a <- quiet(qm_fit(cp$docs, cp$year, k = 3, n_iter = 20, verbose = FALSE,
                    checkpoint = a_path, checkpoint_every = 10))
  # A run killed at sweep 10 of 20 leaves an unfinished checkpoint.
  obj <- read_cp(a_path)
  obj$chain$plan$target <- 40L
  obj$chain$plan$max <- 40L
  write_cp(obj, a_path)
  before <- readBin(a_path, "raw", file.size(a_path))
  set.seed(2)
  b <- quiet(qm_fit(cp$docs, cp$year, k = 2, n_iter = 5, verbose = FALSE))
  expect_error(quiet(qm_continue(b, 5, checkpoint = a_path)),
               "holds the checkpoint of another chain .* not finished",
               class = "quillmere_checkpoint_error")
  expect_error(quiet(qm_fit(cp$docs, cp$year, k = 3, n_iter = 5,
                            verbose = FALSE, checkpoint = a_path)),
               "qm_continue\\(", class = "quillmere_checkpoint_error")
  expect_identical(readBin(a_path, "raw", file.size(a_path)), before)
  # Its own chain goes on writing there. A finished chain's file may be
  # the only copy of its model: it is left alone too, as is a file that is
  # no checkpoint.
  expect_no_error(quiet(qm_continue(a_path, verbose = FALSE)))
  finished <- readBin(a_path, "raw", file.size(a_path))
  expect_error(quiet(qm_continue(b, 5, checkpoint = a_path, verbose = FALSE)),
               "another, finished chain \\(k = 3, 40 sweeps\\); it is left alone",
               class = "quillmere_checkpoint_error")
  expect_identical(readBin(a_path, "raw", file.size(a_path)), finished)
  other <- file.path(dir, "notes.rds")
  saveRDS(list(notes = TRUE), other)
  expect_error(quiet(qm_continue(b, 5, checkpoint = other)),
               "not a quillmere checkpoint", class = "quillmere_checkpoint_error")
  # A run whose file another run has written to since keeps the other's.
  path <- file.path(dir, "shared.rds")
  chain <- quillmere:::chain_of_model(a)
  chain$plan <- read_cp(a_path)$chain$plan
  stamp <- quillmere:::claim_checkpoint(chain, path)
  stamp <- quillmere:::write_checkpoint_checked(chain, path, stamp)
  Sys.sleep(0.05)
  saveRDS(list(format = "quillmere chain checkpoint", by = "another run"), path)
  expect_warning(gone <- quillmere:::write_checkpoint_checked(chain, path, stamp),
                 class = "quillmere_checkpoint_taken")
  expect_null(gone)
  expect_identical(readRDS(path)$by, "another run")
})

test_that("temporary files of killed writes are removed, live ones kept", {
  dir <- local_tempdir("ckpt")
  path <- file.path(dir, "chain.rds")
  host <- quillmere:::host_tag()
  # pid_max is at most 2^22, so this process cannot exist.
  dead <- file.path(dir, sprintf(".chain.rds-%s-%d-1a2b.tmp", host, 2^22 + 1))
  live <- file.path(dir, sprintf(".chain.rds-%s-%d-3c4d.tmp", host,
                                 Sys.getpid()))
  legacy <- file.path(dir, ".chain.rds-5e6f.tmp")
  file.create(c(dead, live, legacy))
  Sys.setFileTime(legacy, Sys.time() - 7200)
  cp <- checkpoint_corpus()
  set.seed(1)
  quiet(qm_fit(cp$docs, cp$year, k = 2, n_iter = 3, verbose = FALSE,
               checkpoint = path))
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("chain.rds", basename(live)))
})
