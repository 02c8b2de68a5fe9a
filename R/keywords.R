# Keyword seeds: the entries as given (checked before the corpus is read)
# and their patterns matched against the fitted vocabulary as quanteda
# matches a dictionary: glob wildcards, case folded where the vocabulary is
# lower-case, a multi-word value as the compound "a_b" of a dfm.

# Keywords as a named list of unique character vectors, one per seeded
# topic; a quanteda dictionary is flattened to its top-level keys.
check_keywords <- function(keywords, k) {
  if (is.null(keywords)) return(NULL)
  if (inherits(keywords, "dictionary2")) {
    keywords <- dictionary_entries(keywords)
  }
  if (!is.list(keywords) || length(keywords) == 0) {
    qm_abort(paste0("`keywords` must be a named list of character vectors ",
                    "or a quanteda dictionary, not ",
                    describe_class(keywords), "."))
  }
  nm <- names(keywords)
  if (is.null(nm) || anyNA(nm) || any(!nzchar(nm))) {
    qm_abort(paste0("`keywords` must name every entry: the names label the ",
                    "seeded topics."))
  }
  if (anyDuplicated(nm)) {
    qm_abort(sprintf("`keywords` has the entry name %s more than once.",
                     quote_terms(unique(nm[duplicated(nm)]))))
  }
  if (length(keywords) > k) {
    qm_abort(sprintf(paste0(
      "`keywords` has %d entries but `k` is %d: each entry seeds a topic of ",
      "its own."), length(keywords), as.integer(k)))
  }
  bad <- !vapply(keywords, function(x) is.character(x) && !anyNA(x),
                 logical(1))
  if (any(bad)) {
    qm_abort(sprintf(paste0("`keywords` entries must be character vectors ",
                            "without NA: %s."), quote_terms(nm[bad])))
  }
  keywords <- lapply(keywords, function(x) unique(x[nzchar(x)]))
  empty <- lengths(keywords) == 0
  if (any(empty)) {
    qm_abort(sprintf("`keywords` has empty entries: %s.",
                     quote_terms(nm[empty])))
  }
  check_one_owner(keywords, "a keyword")
  keywords
}

# A term (or pattern) may seed one topic only: the seeded topic is where
# its boost goes.
check_one_owner <- function(keywords, what, patterns = NULL) {
  nm <- names(keywords)
  all_words <- unlist(keywords, use.names = FALSE)
  twice <- unique(all_words[duplicated(all_words)])
  if (length(twice) == 0) return(invisible())
  owners <- vapply(twice, function(w) {
    paste(nm[vapply(keywords, function(x) w %in% x, logical(1))],
          collapse = " and ")
  }, character(1))
  via <- if (is.null(patterns)) "" else vapply(twice, function(w) {
    hit <- patterns[patterns$term == w, , drop = FALSE]
    sprintf(" (by %s)", paste0("\"", unique(hit$pattern), "\"",
                               collapse = ", "))
  }, character(1))
  qm_abort(sprintf(paste0("`keywords`: %s may seed one topic only; %s."),
                   what, paste(sprintf("\"%s\" is in %s%s", twice, owners,
                                       via), collapse = ", ")))
}

# A quanteda dictionary's top-level entries, nested levels flattened.
dictionary_entries <- function(dict) {
  need_package("quanteda", "`keywords` as a quanteda dictionary",
               "a named list of character vectors")
  out <- lapply(names(dict), function(key) {
    unique(unlist(quanteda::as.list(dict[key], flatten = TRUE),
                  use.names = FALSE))
  })
  stats::setNames(out, names(dict))
}

# The terms of `vocab` a pattern stands for: `*` any run of characters and
# `?` one character (every other character literal), the whole term
# matched; white space inside a value stands for the "_" of a compound
# feature. Where the vocabulary has no upper-case letter, the pattern is
# folded to lower case, as the dictionary would be.
pattern_terms <- function(pattern, vocab, fold) {
  p <- gsub("\\s+", "_", trimws(pattern))
  if (fold) p <- tolower(p)
  if (!grepl("[*?]", p)) return(vocab[vocab == p])
  rx <- gsub("([][{}()+.^$|\\\\])", "\\\\\\1", p)
  rx <- gsub("?", ".", gsub("*", ".*", rx, fixed = TRUE), fixed = TRUE)
  vocab[grepl(paste0("^", rx, "$"), vocab, perl = TRUE)]
}

# The entries' patterns matched against the vocabulary: each entry becomes
# the terms it matched (patterns in their order, a wildcard's terms in
# vocabulary order), with the table of what each
# pattern matched as its attribute "matches" (entry, pattern, term). A
# pattern matching no term is named in a warning; an entry matching none,
# or a term matched by two entries, is refused.
match_keywords <- function(keywords, vocab) {
  fold <- !any(grepl("[[:upper:]]", vocab))
  rows <- lapply(names(keywords), function(entry) {
    pats <- keywords[[entry]]
    hits <- lapply(pats, pattern_terms, vocab = vocab, fold = fold)
    data.frame(entry = rep(entry, sum(lengths(hits))),
               pattern = rep(pats, lengths(hits)),
               term = unlist(hits, use.names = FALSE),
               stringsAsFactors = FALSE)
  })
  matches <- do.call(rbind, rows)
  unmatched <- unlist(keywords, use.names = FALSE)
  unmatched <- unmatched[!unmatched %in% matches$pattern]
  if (length(unmatched) > 0) {
    warning(warningCondition(sprintf(
      "%d keywords are not in the vocabulary and seed nothing: %s.",
      length(unmatched), quote_terms(unmatched)),
      class = "quillmere_missing_keywords", call = entry_call()))
  }
  out <- lapply(names(keywords), function(entry) {
    unique(matches$term[matches$entry == entry])
  })
  names(out) <- names(keywords)
  gone <- lengths(out) == 0
  if (any(gone)) {
    qm_abort(sprintf(
      "`keywords` entries with no keyword in the vocabulary: %s.",
      quote_terms(names(out)[gone])))
  }
  check_one_owner(out, "a term", matches)
  report_keyword_matches(matches)
  attr(out, "matches") <- matches
  out
}

# A message for the patterns that stood for other terms than themselves
# (wildcards, case, compounds), so the user sees what was seeded.
report_keyword_matches <- function(matches) {
  moved <- matches$pattern != matches$term
  if (!any(moved)) return(invisible())
  shown <- matches[matches$pattern %in% matches$pattern[moved], , drop = FALSE]
  by_pattern <- split(shown$term, factor(paste(shown$entry, shown$pattern,
                                               sep = "\r"),
                                         unique(paste(shown$entry,
                                                      shown$pattern,
                                                      sep = "\r"))))
  lines <- vapply(names(by_pattern), function(key) {
    part <- strsplit(key, "\r", fixed = TRUE)[[1]]
    sprintf("  %s: \"%s\" -> %s", part[1], part[2],
            quote_terms(by_pattern[[key]], max = 8))
  }, character(1))
  title <- paste0("Keywords matched in the vocabulary (fit$keywords has ",
                  "every entry's terms):")
  message(paste(c(title, lines), collapse = "\n"))
}

# Which of a model's top terms are seed words of their topic: a logical
# matrix shaped as `top` (topics in columns, in topic order).
seed_word_marks <- function(x, top) {
  out <- matrix(FALSE, nrow(top), ncol(top), dimnames = dimnames(top))
  kw <- x$keywords
  for (i in seq_along(kw)) {
    if (i <= ncol(top)) out[, i] <- top[, i] %in% kw[[i]]
  }
  out
}

# Seed words kept to their topics (`keyword_restrict`): the prior of a seed
# word in every other topic is this share of the base beta, so its tokens
# cannot settle there, while its own topic has the keyword boost, and its
# tokens start there. Measured (bench/keywords/levers.md): the boost alone,
# under the learned alpha, let a seeded topic shrink and its words go to
# other topics (0.41 and 0.79 of their tokens in their topic on two
# corpora); kept to their topics, 0.998 and 1.000 (seededlda 0.92 and 0.79).
keyword_exclusion <- 2e-5
# The base beta of a seeded fit whose `beta` is "learn": a learned beta and
# a prior of next to nothing for seed words in the other topics cannot be
# had in one prior. 0.05 and 0.1 fitted held-out text alike and 0.05 held
# the seeds better on one corpus of two; 0.01 fitted 1-5 % worse.
keyword_beta <- 0.05

# The request with the seed words kept to their topics: a fixed beta (the
# given one, or keyword_beta for "learn") under which resolve_priors()
# builds the full prior matrix.
restrict_keywords <- function(request, restrict) {
  check_flag(restrict, "keyword_restrict")
  if (is.null(request$keywords) || !restrict || is.matrix(request$beta)) {
    return(request)
  }
  if (request$learn_beta) {
    request$learn_beta <- FALSE
    request$beta <- keyword_beta
  }
  request$keyword_restrict <- TRUE
  request
}

# The topics x terms prior of a restricted seeded fit: `beta` everywhere, a
# seed word's own topic beta + its boost, the other topics beta *
# keyword_exclusion. `boost` and `beta_index` are the seed columns' as
# resolve_priors() made them.
restricted_prior <- function(beta, boost, beta_index) {
  k <- nrow(boost)
  seed <- which(beta_index > 0)
  out <- matrix(beta, k, length(beta_index))
  cols <- boost[, beta_index[seed], drop = FALSE]
  out[, seed] <- ifelse(cols > 0, beta + cols, beta * keyword_exclusion)
  list(boost = out, beta_index = seq_along(beta_index), beta = 0)
}
