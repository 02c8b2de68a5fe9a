# Sends this R process a SIGINT after `delay` seconds, from a background
# shell, as a user pressing Ctrl-C would.
interrupt_later <- function(delay = 1) {
  system(sprintf("(sleep %s; kill -INT %d) >/dev/null 2>&1 &", delay,
                 Sys.getpid()))
}

# Runs `expr` with an interrupt requested part-way; returns which handler
# saw the outcome and how long it took.
run_interrupted <- function(expr, delay = 1) {
  interrupt_later(delay)
  start <- proc.time()[["elapsed"]]
  outcome <- tryCatch({
    force(expr)
    "finished"
  }, interrupt = function(e) "interrupt", error = function(e) "error")
  list(outcome = outcome, seconds = proc.time()[["elapsed"]] - start)
}

skip_if_no_signals <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(Sys.which("kill") == "" && !file.exists("/bin/kill"),
          "no kill command")
}

# A corpus big enough that a sweep takes a noticeable fraction of a second.
long_corpus <- function(D = 2000, len = 50, V = 500) {
  native_corpus(D, V, len, seed = 1, fixed_length = TRUE)
}
