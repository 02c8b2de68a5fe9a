# Reruns one claim of the register, bench/CLAIMS.md, from the package root:
#   Rscript bench/run.R DAT-05             run the row's command
#   Rscript bench/run.R --dry-run DAT-05   print it only
#   Rscript bench/run.R --list             every id with its claim
#   Rscript bench/run.R --check            the docs' citations and the
#                                          register's files resolve
# The command runs in bash from the package root with OUT (a work folder:
# $BENCH_OUT, or a new temporary folder) and LIB (a library holding this
# checkout: $BENCH_LIB, or this checkout installed into OUT/lib) exported,
# and R_LIBS=LIB so that every R process sees this checkout. `before_lib
# REV` installs the package at git revision REV into OUT/lib-REV and prints
# that library, for the claims that compare a build with the one before.
# Outputs are written where the register says, over the recorded ones:
# `git diff` then shows what moved.
args <- commandArgs(trailingOnly = TRUE)
dry <- "--dry-run" %in% args
args <- setdiff(args, "--dry-run")
if (!file.exists(file.path("bench", "CLAIMS.md"))) {
  stop("run bench/run.R from the package root", call. = FALSE)
}
lines <- readLines(file.path("bench", "CLAIMS.md"), encoding = "UTF-8")

# Rows of the register's tables: "| ID | claim | ... | `command` | ..."
# whose first cell is an id such as DAT-05.
cells <- lapply(grep("^\\| *[A-Z]{3}-[0-9]{2} *\\|", lines, value = TRUE),
                function(l) trimws(strsplit(sub("^\\|", "", l), "|",
                                            fixed = TRUE)[[1]]))
rows <- data.frame(id = vapply(cells, `[`, "", 1),
                   claim = vapply(cells, `[`, "", 2),
                   rerun = vapply(cells, function(x) {
                     # the command is the last cell in backticks
                     cmd <- grep("^`.*`$", x, value = TRUE)
                     if (length(cmd)) gsub("^`|`$", "", cmd[length(cmd)]) else NA_character_
                   }, ""))
if (anyDuplicated(rows$id)) {
  stop("bench/CLAIMS.md repeats ids: ",
       paste(unique(rows$id[duplicated(rows$id)]), collapse = ", "))
}

# --check: every id the docs cite is a row, and every file and section a row
# names exists.
if (length(args) && args[1] == "--check") {
  docs <- c(Sys.glob(file.path("R", "*.R")), "README.md", "NEWS.md",
            Sys.glob(file.path("vignettes", "*.Rmd")))
  text <- unlist(lapply(docs, readLines, warn = FALSE))
  cited <- unique(unlist(regmatches(text, gregexpr(
    "\\b[A-Z]{3}-[0-9]{2}\\b", text))))
  # Ids of the register's kinds anywhere, and any id right after "bench: ".
  after <- unlist(regmatches(text, gregexpr("bench: [A-Z]{3}-[0-9]{2}", text)))
  cited <- union(cited[substr(cited, 1, 3) %in% substr(rows$id, 1, 3)],
                 sub("^bench: ", "", after))
  problems <- sprintf("cited but not in the register: %s",
                      setdiff(cited, rows$id))
  for (cl in cells) {
    files <- trimws(unlist(strsplit(cl[3:4], ",")))
    files <- sub(" .*", "", files[!grepl("^-", files)])
    files <- ifelse(startsWith(files, "inst/"), files,
                    file.path("bench", files))
    for (f in files) {
      if (!length(Sys.glob(f))) problems <- c(problems,
                                              sprintf("%s: no file %s", cl[1], f))
    }
    link <- regmatches(cl[5], regexpr("\\(([^)#]+)#([^)]+)\\)", cl[5]))
    if (length(link)) {
      path <- sub("^\\(([^#]+)#.*", "\\1", link)
      anchor <- sub("^\\([^#]+#(.*)\\)$", "\\1", link)
      heads <- grep("^#", readLines(file.path("bench", path)), value = TRUE)
      heads <- gsub(" ", "-", gsub("[^[:alnum:] _-]", "",
                                   tolower(trimws(sub("^#+", "", heads)))))
      if (!anchor %in% heads) problems <- c(problems, sprintf(
        "%s: no section #%s in bench/%s", cl[1], anchor, path))
    }
  }
  if (length(problems)) {
    cat(problems, sep = "\n")
    quit(status = 1)
  }
  cat(length(rows$id), "rows;", length(cited), "cited in the docs; all found\n")
  quit(status = 0)
}
if (length(args) == 0 || args[1] == "--list") {
  w <- getOption("width", 80)
  cat(sprintf("%s  %s\n", rows$id, strtrim(rows$claim, w - 8)), sep = "")
  quit(status = if (length(args) == 0) 1 else 0)
}
id <- toupper(args[1])
row <- rows[rows$id == id, ]
if (nrow(row) == 0) stop("no row ", id, " in bench/CLAIMS.md", call. = FALSE)
if (is.na(row$rerun)) {
  stop(id, " has no command: it records code that is gone (its row in ",
       "bench/CLAIMS.md says what replaced it)", call. = FALSE)
}
cat(id, ": ", row$claim, "\n$ ", row$rerun, "\n", sep = "")
if (dry) quit(status = 0)

out <- Sys.getenv("BENCH_OUT", tempfile("bench-"))
dir.create(out, showWarnings = FALSE, recursive = TRUE)
lib <- Sys.getenv("BENCH_LIB", file.path(out, "lib"))
if (!dir.exists(file.path(lib, "quillmere"))) {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  cat("installing this checkout into", lib, "\n")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load",
                      paste0("--library=", shQuote(lib)), "."),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("R CMD INSTALL failed", call. = FALSE)
}
preamble <- c(
  "set -e",
  sprintf("export OUT=%s LIB=%s R_LIBS=%s", shQuote(out), shQuote(lib),
          shQuote(lib)),
  "before_lib() {",
  "  local d=\"$OUT/lib-$1\" s=\"$OUT/src-$1\"",
  "  if [ ! -d \"$d/quillmere\" ]; then",
  "    mkdir -p \"$d\" \"$s\" && git archive \"$1\" | tar -x -C \"$s\"",
  "    R CMD INSTALL --no-test-load --library=\"$d\" \"$s\" > \"$s.log\" 2>&1",
  "  fi",
  "  echo \"$d\"",
  "}")
script <- file.path(out, paste0(id, ".sh"))
writeLines(c(preamble, row$rerun), script)
status <- system2("bash", script)
cat(sprintf("%s finished with status %d; work folder %s\n", id, status, out))
quit(status = status)
