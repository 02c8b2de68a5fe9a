# Runs the examples of every help page (those in \donttest too) against this
# checkout and fails on any warning or error: an example that warns, for
# instance that its chain has not levelled off, teaches users to ignore the
# warning. Prints one line per page with its time. Run from the package
# root: Rscript tools/check-examples.R
source(file.path("tools", "deps.R"))
if (!nzchar(Sys.getenv("QUILLMERE_USE_INSTALLED"))) install_checkout(".")
library(quillmere)
options(quillmere.progress = FALSE)
db <- tools::Rd_db("quillmere")
bad <- character()
for (page in names(db)) {
  code <- tempfile(fileext = ".R")
  tools::Rd2ex(db[[page]], code, commentDonttest = FALSE)
  if (!file.exists(code)) next
  seen <- character()
  grDevices::pdf(NULL)
  took <- system.time(tryCatch(
    withCallingHandlers(
      suppressMessages(source(code, local = new.env(), echo = FALSE)),
      warning = function(w) {
        seen <<- c(seen, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
    error = function(e) seen <<- c(seen, paste("error:", conditionMessage(e)))
  ))[["elapsed"]]
  grDevices::dev.off()
  cat(sprintf("%-28s %5.1f s%s\n", page, took,
              if (length(seen)) paste0("  ", seen[1]) else ""))
  if (length(seen)) bad <- c(bad, page)
}
if (length(bad)) {
  cat(sprintf("%d pages warn or fail: %s\n", length(bad),
              paste(bad, collapse = ", ")))
  quit(status = 1)
}
cat("every example runs without a warning\n")
