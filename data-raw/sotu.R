# Builds the bundled State of the Union corpus, data/sotu_dtm.rda,
# data/sotu_docs.rda and data/sotu_paragraphs.rda (the paragraphs' text),
# from the texts in the CRAN package sotu (public domain addresses as
# published by the American Presidency Project).
#
# Run from the package root:
#   Rscript data-raw/sotu.R
#
# Needs the packages sotu and Matrix. The result depends only on the sotu
# version (1.0.4 when the bundled files were made) and on nothing in the
# session: no locale-dependent sorting, no randomness. (The saved files'
# headers name the session's native encoding, so byte-identical files need
# the same locale, C.UTF-8 for the bundled ones.)

for (pkg in c("sotu", "Matrix")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop("data-raw/sotu.R needs the package '", pkg, "'", call. = FALSE)
  }
}
started <- proc.time()[["elapsed"]]

# A paragraph keeps at least this many tokens after cleaning; shorter ones are
# mostly salutations, headings and table rows.
min_tokens <- 10L
# A term must occur in at least this many paragraphs, which leaves a
# vocabulary of a few thousand terms and drops names and typos.
min_docs <- 20L
# Terms in more than this share of paragraphs ("government", "congress",
# "states", "united", "people", "year", ...) are the addresses' boilerplate;
# left in, they top the word lists of most topics.
max_doc_share <- 0.125
min_chars <- 3L

# The SMART system's English stop-word list (Salton's SMART information
# retrieval system), deduplicated and sorted.
stop_words <- c(
  "a", "a's", "able", "about", "above", "according", "accordingly",
  "across", "actually", "after", "afterwards", "again", "against", "ain't",
  "all", "allow", "allows", "almost", "alone", "along", "already", "also",
  "although", "always", "am", "among", "amongst", "an", "and", "another",
  "any", "anybody", "anyhow", "anyone", "anything", "anyway", "anyways",
  "anywhere", "apart", "appear", "appreciate", "appropriate", "are",
  "aren't", "around", "as", "aside", "ask", "asking", "associated", "at",
  "available", "away", "awfully", "b", "be", "became", "because", "become",
  "becomes", "becoming", "been", "before", "beforehand", "behind", "being",
  "believe", "below", "beside", "besides", "best", "better", "between",
  "beyond", "both", "brief", "but", "by", "c", "c'mon", "c's", "came",
  "can", "can't", "cannot", "cant", "cause", "causes", "certain",
  "certainly", "changes", "clearly", "co", "com", "come", "comes",
  "concerning", "consequently", "consider", "considering", "contain",
  "containing", "contains", "corresponding", "could", "couldn't", "course",
  "currently", "d", "definitely", "described", "despite", "did", "didn't",
  "different", "do", "does", "doesn't", "doing", "don't", "done", "down",
  "downwards", "during", "e", "each", "edu", "eg", "eight", "either",
  "else", "elsewhere", "enough", "entirely", "especially", "et", "etc",
  "even", "ever", "every", "everybody", "everyone", "everything",
  "everywhere", "ex", "exactly", "example", "except", "f", "far", "few",
  "fifth", "first", "five", "followed", "following", "follows", "for",
  "former", "formerly", "forth", "four", "from", "further", "furthermore",
  "g", "get", "gets", "getting", "given", "gives", "go", "goes", "going",
  "gone", "got", "gotten", "greetings", "h", "had", "hadn't", "happens",
  "hardly", "has", "hasn't", "have", "haven't", "having", "he", "he's",
  "hello", "help", "hence", "her", "here", "here's", "hereafter", "hereby",
  "herein", "hereupon", "hers", "herself", "hi", "him", "himself", "his",
  "hither", "hopefully", "how", "howbeit", "however", "i", "i'd", "i'll",
  "i'm", "i've", "ie", "if", "ignored", "immediate", "in", "inasmuch",
  "inc", "indeed", "indicate", "indicated", "indicates", "inner",
  "insofar", "instead", "into", "inward", "is", "isn't", "it", "it'd",
  "it'll", "it's", "its", "itself", "j", "just", "k", "keep", "keeps",
  "kept", "know", "known", "knows", "l", "last", "lately", "later",
  "latter", "latterly", "least", "less", "lest", "let", "let's", "like",
  "liked", "likely", "little", "look", "looking", "looks", "ltd", "m",
  "mainly", "many", "may", "maybe", "me", "mean", "meanwhile", "merely",
  "might", "more", "moreover", "most", "mostly", "much", "must", "my",
  "myself", "n", "name", "namely", "nd", "near", "nearly", "necessary",
  "need", "needs", "neither", "never", "nevertheless", "new", "next",
  "nine", "no", "nobody", "non", "none", "noone", "nor", "normally", "not",
  "nothing", "novel", "now", "nowhere", "o", "obviously", "of", "off",
  "often", "oh", "ok", "okay", "old", "on", "once", "one", "ones", "only",
  "onto", "or", "other", "others", "otherwise", "ought", "our", "ours",
  "ourselves", "out", "outside", "over", "overall", "own", "p",
  "particular", "particularly", "per", "perhaps", "placed", "please",
  "plus", "possible", "presumably", "probably", "provides", "q", "que",
  "quite", "qv", "r", "rather", "rd", "re", "really", "reasonably",
  "regarding", "regardless", "regards", "relatively", "respectively",
  "right", "s", "said", "same", "saw", "say", "saying", "says", "second",
  "secondly", "see", "seeing", "seem", "seemed", "seeming", "seems",
  "seen", "self", "selves", "sensible", "sent", "serious", "seriously",
  "seven", "several", "shall", "she", "should", "shouldn't", "since",
  "six", "so", "some", "somebody", "somehow", "someone", "something",
  "sometime", "sometimes", "somewhat", "somewhere", "soon", "sorry",
  "specified", "specify", "specifying", "still", "sub", "such", "sup",
  "sure", "t", "t's", "take", "taken", "tell", "tends", "th", "than",
  "thank", "thanks", "thanx", "that", "that's", "thats", "the", "their",
  "theirs", "them", "themselves", "then", "thence", "there", "there's",
  "thereafter", "thereby", "therefore", "therein", "theres", "thereupon",
  "these", "they", "they'd", "they'll", "they're", "they've", "think",
  "third", "this", "thorough", "thoroughly", "those", "though", "three",
  "through", "throughout", "thru", "thus", "to", "together", "too", "took",
  "toward", "towards", "tried", "tries", "truly", "try", "trying", "twice",
  "two", "u", "un", "under", "unfortunately", "unless", "unlikely",
  "until", "unto", "up", "upon", "us", "use", "used", "useful", "uses",
  "using", "usually", "uucp", "v", "value", "various", "very", "via",
  "viz", "vs", "w", "want", "wants", "was", "wasn't", "way", "we", "we'd",
  "we'll", "we're", "we've", "welcome", "well", "went", "were", "weren't",
  "what", "what's", "whatever", "when", "whence", "whenever", "where",
  "where's", "whereafter", "whereas", "whereby", "wherein", "whereupon",
  "wherever", "whether", "which", "while", "whither", "who", "who's",
  "whoever", "whole", "whom", "whose", "why", "will", "willing", "wish",
  "with", "within", "without", "won't", "wonder", "would", "wouldn't", "x",
  "y", "yes", "yet", "you", "you'd", "you'll", "you're", "you've", "your",
  "yours", "yourself", "yourselves", "z", "zero")

meta <- sotu::sotu_meta
text <- sotu::sotu_text
stopifnot(length(text) == nrow(meta), !anyNA(meta$year),
          all(diff(meta$year) >= 0))

# "Martin Van Buren" -> "vanburen", "Harry S Truman" -> "truman".
surname <- function(president) {
  name <- sub("^.* (Van [A-Za-z]+)$", "\\1", president)
  name <- sub("^.* ", "", name)
  gsub("[^a-z]", "", tolower(name))
}

# Washington (1790) and several later presidents gave two addresses in one
# year; the second gets "-2" so that every id is unique.
key <- paste(meta$year, surname(meta$president), sep = "-")
repeat_no <- stats::ave(seq_along(key), key, FUN = seq_along)
key <- ifelse(repeat_no > 1L, paste(key, repeat_no, sep = "-"), key)

paragraphs <- strsplit(text, "\n[[:space:]]*\n")
n_par <- lengths(paragraphs)
par_text <- unlist(paragraphs, use.names = FALSE)
par_address <- rep(seq_along(paragraphs), n_par)
par_position <- sequence(n_par)

# Letters only, lower case. Apostrophes are kept long enough to match the
# contractions in the stop list and to strip possessives, then any token that
# still holds one is dropped.
tokenise <- function(x) {
  x <- tolower(x)
  x <- chartr("\u00e1\u00e9\u00ed\u00f3\u00fa\u00f1", "aeioun", x)
  x <- gsub("[\u2018\u2019]", "'", x)
  regmatches(x, gregexpr("[a-z]+('[a-z]+)*", x, perl = TRUE))
}
tokens <- tokenise(par_text)
tok_doc <- rep(seq_along(tokens), lengths(tokens))
tok <- unlist(tokens, use.names = FALSE)
keep <- !tok %in% stop_words
tok <- sub("'s$", "", tok[keep])
tok_doc <- tok_doc[keep]
keep <- !grepl("'", tok, fixed = TRUE) & nchar(tok) >= min_chars &
  !tok %in% stop_words
tok <- tok[keep]
tok_doc <- tok_doc[keep]
n_raw_tokens <- length(tok)

# Terms as integer codes into the sorted vocabulary, so that paragraph
# counts and pairs are plain integer arithmetic.
vocab_all <- sort(unique(tok), method = "radix")
term <- match(tok, vocab_all)
rm(tok)

# Dropping short paragraphs lowers some terms' paragraph counts and dropping
# terms shortens some paragraphs, so the filters run to a fixed point.
dropped_frequent <- integer(0)
repeat {
  n_before <- length(term)
  first_in_doc <- !duplicated(tok_doc * length(vocab_all) + term)
  doc_freq <- tabulate(term[first_in_doc], nbins = length(vocab_all))
  n_docs <- length(unique(tok_doc))
  frequent <- doc_freq > max_doc_share * n_docs
  dropped_frequent <- union(dropped_frequent, which(frequent))
  keep <- doc_freq[term] >= min_docs & !frequent[term]
  term <- term[keep]
  tok_doc <- tok_doc[keep]
  doc_len <- tabulate(tok_doc, nbins = length(par_text))
  keep <- doc_len[tok_doc] >= min_tokens
  term <- term[keep]
  tok_doc <- tok_doc[keep]
  if (length(term) == n_before) break
}

kept_docs <- sort(unique(tok_doc))
kept_terms <- sort(unique(term))
vocab <- vocab_all[kept_terms]
doc_id <- sprintf("%s-p%03d", key[par_address[kept_docs]],
                  par_position[kept_docs])
stopifnot(!anyDuplicated(doc_id))

sotu_dtm <- Matrix::sparseMatrix(
  i = match(tok_doc, kept_docs),
  j = match(term, kept_terms),
  x = rep(1, length(term)),
  dims = c(length(kept_docs), length(vocab)),
  dimnames = list(doc_id, vocab)
)
stopifnot(methods::is(sotu_dtm, "dgCMatrix"),
          sum(sotu_dtm) == length(term),
          all(Matrix::rowSums(sotu_dtm) >= min_tokens))

address <- par_address[kept_docs]
sotu_docs <- data.frame(
  doc_id = doc_id,
  year = as.integer(meta$year[address]),
  president = as.character(meta$president[address]),
  party = as.character(meta$party[address]),
  type = as.character(meta$sotu_type[address]),
  address = as.integer(address),
  paragraph = as.integer(par_position[kept_docs]),
  stringsAsFactors = FALSE
)

# The text of each kept paragraph as the sotu package gives it, white
# space at its ends and line breaks within it each made one space, named
# by its id.
sotu_paragraphs <- gsub("[[:space:]]+", " ", trimws(par_text[kept_docs]))
names(sotu_paragraphs) <- doc_id
stopifnot(!anyNA(sotu_paragraphs), all(nzchar(sotu_paragraphs)))

dir.create("data", showWarnings = FALSE)
save(sotu_dtm, file = file.path("data", "sotu_dtm.rda"), compress = "xz")
save(sotu_docs, file = file.path("data", "sotu_docs.rda"), compress = "xz")
save(sotu_paragraphs, file = file.path("data", "sotu_paragraphs.rda"),
     compress = "xz", compression_level = 9)

cat(sprintf(paste0(
  "paragraphs: %d of %d kept\n",
  "terms: %d\n",
  "tokens: %d of %d after stop words\n",
  "non-zero entries: %d\n",
  "frequent terms dropped: %s\n",
  "seconds: %.1f\n"),
  nrow(sotu_dtm), length(par_text), ncol(sotu_dtm), length(term),
  n_raw_tokens, length(sotu_dtm@x),
  paste(vocab_all[sort(dropped_frequent)], collapse = " "),
  proc.time()[["elapsed"]] - started))
