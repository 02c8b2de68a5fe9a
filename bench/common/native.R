# The native training routine in the positional form the bench scripts were
# first written in, for whichever build of the package is loaded. A build
# with the training entry (qm_train_chain_cpp) is called through it; a build
# before the entry through the routine the script timed there:
# qm_train_cpp (one alpha, one beta), qm_train_sparse_cpp (the same on the
# sparse sampler) or qm_train_priors_cpp (alpha per topic, boosts, learned
# priors; `general = TRUE` asks for it with symmetric priors too). So one
# script times a build before the entry against one with it, and the
# results of a given chain are those of the routine each build has.
# Source after the package is loaded: the routine is looked up per call.

bench_routines <- function() {
  names(getDLLRegisteredRoutines("quillmere")$.Call)
}

bench_has_entry <- function() {
  "_quillmere_qm_train_chain_cpp" %in% bench_routines()
}

bench_train <- function(words, offsets, times, weights, k, v, alpha, beta,
                        n_iter, z = NULL, psi = NULL, trace_every = 0L,
                        sweep_offset = 0L,
                        sweep_total = sweep_offset + n_iter,
                        nkw_mean = NULL, sampler = "dense", boost = NULL,
                        beta_index = NULL, learn = NULL, word_topics = NULL,
                        general = FALSE, verbose = FALSE) {
  k <- as.integer(k)
  v <- as.integer(v)
  if (bench_has_entry()) {
    return(.Call(
      "_quillmere_qm_train_chain_cpp",
      list(words = words, offsets = offsets, times = times,
           time_weights = weights),
      list(z = z, psi = psi, nkw_mean = nkw_mean),
      list(alpha = if (length(alpha) == 1) rep(alpha, k) else alpha,
           beta = beta, boost = boost, beta_index = beta_index,
           learn = learn, word_topics = word_topics),
      list(n_topics = k, vocab_size = v, n_iter = as.integer(n_iter),
           verbose = verbose, trace_every = as.integer(trace_every),
           sweep_offset = as.integer(sweep_offset),
           sweep_total = as.integer(sweep_total), sampler = sampler),
      PACKAGE = "quillmere"))
  }
  general <- general || length(alpha) > 1 ||
    !all(vapply(list(boost, beta_index, learn, word_topics), is.null, NA))
  if (general) {
    name <- "_quillmere_qm_train_priors_cpp"
    args <- list(words, offsets, times, weights, k, v,
                 if (length(alpha) == 1) rep(alpha, k) else alpha, beta,
                 if (is.null(boost)) matrix(0, k, 0) else boost,
                 if (is.null(beta_index)) integer(v) else beta_index,
                 if (is.null(learn)) c(0L, 0L, 0L, 1L) else learn,
                 if (is.null(word_topics)) integer(v) else word_topics,
                 as.integer(n_iter), verbose, z, psi,
                 as.integer(trace_every), as.integer(sweep_offset),
                 as.integer(sweep_total), nkw_mean, sampler == "sparse")
  } else {
    name <- if (sampler == "sparse") "_quillmere_qm_train_sparse_cpp" else
      "_quillmere_qm_train_cpp"
    args <- list(words, offsets, times, weights, k, v, alpha, beta,
                 as.integer(n_iter), verbose, z, psi,
                 as.integer(trace_every), as.integer(sweep_offset),
                 as.integer(sweep_total), nkw_mean)
  }
  if (!name %in% bench_routines()) {
    stop("the loaded build of quillmere has neither the training entry nor ",
         sub("^_quillmere_", "", name), call. = FALSE)
  }
  # Older builds take fewer trailing arguments (no running mean, no sparse
  # flag); they may be left off only where they ask for nothing.
  n <- getDLLRegisteredRoutines("quillmere")$.Call[[name]]$numParameters
  dropped <- args[-seq_len(n)]
  if (length(dropped) &&
      !all(vapply(dropped, function(a) is.null(a) || identical(a, FALSE), NA))) {
    stop(sub("^_quillmere_", "", name), " of the loaded build takes ", n,
         " arguments: it cannot run this call", call. = FALSE)
  }
  do.call(.Call, c(list(name), args[seq_len(n)], PACKAGE = "quillmere"))
}

# The fold-in routine with kept sweeps (burnin, thin) in its positional
# form: the fold-in entry (qm_foldin_chain_cpp) where the build has it, else
# qm_foldin_mean_cpp for one alpha or qm_foldin_priors_cpp for one per topic
# (`general = TRUE` asks for it with one alpha too).
bench_foldin <- function(words, offsets, times, weights, phi, psi, alpha,
                         n_iter, burnin = max(n_iter - 1L, 0L), thin = 1L,
                         general = FALSE) {
  if ("_quillmere_qm_foldin_chain_cpp" %in% bench_routines()) {
    return(.Call(
      "_quillmere_qm_foldin_chain_cpp",
      list(words = words, offsets = offsets, times = times,
           time_weights = weights),
      list(phi = phi, psi = psi),
      list(alpha = if (length(alpha) == 1) rep(alpha, nrow(phi)) else alpha),
      list(n_iter = as.integer(n_iter), burnin = as.integer(burnin),
           thin = as.integer(thin)),
      PACKAGE = "quillmere"))
  }
  general <- general || length(alpha) > 1
  name <- if (general) "_quillmere_qm_foldin_priors_cpp" else
    "_quillmere_qm_foldin_mean_cpp"
  if (!name %in% bench_routines()) {
    stop("the loaded build of quillmere has neither the fold-in entry nor ",
         sub("^_quillmere_", "", name), call. = FALSE)
  }
  if (general && length(alpha) == 1) alpha <- rep(alpha, nrow(phi))
  .Call(name, words, offsets, times, weights, phi, psi, alpha,
        as.integer(n_iter), as.integer(burnin), as.integer(thin),
        PACKAGE = "quillmere")
}
