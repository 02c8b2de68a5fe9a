# Replaces the package's internal function `name` by `make(original)`, to
# plant a failure in one piece of work; returns the function that puts the
# original back, for on.exit() (the testthat installed here predates
# local_mocked_bindings()).
replace_function <- function(name, make) {
  ns <- asNamespace("quillmere")
  original <- get(name, envir = ns)
  unlockBinding(name, ns)
  assign(name, make(original), envir = ns)
  function() {
    assign(name, original, envir = ns)
    lockBinding(name, ns)
  }
}
