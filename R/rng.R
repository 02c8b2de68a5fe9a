# R's random number generator, saved and put back. Every draw of the
# package comes from it, so a function that must not move the caller's
# stream (qm_search()), or a run that must go on with the stream of the run
# it resumes (checkpoints), saves and restores it here.

# The generator's kinds and state; `seed` is NULL before the first draw of
# the session.
rng_state <- function() {
  list(kind = RNGkind(),
       seed = get0(".Random.seed", envir = globalenv(), inherits = FALSE))
}

# Puts a saved generator back. RNGkind() is only called when the kinds
# differ: it reseeds (and warns for old sample kinds), and the state
# assigned next would overwrite the new seed anyway.
restore_rng <- function(state) {
  if (!identical(RNGkind(), state$kind)) {
    RNGkind(state$kind[1], state$kind[2], state$kind[3])
  }
  if (!is.null(state$seed)) {
    assign(".Random.seed", state$seed, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

# Runs `code` under a seed of its own and puts the caller's generator (kind
# and state) back afterwards.
with_seed <- function(seed, code) {
  state <- rng_state()
  on.exit(restore_rng(state))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  code
}
