# Replaces the package's internal function `name` by `make(original)`, to
# plant a failure in one piece of work; returns the function that puts the
# original back, for on.exit() and for an earlier call as well (the second
# call does nothing; the testthat installed here predates
# local_mocked_bindings()).
replace_function <- function(name, make) {
  ns <- asNamespace("quillmere")
  original <- get(name, envir = ns)
  unlockBinding(name, ns)
  assign(name, make(original), envir = ns)
  done <- FALSE
  function() {
    if (done) return(invisible())
    assign(name, original, envir = ns)
    lockBinding(name, ns)
    done <<- TRUE
  }
}
