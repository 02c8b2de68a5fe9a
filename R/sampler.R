# The two training samplers and the choice between them. Both sample the
# same model from the same start; "dense" forms every topic's weight for
# every token (exact to the bit on both sweep paths), "sparse" draws the
# same conditional through buckets whose cost follows the topics a token's
# document and word hold (bench/CLAIMS.md, TRN-03), so it pays at large k.

samplers <- c("auto", "dense", "sparse")

# "auto" takes the sparse sampler from this many topics on: from k = 200
# its sweeps were faster on both corpora measured, at k = 100 about as fast
# (bench/CLAIMS.md, TRN-03). Its chain still runs dense sweeps while those pay.
sparse_from_k <- 200L

check_sampler <- function(sampler) {
  check_choice(sampler, samplers, "sampler")
}

# The sampler a fit with k topics runs on. Both take an alpha per topic and
# a symmetric beta, given or learned; `boosts` (keywords, or beta as a
# matrix: a prior that differs by word) run on the dense sampler alone.
resolve_sampler <- function(sampler, k, boosts = FALSE) {
  if (boosts) {
    if (sampler == "sparse") {
      qm_abort(paste0("`sampler` = \"sparse\" takes one `beta` for every ",
                      "term: leave out `keywords` and give `beta` as a ",
                      "number or \"learn\", or use the dense sampler for ",
                      "keywords and a `beta` matrix."))
    }
    return("dense")
  }
  if (sampler != "auto") return(sampler)
  if (k >= sparse_from_k) "sparse" else "dense"
}

# Bytes the sampler adds to a fit's memory: for the sparse one, the pool of
# every word's topic counts (8 bytes for each of min(k, f_w) places, f_w the
# word's tokens, rounded up to groups of four, and the largest word's places
# once more), each word's place in it, limit and token count (32 bytes a
# word) and six vectors of k (4 and 8 bytes a topic). An upper bound: the
# pool's places past the lists' packed part are reserved, never written.
# `freq`: each term's tokens.
sampler_memory_bytes <- function(sampler, k, freq) {
  if (sampler != "sparse") return(0)
  n_terms <- length(freq)
  places <- 4 * ceiling(pmin(as.double(freq), k) / 4)
  8 * (sum(places) + max(c(places, 0))) + 32 * as.double(n_terms) +
    48 * as.double(k)
}

# The sampler of a chain's data or of a model; one that records none (made
# before the choice existed) is dense.
chain_sampler <- function(x) {
  if (is.null(x$sampler)) "dense" else x$sampler
}

# Whether the priors asked for (prior_request()) differ by word.
prior_boosts <- function(request) {
  !is.null(request$keywords) || is.matrix(request$beta)
}
