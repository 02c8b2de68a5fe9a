# The routines are reachable from R through quillmere:::, so they must
# survive anything R can hand them. Each case starts from a well-formed call,
# corrupts a few arguments at random (for the training and fold-in entries,
# the elements of their named lists, and now and then a list itself), and
# checks the outcome against an R reading of the routines' rules: a call those rules allow must return
# well-formed tables and advance R's generator by exactly its draws; any other
# call must raise an R error and leave the generator untouched. Under the
# sanitizers (tools/check-native.sh) this also shows that no call reads or
# writes outside its tables. QUILLMERE_FUZZ_CALLS sets the number of calls.

fuzz_calls <- function(default = 3000L) {
  n <- suppressWarnings(as.integer(Sys.getenv("QUILLMERE_FUZZ_CALLS")))
  if (is.na(n) || n < 1L) default else n
}

pick <- function(choices) choices[[sample.int(length(choices), 1L)]]

# ---- how the routines see their arguments ---------------------------------

coercible <- function(x) {
  typeof(x) %in% c("logical", "integer", "double", "complex", "raw")
}
scalar_ok <- function(x) length(x) == 1L && coercible(x)
matrix_ok <- function(x) coercible(x) && is.matrix(x)
as_int <- function(x) suppressWarnings(as.integer(x))

# Document ranges as the routines read them: integer NA is the most negative
# integer, and a range whose end is not past its start is empty.
document_ranges <- function(offsets, D) {
  off <- as.double(as_int(offsets))
  off[is.na(off)] <- -2^31
  start <- off[seq_len(D)]
  end <- off[seq_len(D) + 1L]
  list(start = start, end = end, owned = end > start)
}

# Why the routines must refuse a call, or NULL if they must accept it.
corpus_problem <- function(a, K, V) {
  D <- length(a$times)
  if (length(a$offsets) < D + 1L) return("too few offsets")
  if (length(a$weights) < D) return("too few weights")
  N <- length(a$words)
  r <- document_ranges(a$offsets, D)
  s <- r$start[r$owned]
  e <- r$end[r$owned]
  if (any(s < 0 | e > N)) return("range outside the tokens")
  o <- order(s)
  s <- s[o]
  e <- e[o]
  if (length(s) > 1L && any(s[-1L] < cummax(e)[-length(e)])) {
    return("overlapping ranges")
  }
  if (length(s) > 0L && K < 1L) return("no topic for the tokens")
  tokens <- unlist(Map(function(from, to) seq.int(from, to - 1), s, e))
  w <- as_int(a$words)[tokens + 1]
  if (any(is.na(w) | w < 0L | w >= V)) return("word index out of range")
  NULL
}

gibbs_problem <- function(a) {
  vectors <- a[c("words", "offsets", "times", "weights")]
  if (!all(vapply(vectors, coercible, logical(1)))) return("vector type")
  scalars <- a[c("K", "V", "alpha", "beta", "n_iter", "verbose")]
  if (!all(vapply(scalars, scalar_ok, logical(1)))) return("scalar")
  K <- as_int(a$K)
  V <- as_int(a$V)
  if (is.na(K) || K < 0L) return("negative or NA n_topics")
  if (is.na(V) || V < 0L) return("negative or NA vocab_size")
  corpus_problem(a, K, V)
}

count_ok <- function(x) scalar_ok(x) && isTRUE(as_int(x) >= 0L)

# The entries read their lists' elements without coercion: vectors of the
# one type named, whole numbers as integers or doubles, flags as logicals.
typed <- function(x, type) identical(typeof(x), type)
typed_matrix <- function(x) typed(x, "double") && is.matrix(x)
whole_ok <- function(x) {
  (typed(x, "integer") || typed(x, "double")) && length(x) == 1L &&
    !is.na(x) && x == floor(x) && x >= 0 && x <= .Machine$integer.max
}
# An element the entry gives a default: absent, or as whole_ok() says.
optional_whole_ok <- function(x) is.null(x) || whole_ok(x)
flag_ok <- function(x) is.null(x) || (typed(x, "logical") && length(x) == 1L &&
                                        !is.na(x))

entry_corpus_problem <- function(a) {
  if (!typed(a$words, "integer") || !typed(a$offsets, "integer") ||
      !typed(a$times, "double") || !typed(a$weights, "double")) {
    return("corpus element type")
  }
  NULL
}

train_problem <- function(a) {
  problem <- entry_corpus_problem(a)
  if (!is.null(problem)) return(problem)
  if (!whole_ok(a$K) || !whole_ok(a$V) || !whole_ok(a$n_iter)) {
    return("size or sweeps not a count")
  }
  if (!flag_ok(a$verbose)) return("verbose")
  if (!optional_whole_ok(a$trace_every) ||
      !optional_whole_ok(a$sweep_offset) ||
      !optional_whole_ok(a$sweep_total)) {
    return("negative count")
  }
  K <- as_int(a$K)
  V <- as_int(a$V)
  if (!typed(a$alpha_k, "double") || length(a$alpha_k) != K ||
      any(!is.finite(a$alpha_k) | a$alpha_k < 0)) {
    return("alpha")
  }
  b <- a$beta
  if (!(typed(b, "integer") || typed(b, "double")) || length(b) != 1L ||
      !is.finite(b) || b < 0 || (b == 0 && V > 0L)) {
    return("beta")
  }
  problem <- corpus_problem(a, K, V)
  if (!is.null(problem)) return(problem)
  n_iter <- as_int(a$n_iter)
  offset <- if (is.null(a$sweep_offset)) 0L else as_int(a$sweep_offset)
  if (n_iter > 0L && offset > .Machine$integer.max - n_iter) {
    return("sweep numbers overflow")
  }
  if (is.null(a$z) != is.null(a$psi)) return("half a state")
  if (is.null(a$z)) return(mean_problem(a))
  if (!typed(a$z, "integer")) return("z type")
  if (!typed_matrix(a$psi)) return("psi not a matrix")
  if (length(a$z) != length(a$words)) return("z length")
  z <- a$z[owned_tokens_of(a) + 1]
  if (any(is.na(z) | z < 0L | z >= K)) return("z out of range")
  if (!identical(dim(a$psi), c(K, 2L))) return("psi shape")
  mean_problem(a)
}

# The running mean of the counts: NULL, or K x V of finite values >= 0.
mean_problem <- function(a) {
  m <- a$nkw_mean
  if (is.null(m)) return(NULL)
  if (!typed_matrix(m)) return("nkw_mean not a matrix")
  if (!identical(dim(m), c(as_int(a$K), as_int(a$V)))) {
    return("nkw_mean shape")
  }
  x <- suppressWarnings(as.double(m))
  if (anyNA(x) || any(!is.finite(x) | x < 0)) return("nkw_mean values")
  NULL
}

foldin_problem <- function(a) {
  vectors <- a[c("words", "offsets", "times", "weights")]
  if (!all(vapply(vectors, coercible, logical(1)))) return("vector type")
  if (!matrix_ok(a$phi) || !matrix_ok(a$psi)) return("not a matrix")
  if (!scalar_ok(a$alpha) || !scalar_ok(a$n_iter)) return("scalar")
  D <- length(a$times)
  if (length(a$offsets) < D + 1L) return("too few offsets")
  if (length(a$weights) < D) return("too few weights")
  if (ncol(a$psi) != 2L || nrow(a$psi) < nrow(a$phi)) return("psi shape")
  corpus_problem(a, nrow(a$phi), ncol(a$phi))
}

foldin_mean_problem <- function(a) {
  problem <- entry_corpus_problem(a)
  if (!is.null(problem)) return(problem)
  if (!typed_matrix(a$phi) || !typed_matrix(a$psi)) return("not a matrix")
  if (!whole_ok(a$n_iter)) return("n_iter not a count")
  if (!optional_whole_ok(a$burnin)) return("burnin not a count")
  if (!is.null(a$thin) && !isTRUE(whole_ok(a$thin) && a$thin >= 1)) {
    return("thin below 1")
  }
  D <- length(a$times)
  if (length(a$offsets) < D + 1L) return("too few offsets")
  if (length(a$weights) < D) return("too few weights")
  if (ncol(a$psi) != 2L || nrow(a$psi) < nrow(a$phi)) return("psi shape")
  problem <- corpus_problem(a, nrow(a$phi), ncol(a$phi))
  if (!is.null(problem)) return(problem)
  if (!typed(a$alpha_k, "double") || length(a$alpha_k) != nrow(a$phi) ||
      any(!is.finite(a$alpha_k) | a$alpha_k < 0)) {
    return("alpha")
  }
  n_iter <- as_int(a$n_iter)
  burnin <- if (is.null(a$burnin)) max(n_iter - 1L, 0L) else as_int(a$burnin)
  if (burnin >= n_iter) return("no sweep kept")
  NULL
}

# 0-based positions of the owned tokens, in document order.
owned_tokens_of <- function(a) {
  r <- document_ranges(a$offsets, length(a$times))
  unlist(Map(function(from, to) seq.int(from, to - 1), r$start[r$owned],
             r$end[r$owned]))
}

# Tokens owned by each document, and the word index of every owned token.
owned_layout <- function(a) {
  r <- document_ranges(a$offsets, length(a$times))
  len <- ifelse(r$owned, r$end - r$start, 0)
  list(len = len, words = as_int(a$words)[owned_tokens_of(a) + 1])
}

# ---- what an accepted call must return ------------------------------------

count_table_ok <- function(x, dims) {
  is.integer(x) && identical(dim(x), dims) && !anyNA(x) && all(x >= 0L)
}

gibbs_result_problem <- function(res, a) {
  K <- as_int(a$K)
  V <- as_int(a$V)
  D <- length(a$times)
  lay <- owned_layout(a)
  if (!is.list(res) || !identical(names(res), c("ndk", "nkw", "nk", "psi"))) {
    return("result is not the list ndk, nkw, nk, psi")
  }
  if (!count_table_ok(res$ndk, c(K, D))) return("ndk malformed")
  if (!count_table_ok(res$nkw, c(K, V))) return("nkw malformed")
  if (!is.integer(res$nk) || length(res$nk) != K || !is.null(dim(res$nk)) ||
      anyNA(res$nk) || any(res$nk < 0L)) {
    return("nk malformed")
  }
  if (!is.double(res$psi) || !identical(dim(res$psi), c(K, 2L))) {
    return("psi malformed")
  }
  if (any(colSums(res$ndk) != lay$len)) return("ndk column sums")
  if (any(rowSums(res$ndk) != res$nk)) return("ndk row sums differ from nk")
  if (any(rowSums(res$nkw) != res$nk)) return("nkw row sums differ from nk")
  if (any(colSums(res$nkw) != tabulate(lay$words + 1L, V))) {
    return("nkw column sums differ from the word counts")
  }
  NULL
}

train_result_problem <- function(res, a) {
  parts <- c("ndk", "nkw", "nk", "psi", "z", "trace", "loglik", "path",
             "alpha", "beta", if (!is.null(a$nkw_mean)) "nkw_mean")
  if (!is.list(res) || !identical(names(res), parts)) {
    return("result does not hold the training state, trace and path")
  }
  wrong <- gibbs_result_problem(res[1:4], a)
  if (!is.null(wrong)) return(wrong)
  z <- res$z[owned_tokens_of(a) + 1]
  if (!is.integer(res$z) || length(res$z) != length(a$words) ||
      !identical(tabulate(z + 1L, as_int(a$K)), res$nk)) {
    return("z malformed or not the topics counted")
  }
  every <- if (is.null(a$trace_every)) 0L else as_int(a$trace_every)
  first <- if (is.null(a$sweep_offset)) 0L else as_int(a$sweep_offset)
  last <- first + as_int(a$n_iter)
  rows <- if (every == 0L) 0L else
    last %/% every - first %/% every + is.null(a$z)
  K <- as_int(a$K)
  if (!is.double(res$trace) ||
      !identical(dim(res$trace), c(rows, 6L + K))) {
    return("trace malformed")
  }
  # Nothing is learned: the priors come back as they were given.
  if (!identical(res$alpha, a$alpha_k) ||
      !identical(res$beta, as.double(a$beta))) {
    return("priors changed")
  }
  if (!is.double(res$loglik) || length(res$loglik) != 4L) {
    return("loglik malformed")
  }
  if (!res$path %in% c("avx2", "portable")) return("unknown path")
  m <- res$nkw_mean
  if (!is.null(m) && (!is.double(m) || !identical(dim(m), dim(res$nkw)) ||
                        any(!is.finite(m) | m < 0))) {
    return("nkw_mean malformed")
  }
  NULL
}

foldin_result_problem <- function(res, a) {
  K <- nrow(a$phi)
  D <- length(a$times)
  if (!count_table_ok(res, c(K, D))) return("ndk malformed")
  if (!identical(names(attributes(res)), "dim")) return("extra attributes")
  if (any(colSums(res) != owned_layout(a)$len)) return("ndk column sums")
  NULL
}

foldin_mean_result_problem <- function(res, a) {
  if (!identical(names(res), c("ndk", "ndk_mean", "n_samples"))) {
    return("result names")
  }
  wrong <- foldin_result_problem(res$ndk, a)
  if (!is.null(wrong)) return(wrong)
  m <- res$ndk_mean
  if (!is.double(m) || !identical(dim(m), dim(res$ndk)) || anyNA(m) ||
      any(m < 0)) {
    return("ndk_mean malformed")
  }
  if (!isTRUE(all.equal(colSums(m), as.double(colSums(res$ndk))))) {
    return("ndk_mean column sums")
  }
  n_iter <- as_int(a$n_iter)
  burnin <- if (is.null(a$burnin)) n_iter - 1L else as_int(a$burnin)
  thin <- if (is.null(a$thin)) 1L else as_int(a$thin)
  kept <- (n_iter - burnin - 1L) %/% thin + 1L
  if (!identical(res$n_samples, kept)) return("n_samples")
  NULL
}

# ---- well-formed calls and their corruptions ------------------------------

fuzz_corpus <- function() {
  D <- sample(0:5, 1L)
  lead <- sample(0:2, 1L)
  len <- sample(0:6, D, replace = TRUE)
  offsets <- as.integer(lead + cumsum(c(0L, len)))
  N <- offsets[D + 1L] + sample(0:2, 1L)
  V <- sample(1:8, 1L)
  list(words = sample(0:(V - 1L), N, replace = TRUE), offsets = offsets,
       times = stats::runif(D), weights = stats::runif(D, 0, 2), V = V)
}

fuzz_gibbs_call <- function() {
  cp <- fuzz_corpus()
  list(words = cp$words, offsets = cp$offsets, times = cp$times,
       weights = cp$weights, K = sample(1:5, 1L), V = cp$V,
       alpha = stats::runif(1, 0.01, 1), beta = stats::runif(1, 0.01, 1),
       n_iter = sample(0:3, 1L), verbose = FALSE)
}

fuzz_train_call <- function() {
  a <- fuzz_gibbs_call()
  K <- a$K
  a$alpha_k <- stats::runif(K, 0.01, 1)
  a$alpha <- NULL
  if (stats::runif(1) < 0.5) {
    a["z"] <- list(NULL)
    a["psi"] <- list(NULL)
  } else {
    a$z <- sample(0:(K - 1L), length(a$words), replace = TRUE)
    a$psi <- matrix(stats::runif(2L * K, 0.5, 5), K, 2L)
  }
  mean <- if (stats::runif(1) < 0.5) NULL else
    matrix(stats::runif(K * a$V, 0, 3), K, a$V)
  c(a, list(trace_every = sample(0:3, 1L), sweep_offset = sample(0:5, 1L),
            sweep_total = sample(0:10, 1L), nkw_mean = mean))
}

fuzz_foldin_call <- function() {
  cp <- fuzz_corpus()
  K <- sample(1:5, 1L)
  list(words = cp$words, offsets = cp$offsets, times = cp$times,
       weights = cp$weights,
       phi = matrix(stats::runif(K * cp$V), K, cp$V),
       psi = matrix(stats::runif(2L * (K + sample(0:1, 1L)), 0.5, 5), ncol = 2L),
       alpha = stats::runif(1, 0.01, 1), n_iter = sample(0:3, 1L))
}

fuzz_foldin_mean_call <- function() {
  a <- fuzz_foldin_call()
  a$n_iter <- sample(1:4, 1L)
  a$alpha_k <- stats::runif(nrow(a$phi), 0.01, 1)
  a$alpha <- NULL
  c(a, list(burnin = sample(0:(a$n_iter - 1L), 1L), thin = sample(1:3, 1L)))
}

# The entries' named lists of a flat call.
train_lists <- function(a) {
  list(corpus = list(words = a$words, offsets = a$offsets, times = a$times,
                     time_weights = a$weights),
       state = list(z = a$z, psi = a$psi, nkw_mean = a$nkw_mean),
       priors = list(alpha = a$alpha_k, beta = a$beta),
       settings = list(n_topics = a$K, vocab_size = a$V, n_iter = a$n_iter,
                       verbose = a$verbose, trace_every = a$trace_every,
                       sweep_offset = a$sweep_offset,
                       sweep_total = a$sweep_total))
}

foldin_lists <- function(a) {
  list(corpus = list(words = a$words, offsets = a$offsets, times = a$times,
                     time_weights = a$weights),
       topics = list(phi = a$phi, psi = a$psi),
       priors = list(alpha = a$alpha_k),
       settings = list(n_iter = a$n_iter, burnin = a$burnin, thin = a$thin))
}

# The elements an entry cannot do without, by list.
required_elements <- list(
  corpus = c("words", "offsets", "times", "time_weights"),
  priors = "alpha", topics = c("phi", "psi"))

# A list of an entry's call made malformed as a whole: an element dropped
# that it needs, one it does not know, one given twice, the names lost, or
# something else than a list. Every such call must be refused.
shape_corruptions <- list(
  drop = function(x, name) {
    need <- c(required_elements[[name]],
              if (name == "settings") intersect(c("n_topics", "n_iter"),
                                                names(x)))
    if (length(need) == 0L) return(NULL)
    x[setdiff(names(x), pick(need))]
  },
  unknown = function(x, name) c(x, list(extra = 1L)),
  twice = function(x, name) {
    if (length(x) == 0L) return(NULL)
    c(x, x[sample.int(length(x), 1L)])
  },
  unnamed = function(x, name) if (length(x) == 0L) NULL else unname(x),
  not_list = function(x, name) pick(list(1:3, "corpus", TRUE, 2.5))
)

# A shape corruption of one of the lists of `lists`, or NULL when the one
# drawn does not apply.
corrupt_shape <- function(lists) {
  name <- sample(names(lists), 1L)
  bad <- pick(shape_corruptions)(lists[[name]], name)
  if (is.null(bad)) return(NULL)
  lists[[name]] <- bad
  lists
}

fuzz_specials <- list(NA_integer_, NA_real_, NaN, Inf, -Inf, -1L, 0L, 1L,
                      -1e10, 1e10, .Machine$integer.max,
                      -.Machine$integer.max, 2^31, 0.5, 2.9, 1 + 1i, TRUE)

fuzz_wrong_types <- list(NULL, character(), "1", c("a", "b"), list(1L),
                         list(), quote(x), new.env(), function() 1,
                         factor(c("a", "b")), data.frame(a = 1:2),
                         as.raw(0:3), c(1 + 2i, 3i), c(TRUE, NA),
                         matrix(1:6, 2L), array(0, c(2L, 2L, 2L)))

poke <- function(x) {
  if (length(x) == 0L || !coercible(x)) return(x)
  x[sample.int(length(x), 1L)] <- pick(fuzz_specials)
  x
}

resize <- function(x) {
  n <- sample(0:(length(x) + 3L), 1L)
  if (n <= length(x)) return(x[seq_len(n)])
  c(x, sample(-3:12, n - length(x), replace = TRUE))
}

nudge <- function(x) {
  if (length(x) == 0L || !is.numeric(x)) return(x)
  i <- sample.int(length(x), 1L)
  x[i] <- x[i] + sample(c(-3L, -1L, 1L, 3L), 1L)
  x
}

vector_corruptions <- list(
  poke = poke, resize = resize, nudge = nudge,
  retype = function(x) pick(fuzz_wrong_types),
  fractional = function(x) if (is.numeric(x)) as.double(x) + 0.25 else x,
  reverse = rev,
  scramble = function(x) sample(-4:12, length(x), replace = TRUE)
)

# An offset stepping back below its predecessor empties one document and
# lets the next one start inside an earlier one.
offset_corruptions <- list(
  overlap = function(x) {
    if (length(x) < 3L) return(x)
    j <- sample(2:length(x), 1L)
    x[j] <- x[j - 1L] - sample(1:3, 1L)
    x
  },
  decreasing = function(x) sort(x, decreasing = TRUE),
  shifted = function(x) x + sample(c(-2L, 2L), 1L)
)

word_corruptions <- list(
  past_vocabulary = function(x) {
    if (length(x) == 0L) return(x)
    x[sample.int(length(x), 1L)] <- sample(c(8:12, .Machine$integer.max), 1L)
    x
  },
  negative = function(x) {
    if (length(x) == 0L) return(x)
    x[sample.int(length(x), 1L)] <- -sample(c(1:3, .Machine$integer.max), 1L)
    x
  }
)

scalar_choices <- list(
  K = list(0L, -1L, NA_integer_, NA_real_, 1L, 2.9, 6L, 1e10, TRUE, "2",
           c(2L, 3L), integer(), NULL, list(2L)),
  V = list(0L, -1L, NA_integer_, 1e10, 2.5, 3L, 9L, 100L, "3", c(1L, 2L),
           NULL),
  real = list(NA_real_, NaN, Inf, -Inf, -1, 0, 1e308, -1e-300, 5L, TRUE,
              1 + 0i, "a", c(1, 2), NULL),
  n_iter = list(-5L, NA_integer_, NA_real_, 0L, 1L, 2.9, TRUE,
                -.Machine$integer.max, "1", c(1L, 2L), NULL),
  count = list(-1L, NA_integer_, 0L, 1L, 3L, 2.9, 1e10,
               .Machine$integer.max, "1", c(1L, 2L), NULL),
  verbose = list(FALSE, 0, 0L, NA, TRUE, "yes", c(TRUE, FALSE), NULL)
)

matrix_corruptions <- list(
  poke = poke,
  transposed = function(m) if (is.matrix(m)) t(m) else m,
  drop_row = function(m) if (is.matrix(m)) m[-1L, , drop = FALSE] else m,
  drop_column = function(m) if (is.matrix(m)) m[, -1L, drop = FALSE] else m,
  add_column = function(m) if (is.matrix(m)) cbind(m, 1) else m,
  add_row = function(m) if (is.matrix(m)) rbind(m, 1) else m,
  no_rows = function(m) if (is.matrix(m)) m[0L, , drop = FALSE] else m,
  plain_vector = as.vector,
  integer_matrix = function(m) if (is.matrix(m)) `storage.mode<-`(m, "integer") else m,
  logical_matrix = function(m) if (is.matrix(m)) m > 0.5 else m,
  data_frame = function(m) as.data.frame(m),
  negative = function(m) -m,
  retype = function(m) pick(fuzz_wrong_types)
)

# A corruption that does not apply to a value (arithmetic on raw, say)
# leaves it as it was.
apply_corruption <- function(fn, x) {
  tryCatch(suppressWarnings(fn(x)), error = function(e) x)
}

corrupt <- function(a) {
  fields <- names(a)
  for (j in seq_len(sample(0:3, 1L, prob = c(1, 4, 3, 2)))) {
    f <- sample(fields, 1L)
    if (f %in% c("K", "V", "alpha", "beta", "n_iter", "verbose",
                 "trace_every", "sweep_offset", "sweep_total", "burnin",
                 "thin")) {
      kind <- switch(f, alpha = , beta = "real", trace_every = ,
                     sweep_offset = , sweep_total = , burnin = ,
                     thin = "count", f)
      a[f] <- list(pick(scalar_choices[[kind]]))
    } else if (f %in% c("z", "psi", "nkw_mean") && stats::runif(1) < 0.15) {
      a[f] <- list(NULL)
    } else if (f %in% c("z", "psi", "nkw_mean") && is.null(a[[f]])) {
      next
    } else if (!coercible(a[[f]]) || is.object(a[[f]])) {
      # Already of a wrong type: corrupt it once more by replacing it.
      a[f] <- list(pick(fuzz_wrong_types))
    } else if (f %in% c("phi", "psi", "nkw_mean")) {
      a[f] <- list(apply_corruption(pick(matrix_corruptions), a[[f]]))
    } else {
      menu <- c(vector_corruptions,
                if (f == "offsets") offset_corruptions,
                if (f == "words") word_corruptions)
      a[f] <- list(apply_corruption(pick(menu), a[[f]]))
    }
  }
  a
}

# ---- running one call -----------------------------------------------------

quietly <- function(expr) {
  out <- NULL
  utils::capture.output(
    out <- withCallingHandlers(
      tryCatch(expr, error = function(e) e),
      warning = function(w) invokeRestart("muffleWarning")
    )
  )
  out
}

refusal_ok <- function(e) {
  grepl(paste0("^(`[a-z_$]+`|Expecting a single value|",
               "Not compatible with requested type|Not a matrix)"),
        conditionMessage(e))
}

# Runs one call from a fixed seed; returns NULL or a description of what
# went wrong.
fuzz_routines <- list(
  gibbs = list(fn = quillmere:::`_quillmere_qm_gibbs_cpp`,
               call = fuzz_gibbs_call, problem = gibbs_problem,
               result_problem = gibbs_result_problem),
  foldin = list(fn = quillmere:::`_quillmere_qm_foldin_cpp`,
                call = fuzz_foldin_call, problem = foldin_problem,
                result_problem = foldin_result_problem),
  train = list(fn = quillmere:::`_quillmere_qm_train_chain_cpp`,
               call = fuzz_train_call, problem = train_problem,
               result_problem = train_result_problem, lists = train_lists),
  foldin_mean = list(fn = quillmere:::`_quillmere_qm_foldin_chain_cpp`,
                     call = fuzz_foldin_mean_call,
                     problem = foldin_mean_problem,
                     result_problem = foldin_mean_result_problem,
                     lists = foldin_lists)
)

# The arguments of a case: the flat call for the base routines, the named
# lists for the entries, one of them now and then malformed as a whole
# (`shaped`).
fuzz_arguments <- function(routine, a) {
  r <- fuzz_routines[[routine]]
  if (is.null(r$lists)) return(list(args = unname(a), shaped = FALSE))
  lists <- r$lists(a)
  bad <- if (stats::runif(1) < 0.15) corrupt_shape(lists)
  list(args = unname(if (is.null(bad)) lists else bad),
       shaped = !is.null(bad))
}

fuzz_one <- function(routine, a, seed, call) {
  r <- fuzz_routines[[routine]]
  problem <- if (call$shaped) "a malformed list" else r$problem(a)
  fn <- r$fn
  snapshot <- serialize(call$args, NULL)
  set.seed(seed)
  before <- .Random.seed
  res <- quietly(do.call(.Call, c(list(fn), call$args), quote = TRUE))
  after <- .Random.seed
  if (!identical(serialize(call$args, NULL), snapshot)) {
    return("arguments changed")
  }
  if (inherits(res, "error")) {
    if (is.null(problem)) {
      return(paste("refused a legal call:", conditionMessage(res)))
    }
    if (!refusal_ok(res)) {
      return(paste("unclear refusal:", conditionMessage(res)))
    }
    if (!identical(after, before)) return("refusal moved the generator")
    return(NULL)
  }
  if (!is.null(problem)) return(paste("accepted a call with", problem))
  wrong <- r$result_problem(res, a)
  if (!is.null(wrong)) return(wrong)
  T <- sum(owned_layout(a)$len)
  # A given state makes no initial draws.
  start <- if (routine == "train" && !is.null(a$z)) 0 else 1
  draws <- T * (start + max(as_int(a$n_iter), 0L, na.rm = TRUE))
  if (!identical(after, seed_after(seed, draws))) {
    return(paste("generator did not advance by", draws, "draws"))
  }
  NULL
}

test_that("malformed calls are refused or return well-formed tables", {
  n <- fuzz_calls()
  set.seed(20240607)
  cases <- lapply(seq_len(n), function(i) {
    routine <- names(fuzz_routines)[(i - 1L) %% length(fuzz_routines) + 1L]
    a <- corrupt(fuzz_routines[[routine]]$call())
    list(routine = routine, args = a, call = fuzz_arguments(routine, a))
  })
  failures <- character()
  outcomes <- c(accepted = 0L, refused = 0L)
  for (i in seq_len(n)) {
    case <- cases[[i]]
    wrong <- fuzz_one(case$routine, case$args, seed = i, case$call)
    if (!is.null(wrong)) {
      failures <- c(failures, sprintf("call %d (%s): %s\n%s", i, case$routine,
                                      wrong, paste(utils::capture.output(
                                        utils::str(case$args)), collapse = "\n")))
    }
    legal <- !case$call$shaped &&
      is.null(fuzz_routines[[case$routine]]$problem(case$args))
    outcomes[if (legal) "accepted" else "refused"] <-
      outcomes[if (legal) "accepted" else "refused"] + 1L
  }
  expect_identical(head(failures, 3L), character())
  # Both outcomes must be well represented for the run to mean anything.
  if (n >= 100L) expect_gt(min(outcomes), n / 10)
})
