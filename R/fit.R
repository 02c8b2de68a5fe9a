#' Fit a topic model of time-stamped documents
#'
#' Fits a topics-over-time model by collapsed Gibbs sampling. Every topic has
#' a distribution over the vocabulary and a Beta distribution over the
#' documents' time stamps, so the fitted model tells both what the corpus
#' talks about and when each topic rose and fell.
#'
#' @param x The corpus: a document-term matrix of counts, documents in rows
#'   and terms (named) in columns. Accepted are sparse matrices of the
#'   \pkg{Matrix} package (a \pkg{quanteda} `dfm` is one), dense numeric
#'   matrices, \pkg{tm} `DocumentTermMatrix` and `TermDocumentMatrix`
#'   objects and other \pkg{slam} `simple_triplet_matrix` objects, a list
#'   of character vectors holding each document's tokens, or \pkg{stm}'s
#'   format (a list with `documents` and `vocab`, as `stm::prepDocuments()`
#'   or `quanteda::convert(x, to = "stm")` give it). Every format gives
#'   the same model for the same seed: the counts are brought to one form
#'   (terms sorted, terms that never occur dropped) and each document's
#'   tokens are laid out in vocabulary order. The empty string is not a
#'   term: the padding that \pkg{quanteda} leaves where tokens were removed
#'   (`tokens_remove(padding = TRUE)`, counted by `dfm()` as a feature `""`)
#'   is dropped with a message giving its number of tokens.
#' @param time One time stamp per document: numeric (for example years),
#'   `Date` or `POSIXct`; or the name of the document variable that holds
#'   them (a \pkg{quanteda} `dfm`'s docvars, the `meta` of stm-format
#'   input). A named vector is matched to the documents by name (every
#'   document needs a stamp of its name; stamps of documents not in `x`,
#'   such as the empty ones a conversion dropped, are dropped with a
#'   message); an unnamed one is taken in document order. It is rescaled
#'   linearly into the open interval
#'   (0, 1), the earliest stamp to 0.02 and the latest to 0.98, and every
#'   result is reported back in these units.
#' @param k Number of topics, a whole number of at least 1.
#' @param alpha Dirichlet prior on each document's topic proportions. The
#'   default `"learn"` learns an asymmetric prior, one `alpha_k` per topic,
#'   from the corpus while sampling, starting from `1 / k` each (see
#'   *Learned priors*): no single value suits both paragraphs, which are
#'   mostly about one or two topics, and long documents that mix many (see
#'   *Measurements*). A number is a symmetric prior, as in most LDA
#'   software: `1 / k` (a total prior mass of one token per document) suits
#'   short documents; the popular `50 / k` of Griffiths and Steyvers was
#'   chosen for abstracts of a hundred or more words and would swamp
#'   documents of a few dozen tokens. A vector of `k` values is a fixed
#'   asymmetric prior, topic by topic.
#' @param beta Dirichlet prior on each topic's word distribution. The
#'   default `"learn"` learns a symmetric value from the corpus while
#'   sampling, starting from 0.01 (see *Learned priors*). A number is a
#'   fixed symmetric prior: `0.01` is the usual choice for vocabularies of
#'   thousands of terms, small enough that topics stay sparse and distinct,
#'   large enough that unseen words keep a non-zero probability. A `k` x
#'   terms matrix (terms as column names, every term of the corpus among
#'   them) gives every topic and word a prior of its own.
#' @param n_iter Number of Gibbs sweeps, or `"auto"` (the default): sweep
#'   until the log-likelihood trace levels off and the learned priors have
#'   settled, under the rule given in [qm_trace], checked every 50 sweeps,
#'   for at most 5,000 sweeps (a run that reaches the maximum warns).
#'   `"auto"` is exact and reproducible: the checks read only the trace, so
#'   [set.seed()] gives the same sweeps, and the model is identical to a fit
#'   with `n_iter` set to the sweeps it ran (`fit$n_iter`). No fixed number
#'   of sweeps suits every corpus (see *Measurements*). A fixed `n_iter` is
#'   judged by the same rule at the end of the run, with a warning of class
#'   `"quillmere_not_converged"` when the trace is still rising or the
#'   priors still moving; go on with [qm_continue()].
#' @param time_weight How much each document's time stamp counts, in
#'   tokens. The Beta density enters every token's topic weight raised to
#'   the power `min(1, time_weight / n_d)` (n_d = the document's length), so
#'   a document's time stamp carries the same evidence whatever its length,
#'   and never more than once per token. Small values (1: the time stamp
#'   counts like one more token) let the words decide alone and the
#'   densities become broad after-the-fact summaries; large ones, up to the
#'   document length (every token carries the time stamp, as in the
#'   published topics-over-time model), tie documents to their dates and cut
#'   the corpus into slices of time rather than themes. `0` ignores time
#'   while sampling (plain LDA); the topics' Beta densities are still
#'   estimated. The default 4 was chosen by measurement with the learned
#'   priors (see *Measurements*). With fixed priors 10 measured best
#'   (bench: DAT-01): pass
#'   `alpha = 1 / k, beta = 0.01, time_weight = 10` for the fits of earlier
#'   versions.
#' @param verbose Print the sampler's line "iteration N / M" every 50
#'   sweeps (for `n_iter = "auto"` out of the maximum, and the sweep at
#'   which the trace levelled off). Apart from it, a fit of more than a few
#'   seconds shows its progress, the dating calibration included: a bar in
#'   a terminal, else a line every 30 seconds;
#'   `options(quillmere.progress = FALSE)` turns that off.
#' @param trace_every Record the joint log-likelihood of the chain's state
#'   every this many sweeps (and at the random start) in `fit$trace`; 0
#'   records none (and convergence cannot be judged). The formula is given
#'   in [qm_trace]; at the default of 10 recording costs under 1 % of the
#'   sweeps' time (bench: CNV-03).
#' @param checkpoint `NULL`, or the path of a file to which the chain's
#'   state is written every `checkpoint_every` sweeps and at the end: the
#'   topic assignments, Beta shapes, trace and settings, the corpus as the
#'   sampler sees it (tokens, vocabulary, document names, time stamps) and
#'   R's random number generator state. Each checkpoint is written to a
#'   temporary file in the same directory and then renamed over the
#'   previous one, so a run killed at any moment leaves the last complete
#'   checkpoint. [qm_continue()] resumes it, without the corpus, and ends
#'   with the model the uninterrupted run would have given. The file
#'   carries a checksum of its content, so a file damaged on disk is
#'   refused rather than resumed. A path that holds any other file -
#'   another chain's checkpoint, finished or not, or no checkpoint - is
#'   left alone and the fit refused before its first sweep.
#' @param checkpoint_every Sweeps between checkpoints. A checkpoint holds
#'   about 8 bytes per token and is written uncompressed.
#' @param group Optional: one value per document; documents with the same
#'   value are parts of one text (paragraphs of one speech) and share its
#'   time stamp (groups whose documents carry different stamps are
#'   refused). The dating calibration made at the end of the fit holds
#'   such a text out whole (see [qm_calibrate_dating()]). Give it when the
#'   documents are parts of longer texts and you will date whole texts.
#'   Without it the calibration joins the documents of a time stamp into
#'   texts where they look like parts of one (see [qm_calibrate_dating()]),
#'   which dates whole texts less well (see *Measurements*).
#' @param keywords `NULL`, or seed words for some topics: a named list of
#'   character vectors or a \pkg{quanteda} `dictionary` (nested keys are
#'   flattened into their top-level entry). Entry `i` seeds topic `i`, which
#'   takes the entry's name as its label (`fit$labels`, `NA` for the free
#'   topics): each of its keywords gets a larger prior in that topic (see
#'   `keyword_strength`), and the chain starts with every token of the
#'   keyword in it. Keywords are matched against the vocabulary as
#'   \pkg{quanteda} matches a dictionary (glob patterns): `*` stands for
#'   any run of characters and `?` for one (`"nav*"` seeds "navy", "naval"
#'   and "navies"), a value of several words stands for the compound
#'   feature `"a_b"`, and where the vocabulary has no upper-case letter
#'   (as after `dfm()`'s default lower-casing) the patterns are
#'   lower-cased too, so `"Navy"` seeds "navy"; a vocabulary with
#'   upper-case letters is matched case by case. A message lists what each
#'   wildcard, folded or compound pattern matched; `fit$keywords` holds
#'   each entry's terms, with the table of pattern and term (`entry`,
#'   `pattern`, `term`) as its attribute `"matches"`. Patterns that match
#'   no term are named in a warning of class
#'   `"quillmere_missing_keywords"`. Refused before sampling: unnamed or
#'   empty entries, an entry none of whose patterns matches, a term matched
#'   by two entries, more entries than `k`. [terms()][terms.qm_model] and
#'   [qm_explore()] mark the seed words of each seeded topic.
#' @param keyword_strength How strongly a keyword is drawn to its seeded
#'   topic: its prior there is `beta + keyword_strength * n_w`, `n_w` being
#'   the keyword's number of tokens in the corpus, as if that many times its
#'   tokens had already been seen in the topic. With seed words kept to
#'   their topics (`keyword_restrict`) 0.5 fitted held-out text better than
#'   2 (bench: KEY-02); without, larger values made a seeded topic little
#'   more than its seed words, which documents then stopped taking.
#' @param keyword_restrict Whether seed words are kept to their seeded
#'   topic: their prior in every other topic is `beta * 2e-5`, so their
#'   tokens cannot settle there (the default, `TRUE`), as against only
#'   favouring their topic with the boost (`FALSE`). Keeping them needs a
#'   prior that differs by topic and term, so `beta` is then fixed: the
#'   given number, or 0.05 for `beta = "learn"` (`alpha` is still learned;
#'   print() says "seed words kept to them"). Measured on two corpora the
#'   package does not ship with dictionaries written for them
#'   (bench: KEY-02, a row of the benchmark register bench/CLAIMS.md:
#'   inaugural addresses at k = 20 with six themes, US bills at k = 10 with
#'   keyATM's four), every theme's seed words held at least 0.98 of their
#'   tokens in their topic (0.998 and 1.000 on average), against 0.41 and
#'   0.79 with the boost alone and 0.92 and 0.79 with seededlda's
#'   `textmodel_seededlda()`; held-out perplexity was 0.9 % and 5.4 % above
#'   the unseeded fit (seededlda: 6.4 % and 4.5 %), in about the unseeded
#'   fit's time (13 and 17 seconds; seededlda 10 and 10, keyATM 15 and 11).
#'   On the bundled State of the Union paragraphs at k = 20 with six themes
#'   (money, the military, Native Americans, slavery, welfare, farming;
#'   every tenth address held out; bench: KEY-03) every theme held at least
#'   0.985 (0.999 on average), seededlda 0.96 on average with slavery at
#'   0.68, the unseeded fit 0.55; held-out perplexity was 0.2 % above the
#'   unseeded fit (seededlda 11 %).
#' @param learn When learned priors (`alpha` or `beta` `"learn"`) are
#'   updated: a list with `burnin` (sweeps before the first update, default
#'   50) and `every` (sweeps between updates, default 10); with `prevalence`
#'   also `covariates_every` (sweeps between refits of the covariates'
#'   coefficients, default 50).
#' @param chains Number of independent chains of the model. With more than
#'   one, the chains run through the \pkg{future} framework (so
#'   [future::plan()] decides where, as for [qm_search()]) and the result
#'   is the set's model (the chain, or the consensus of the chains, that
#'   fits units it was made to forget best) with every chain beside it, of
#'   class `qm_chains`; see [qm_chains].
#' @param sampler The training sampler: `"dense"` forms every topic's weight
#'   for every token (its cost grows with `k`); `"sparse"` draws from the
#'   same conditional distribution by splitting each token's weights into
#'   a smoothing, a document and a word part (Yao, Mimno and McCallum,
#'   2009), so that a token costs about as much as the topics its document
#'   and its word hold, not `k` (while they hold most of the topics, as in
#'   the first sweeps from the random start, it runs dense sweeps). Both
#'   sample the same model from the same random start and are reproducible
#'   under [set.seed()], but they draw differently, so their chains differ.
#'   `"auto"` (the default) takes the sparse sampler from `k = 200` on,
#'   where it is the faster (bench: TRN-03), and the dense one below. Both
#'   take the learned priors of the default, an `alpha` per
#'   topic and a numeric `beta`, and learn them at the same sweeps;
#'   `keywords` and a `beta` matrix (priors that differ by term) run on the
#'   dense sampler alone (`"auto"` takes it, `"sparse"` is refused). The
#'   model records the sampler in `fit$sampler`, and [qm_continue()] and
#'   checkpoints go on with it.
#' @param threads Number of threads the sweeps run on (a whole number; more
#'   than the machine's cores are cut down to them, with a message). With 1,
#'   the default, the chain is the sequential one. With more (n), the
#'   documents are cut into n blocks and the terms into n blocks, each of
#'   about equal tokens, and a sweep runs in n steps: at each step every
#'   thread resamples the tokens of its own document block whose terms lie in
#'   another term block, the blocks rotating so that no two threads share a
#'   document or a term, and the topic totals are added together after every
#'   step. The chain differs from the sequential one in the order the tokens
#'   are visited and, within a step, in the topic totals a token sees (those
#'   of the step's start plus its own thread's moves). Where the word counts
#'   are small beside the document counts (short documents, or a small `k`),
#'   each thread instead resamples its documents for the whole sweep against
#'   its own copy of the word counts, and the copies are added together after
#'   it (AD-LDA: Newman, Asuncion, Smyth and
#'   Welling, 2009), which was faster there. Either way the time model, the
#'   priors and their learning, the trace and the stop rule are the same.
#'   Each thread draws from its own stream seeded from R's generator, so the
#'   same seed and the same number of threads give the same model, while
#'   another number of threads gives another chain of the same model.
#'   Threads run the dense sampler (`sampler = "auto"` takes it; `"sparse"`
#'   is refused). With `chains`, each chain runs on `threads` threads, and
#'   the chains that run at once (future's workers, see [future::plan()])
#'   times `threads` must not exceed the machine's cores (or
#'   `options(quillmere.cores = n)`, the cores of workers on other
#'   machines): a fit over that budget is refused before any draw, since
#'   another number of threads would give other chains. The copies are taken where they add at most twice the memory
#'   of the chain's count tables, the cells (which add at most a third of
#'   it) otherwise.
#'   The model records them in
#'   `fit$threads`, and [qm_continue()] and checkpoints go on with them;
#'   the dating calibration runs its held-out chains and fold-ins on them,
#'   and [predict()][predict.qm_model], [qm_predict_time()] and
#'   [qm_perplexity()] fold in on them unless given `threads`.
#' @param calibrate End the fit with the dating calibration (see
#'   [qm_calibrate_dating()]), the default. It costs about as much as a
#'   few hundred sweeps whatever the fit's length, so a fit that will not
#'   be dated may skip it with `FALSE` (said in a message; a single chain
#'   only). The model then records that it was not calibrated
#'   (`fit$calibration_skipped`), [qm_continue()] keeps it so, and
#'   [qm_predict_time()] calibrates it when first asked for a date, with
#'   the result a calibration at the end of the fit would have given;
#'   `fit <- qm_calibrate_dating(fit)` stores it.
#' @param time_model Each topic's distribution over time. `"beta"` (the
#'   default): one Beta density per topic, which has one mode. `"share"`:
#'   each topic's share of the text over time, a smooth curve that can rise
#'   and fall several times, relative to the corpus' own distribution of
#'   text over time: \eqn{f_k(t) = g(t) \exp(\eta_k(t)) / Z_k}, with `g` the
#'   corpus' time-weighted tokens on 256 cells of the span and
#'   \eqn{\eta_k} 12 cubic B-splines with a second-difference penalty,
#'   refit between sweeps; each topic's penalty is chosen every 50 sweeps
#'   by 5-fold cross-validation over whole units (`group`, else
#'   documents). The model records the choice in `fit$time_model`, and
#'   [qm_continue()], checkpoints and chains go on with it.
#' @param prevalence `NULL`, or a one-sided formula of document covariates
#'   (`~ party + region`, `~ party + splines::ns(year, 3)`) that set each
#'   document's prior on its topic proportions, as in stm's `prevalence`:
#'   Dirichlet-multinomial regression, `alpha_dk = exp(x_d . lambda_k)`,
#'   with a Normal prior on `lambda` (sd `prevalence_sd` on the
#'   standardised covariates, a weak one on the intercept). `lambda` is
#'   refitted between sweeps (after sweep `learn$burnin` and every
#'   `learn$covariates_every` sweeps, default 50), by an optimisation with
#'   no random draws, so
#'   `set.seed()` reproduces the fit and a continued or checkpointed chain
#'   equals a long one. It takes the place of a learned `alpha` (a number
#'   gives the start); `beta`, keywords and the time density are as without
#'   it. The dense sampler runs it (`sampler = "sparse"` is refused). Each
#'   refit goes on from the last for a few optimiser steps; a fit with
#'   covariates costs 1.10 to 1.18 times the learned prior's time per sweep
#'   (k = 50 and 20, refits every 10 sweeps; bench: COV-10).
#'   Covariates with NA, a single level or more columns than documents are
#'   refused before any draw.
#' @param data The covariates of `prevalence`: a data frame with one row per
#'   document (in the corpus' order, or with the documents' names as row
#'   names), or a quanteda object with docvars. `NULL` reads the docvars of
#'   `x`.
#' @param prevalence_sd The sd of the Normal prior on the covariates'
#'   coefficients (each covariate centred and scaled to sd 1).
#'
#' @return An object of class `qm_model`, a list with
#'   \describe{
#'     \item{`phi`}{topics x terms matrix of word probabilities,
#'       `(m + beta) / (rowSums(m) + V beta)` with `m = nkw_mean`, the
#'       chain's running mean of its topic-word counts (see *Word
#'       distributions*);}
#'     \item{`theta`}{documents x topics matrix of topic proportions,
#'       `(ndk + alpha) / (n_d + K alpha)`;}
#'     \item{`psi`}{topics x 2 matrix of Beta shape parameters `a` and `b`
#'       on the rescaled (0, 1) time axis; under `time_model = "share"` the
#'       Beta of each topic's final assignments by their moments, for
#'       readers that want a Beta (the sampler does not read it);}
#'     \item{`time_model`}{`"beta"` or `"share"` (see `time_model`);}
#'     \item{`share`}{under `"share"`: `knots` (the basis' 16 knots on the
#'       rescaled axis), `coef` (12 x topics), `lambda` and `log_z` (per
#'       topic), `margin` and `cells` (the grid: 256 equal cells over
#'       \[margin, 1 - margin\]), `weights` (the corpus' time-weighted
#'       tokens per cell; at `time_weight = 0`, which weighs none, its
#'       plain tokens per cell) and `table` (cells x topics, \eqn{\eta_k(t_g) -
#'       \log Z_k}), from which a topic's share at a time is
#'       \eqn{\pi_k e^{E_k} / \sum_j \pi_j e^{E_j}};}
#'     \item{`ndk`, `nkw`, `nk`}{the final topic-document and topic-word
#'       counts and the topic sizes;}
#'     \item{`nkw_mean`}{the running mean of the topic-word counts over the
#'       chain's sweeps, as doubles (see *Word distributions*);}
#'     \item{`vocab`, `documents`, `doc_lengths`, `time`}{the terms, document
#'       names, token counts per document and the time stamps as given;}
#'     \item{`time_scale`}{the mapping between user time and (0, 1);}
#'     \item{`alpha`, `beta`, `time_weight`, `call`}{the settings (for
#'       general priors `alpha` is the vector of `alpha_k`, `beta` the
#'       symmetric part, both as learned);}
#'     \item{`labels`}{the topics' names, `NA` where none is set (see
#'       [qm_labels()]; seeded topics take their keywords' entry names);}
#'     \item{`prior`, `keywords`, `keyword_strength`}{only for
#'       general priors: how they were set (`kind`, the keyword boosts
#'       `boost` and `beta_index`, the keywords' starting topics
#'       `word_topics`, the learning `schedule`, the `start` values) and the
#'       keywords used;}
#'     \item{`covariates`}{only with `prevalence`: the standardised design
#'       `x` (documents x columns), the coefficients `lambda` on it (topics x
#'       columns) and `coefficients` on the covariates' own scale, the prior
#'       precisions `prec` and `info` (the formula, its terms and levels,
#'       the standardisation and `sd`). `theta` is then read under each
#'       document's own `alpha_dk` and `alpha` is their mean.}
#'     \item{`n_iter`}{the number of sweeps the chain has run;}
#'     \item{`k`}{the number of topics;}
#'     \item{`z`}{the final topic of every token (0-based), documents in
#'       order and within a document terms in vocabulary order, each
#'       repeated by its count;}
#'     \item{`tokens`}{the term of every token (0-based index into
#'       `vocab`), in the same layout, so that the chain can be continued
#'       without the corpus;}
#'     \item{`trace`}{data frame of the joint log-likelihood every
#'       `trace_every` sweeps: `sweep`, `words`, `topics`, `time`, `total`
#'       (see [qm_trace]), and for general priors `alpha` (the sum of the
#'       `alpha_k`) and `beta` at that sweep;}
#'     \item{`trace_alpha`}{only for general priors: the `alpha_k` at each
#'       row of the trace, a matrix with one column per topic;}
#'     \item{`loglik`}{the four terms of the final state;}
#'     \item{`trace_every`}{the interval of the trace;}
#'     \item{`converged`}{whether the trace had levelled off at the end
#'       (`NA` when it is too short to tell);}
#'     \item{`native_path`}{the sweep code the chain last ran on: `"avx2"`
#'       (vectorised) or `"portable"`; both give identical results;}
#'     \item{`dating`}{the calibration [qm_predict_time()] uses, learned
#'       from whole units of the training corpus at the end of the fit
#'       (see [qm_calibrate_dating()]); `NULL` for a corpus of fewer than
#'       ten units, and with `calibrate = FALSE`.}
#'     \item{`group`}{only for a model fitted with `group` whose
#'       calibration failed: the `group`, which [qm_calibrate_dating()] and
#'       [qm_continue()] use (a calibration keeps it in `dating$group`).}
#'     \item{`calibration_skipped`}{only with `calibrate = FALSE`: a list
#'       holding the `group` the calibration will hold out.}
#'     \item{`sampler`}{the training sampler, `"dense"` or `"sparse"`.}
#'     \item{`threads`}{the threads the last sweeps ran on (see `threads`).}
#'   }
#'   Continue the chain with [qm_continue()]; read its trace with
#'   [logLik()][logLik.qm_model] and `plot(fit, type = "trace")`.
#'   Use [terms()][terms.qm_model], [qm_topic_time()], [qm_time_density()],
#'   [qm_tidy()], [summary()][summary.qm_model], [plot()][plot.qm_model] and
#'   [predict()][predict.qm_model] to read it.
#'
#' @section Learned priors: With `alpha = "learn"` or `beta = "learn"` the
#'   priors are re-estimated after every sweep `s` with `s > learn$burnin`
#'   and `s` a multiple of `learn$every`, counting sweeps from the chain's
#'   start, by Minka's fixed-point iteration for the Dirichlet (as in
#'   Wallach, Mimno and McCallum 2009), run on the current counts until the
#'   values change by less than a relative 1e-10 (at most 100 iterations):
#'   \preformatted{
#'   alpha_k <- (alpha_k S_k + 0.001) / (S + 1)
#'     S_k = sum_d [digamma(n_dk + alpha_k) - digamma(alpha_k)]
#'     S   = sum_d [digamma(n_d + A) - digamma(A)],  A = sum_k alpha_k
#'   beta <- (beta T + 0.001) / (V U + 1)
#'     T = sum_kw [digamma(n_kw + beta_kw) - digamma(beta_kw)]
#'     U = sum_k [digamma(n_k + B_k) - digamma(B_k)],  B_k = sum_w beta_kw
#'   }
#'   The constants are a weak Gamma(1.001, 1) prior on each value, as in
#'   MALLET, which keeps every `alpha_k` positive. The updates make no
#'   random draws, so [set.seed()] reproduces the fit, and a chain continued
#'   with [qm_continue()] or resumed from a checkpoint updates at the same
#'   sweeps as an unbroken one. `fit$alpha` and `fit$beta` hold the final
#'   values; the trace records them (`alpha`, the sum of the `alpha_k`, and
#'   `beta` in `fit$trace`, each `alpha_k` in `fit$trace_alpha`).
#'
#' @section Word distributions: A single state of the chain is one draw
#'   of the topics, and its counts fit new text worse than their average
#'   over the chain. The chain therefore keeps a running mean of its
#'   topic-word counts, updated after every sweep `s` (counted from the
#'   chain's start) as `m <- m + (nkw - m) / min(s, 50)`: for the first 50
#'   sweeps the plain mean of all sweeps so far, then an exponential mean
#'   with a window of 50 sweeps, so that the early sweeps' weight fades.
#'   `phi` is formed from it. Because it depends only on the sweeps run, a
#'   chain continued with [qm_continue()] or resumed from a checkpoint has
#'   the mean of the unbroken chain. The final counts (`nkw`, `nk`, `ndk`,
#'   `z`) are still those of the last state.
#'
#' @section Measurements: The defaults were chosen by measurements on real
#'   corpora with whole texts held out. Each names its row of the benchmark
#'   register, `bench/CLAIMS.md` in the package's source repository, which
#'   gives the figures, the script, its output and the commit;
#'   `Rscript bench/run.R <row>` reruns it.
#'   \itemize{
#'     \item Learned priors fit held-out text better than every fixed prior
#'       tried and than stm, topicmodels and seededlda at their defaults
#'       (bench: PRI-01).
#'     \item `time_weight = 4`: with the learned priors, held-out perplexity
#'       1431 against 1535 for the fixed priors of before at 10, and a mean
#'       error of dating a held-out address of 4.6 years against 5.6
#'       (bench: PRI-02); the vignette's search agrees (bench: SRC-02).
#'       With fixed priors 10 measured best (bench: DAT-01).
#'     \item `n_iter = "auto"`: with the fixed priors of before, chains on
#'       the bundled paragraphs levelled off after 1,300 to 1,700 sweeps;
#'       500 sweeps fell short in every case (bench: CNV-02). With the
#'       learned priors of the default, chains levelled off after 400 sweeps
#'       (221 bundled paragraphs at k = 10, which the rule without the
#'       priors stopped at sweep 50, before their first update), 800 (the
#'       inaugural addresses as paragraphs at k = 10, which stopped at 400
#'       while still climbing before the rule read at least 300 sweeps;
#'       bench: CNV-05), 1,250 and 2,000 (the
#'       bundled paragraphs at k = 20 and 100), 1,750 (the episodes of
#'       Friends at k = 20) and 3,950 (the Use example of the README, k =
#'       50), hence the maximum of 5,000 (bench: CNV-04).
#'     \item `keyword_restrict = TRUE`: every theme's seed words held at
#'       least 0.98 of their tokens in their topic on two corpora (against
#'       0.41 and 0.79 with the boost alone, and seededlda's 0.92 and 0.79),
#'       for 0.9 % and 5.4 % of held-out perplexity (bench: KEY-02).
#'     \item `group`: whole held-out addresses were dated to 1.0 years with
#'       it and to 1.4-1.7 years without (bench: DAT-08).
#'   }
#'
#' @details Reproducible: all random numbers come from R's generator, so
#'   calling [set.seed()] first gives bit-identical models. Documents
#'   without tokens are kept (with a warning) and get the prior's uniform
#'   topic proportions.
#'
#' @section Limits checked before sampling:
#'   Everything below is refused with an error before the first draw.
#'
#'   *Priors* that the sampler's double arithmetic cannot represent. With
#'   N tokens, V terms, K topics and n_max the longest document, a token's
#'   weight for a topic is `(n_dk + alpha) (n_kw + beta) / (n_k + V beta)`
#'   times a time factor of at most 1. Refused are priors for which
#'   `n_max + K alpha`, `N + V beta` or their product is not a finite double
#'   (the proportions or word probabilities would come out 0, or weights
#'   infinite), and priors so small that the smallest possible weight,
#'   `alpha beta / (N + V beta)`, falls below the smallest normal double
#'   (about 2.2e-308; the weights would round to 0 and every such token
#'   would go to the first topic). Priors of any practical use lie far
#'   inside these bounds.
#'
#'   *Time stamps* whose span (latest minus earliest) or its reciprocal
#'   overflows a double.
#'
#'   *Memory*: the fit needs about `4 N + 12 K (D + V) + 8 K V` bytes
#'   besides the corpus and its tokens (D documents): the topic of every
#'   token, the count tables, `phi` and `theta`, and the running mean of
#'   the counts; a chain run in pieces (`n_iter = "auto"`, checkpoints)
#'   needs at least `8 N + 4 K (D + V) + 16 K V`.
#'   The sparse sampler adds at most `8 N + 56 V + 56 K` for its per-word
#'   topic counts.
#'   A `k` for which this exceeds the memory available is refused with the
#'   estimate. Available is, on Linux, `MemAvailable` of `/proc/meminfo`
#'   (or a container's cgroup limit if lower); elsewhere the reading of the
#'   \pkg{ps} package when it is installed; without any reading nothing is
#'   refused. A limit on the process's address space (`ulimit -v`), less
#'   what the process has mapped already, counts when it is lower. Set
#'   `options(quillmere.max_memory = bytes)` to use another limit, for
#'   example when swap or memory freed later should count, and `Inf` to
#'   turn the check off.
#'
#' @references Wallach, H. M., Mimno, D. and McCallum, A. (2009). Rethinking
#'   LDA: why priors matter. *NIPS 22*, 1973-1981.
#'
#'   Wang, X. and McCallum, A. (2006). Topics over time: a
#'   non-Markov continuous-time model of topical trends. *KDD '06*,
#'   424-433.
#'
#'   Griffiths, T. L. and Steyvers, M. (2004). Finding scientific topics.
#'   *PNAS* 101, 5228-5235.
#'
#' @examples
#' # Presidential speeches of 1840-1844 and 1910-1914, a few topics; the
#' # chain runs until its trace levels off (100 sweeps here).
#' keep <- sotu_docs$year %in% c(1840:1844, 1910:1914)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 6,
#'               verbose = FALSE)
#' fit
#' terms(fit, 5)
#' @export
qm_fit <- function(x, time, k, alpha = "learn", beta = "learn",
                   n_iter = "auto", time_weight = 4, verbose = FALSE,
                   trace_every = 10, checkpoint = NULL,
                   checkpoint_every = 100, group = NULL, keywords = NULL,
                   keyword_strength = 0.5, learn = list(), chains = 1,
                   sampler = "auto", keyword_restrict = TRUE,
                   threads = 1, calibrate = TRUE, time_model = "beta",
                   prevalence = NULL, data = NULL, prevalence_sd = 1) {
  call <- match.call()
  if (missing(x)) qm_abort("`x` is required: the corpus.")
  if (missing(k)) qm_abort("`k` is required: the number of topics.")
  check_count(k, "k")
  request <- prior_request(alpha, beta, k, keywords, keyword_strength, learn)
  request <- restrict_keywords(request, keyword_restrict)
  if (!is.null(prevalence)) {
    request$symmetric <- FALSE
    if (identical(sampler, "sparse")) {
      qm_abort(paste0("`sampler` = \"sparse\" takes one prior for every ",
                      "document; `prevalence` gives each its own: leave ",
                      "`sampler` at \"auto\" or \"dense\"."))
    }
    sampler <- "dense"
  }
  n_iter <- check_n_iter(n_iter)
  check_number(time_weight, "time_weight", lower = 0)
  check_flag(verbose, "verbose")
  check_count(chains, "chains")
  check_flag(calibrate, "calibrate")
  time_model <- check_time_model(time_model)
  if (!calibrate && chains > 1) {
    qm_abort(paste0("`calibrate = FALSE` holds for a single chain: a set of ",
                    "chains is dated by each chain's calibration, so fit ",
                    "them with `calibrate = TRUE`."))
  }
  threads <- check_threads_chains(check_threads(threads), chains)
  if (chains > 1 && !is.null(checkpoint)) {
    qm_abort(paste0("`checkpoint` holds one chain: fit the chains one by ",
                    "one to checkpoint them, or leave `checkpoint` unset."))
  }
  sampler <- thread_sampler(resolve_sampler(check_sampler(sampler), k,
                                            prior_boosts(request)), threads)
  plan <- chain_plan(n_iter, 0L, trace_every,
                     check_checkpoint_path(checkpoint), checkpoint_every)
  converted <- as_counts(x, "x", columns = TRUE)
  counts <- converted$counts
  n_docs <- nrow(counts)
  if (n_docs < 2) {
    qm_abort(sprintf("`x` must hold at least two documents, not %d.", n_docs))
  }
  check_document_names(counts, "x")
  time <- match_time(x, time, counts)
  check_time(time, n_docs, "time")
  if (!is.null(group)) {
    check_group(group, n_docs)
    check_group_stamps(group, time)
  }
  if (length(converted$columns) == 0) {
    qm_abort("`x` holds no tokens: every document is empty.")
  }
  if (converted$dropped_terms > 0) {
    message(sprintf("Dropped %d terms that occur in no document.",
                    converted$dropped_terms))
  }
  tokens <- expand_tokens(counts, converted$columns)
  vocab <- colnames(counts)[converted$columns]
  documents <- document_names(counts)
  covariates <- if (!is.null(prevalence)) {
    covariate_design(prevalence, data, x, documents, prevalence_sd, k)
  }
  # A converted copy of the corpus is not needed while the chain runs.
  rm(converted, counts)
  prior <- resolve_priors(request, as.integer(k), vocab, tokens$words)
  if (!is.null(covariates)) prior <- with_covariates(prior, covariates, k)
  check_prior_bounds(prior, k, tokens$lengths, length(vocab))
  alpha <- prior$alpha
  beta <- prior$beta
  check_fit_memory(k, n_docs, length(vocab), length(tokens$words),
                   routine_memory_bytes(sampler, k,
                                        term_tokens(tokens$words,
                                                    length(vocab)), prior,
                                        max(c(tokens$lengths, 0))) +
                     threads_memory_bytes(threads, k, length(vocab), n_docs,
                                          length(tokens$words)))
  n_empty <- sum(tokens$lengths == 0)
  if (n_empty > 0) {
    warning(sprintf(paste0("`x` has %d empty documents (no tokens); they ",
                           "are kept and get uniform topic proportions."),
                    n_empty))
  }

  scale <- new_time_scale(time)
  unit_time <- time_to_unit(scale, time)
  k <- as.integer(k)
  chain <- new_qm_chain(
    data = new_chain_data(
      words = tokens$words, offsets = tokens$offsets, times = unit_time,
      time_weights = doc_time_weights(time_weight, tokens$lengths), k = k,
      vocab_size = length(vocab), alpha = alpha, beta = beta,
      sampler = sampler, threads = threads, time_model = time_model,
      folds = share_folds(group, n_docs)),
    setup = new_chain_setup(
      vocab = vocab, documents = documents, doc_lengths = tokens$lengths,
      time = time, scale = scale, alpha = alpha, beta = beta,
      time_weight = time_weight, call = call, group = group,
      calibrate = calibrate),
    plan = plan, state = new_chain_state())
  chain <- with_priors(chain, prior)
  if (dry_run()) return(invisible(NULL))
  if (chains > 1) return(fit_chain_set(chain, chains, verbose))
  warn_not_converged(chain_model(run_chain(chain, verbose)))
}
