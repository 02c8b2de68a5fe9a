# The explorer page: its data come from the package's own functions, it is
# one self-contained file, and a real browser shows the selected topic.

skip_if_not_installed("jsonlite")

explore_fixture <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      set.seed(3)
      pc <- planted_corpus(centres = c(1820, 1880, 1950), n_docs = 90,
                           doc_len = 20, n_terms = 10)
      set.seed(4)
      fit <- quiet(qm_fit(pc$docs, pc$year, k = 3, n_iter = 30,
                          verbose = FALSE))
      cache <<- list(fit = fit, pc = pc)
    }
    cache
  }
})

# Each topic's candidate words ranked by probability within the topic, as
# the page ranks them at lambda = 1 (ties in vocabulary order).
words_by_probability <- function(data, k, n) {
  w <- data$words[[k]]
  data$vocab[w$w[order(-w$p, w$w)] + 1][seq_len(n)]
}

expected_documents <- function(fit, k, n) {
  as.character(qm_documents(fit, topics = k, n_docs = n)$document)
}

test_that("the page's data come from the package's own functions", {
  fx <- explore_fixture()
  fit <- fx$fit
  d <- quillmere:::explorer_data(fit, n_terms = 5, n_docs = 4, by = 20)
  tt <- qm_topic_time(fit)
  expect_identical(d$topics$label, unname(tt$label))
  expect_equal(d$topics$share, signif(tt$share, 4))
  expect_identical(d$topics$shape, tt$shape)
  for (k in 1:3) {
    # The slider's ends give terms()' rankings by probability and by lift.
    expect_identical(words_by_probability(d, k, 5), unname(terms(fit, 5)[, k]))
    expect_true(all(terms(fit, 5, type = "lift")[, k] %in%
                    d$vocab[d$words[[k]]$w + 1]))
    expect_identical(d$documents[[k]]$name, expected_documents(fit, k, 4))
    idx <- match(d$documents[[k]]$name, fit$documents)
    expect_identical(d$documents[[k]]$time, as.numeric(fit$time[idx]))
  }
  dens <- qm_time_density(fit, time = d$density$time[[2]], topics = 2)
  expect_equal(d$density$y[[2]], signif(dens$density, 4))
  # Arguments after `texts` reach qm_prevalence().
  prev <- as.data.frame(qm_prevalence(fit, by = 20))
  prev <- prev[prev$topic == 1, ]
  expect_equal(d$prevalence$time[[1]], prev$time)
  expect_equal(d$prevalence$y[[1]], signif(prev$prevalence, 4))
  expect_equal(d$prevalence$upper[[1]], signif(prev$upper, 4))
  # A spike narrower than the grid's spacing still shows its peak.
  spiky <- fit
  spiky$psi[1, ] <- c(2e5, 2e5)
  top <- max(qm_time_density(spiky, time = qm_topic_time(spiky)$mode[1],
                             topics = 1)$density)
  d_spiky <- quillmere:::explorer_data(spiky, n_terms = 5, n_docs = 4)
  expect_equal(max(d_spiky$density$y[[1]]), top, tolerance = 1e-3)
  # Corpus counts give the lift the slider's other end ranks by.
  expect_equal(sum(d$corpus_count), sum(fit$nkw[, match(d$vocab, fit$vocab)]))
})

test_that("Date time stamps keep every digit and read as dates", {
  fx <- explore_fixture()
  dates <- as.Date(sprintf("%d-03-15", fx$pc$year))
  set.seed(5)
  # A short chain on purpose: only the page's time axis is tested.
  fit <- quiet(qm_fit(fx$pc$docs, dates, k = 2, n_iter = 10, verbose = FALSE))
  d <- quillmere:::explorer_data(fit, n_docs = 3)
  expect_identical(d$time$type, "Date")
  expect_match(d$time$tick_labels, "^[0-9]{4}")
  expect_true(all(d$time$ticks >= as.numeric(min(dates)) &
                  d$time$ticks <= as.numeric(max(dates))))
  doc <- d$documents[[1]]
  expect_identical(doc$time_label,
                   format(dates[match(doc$name, fit$documents)]))
  json <- quillmere:::explorer_json(d)
  first <- as.numeric(dates[match(doc$name[1], fit$documents)])
  expect_match(json, sprintf("\"time\":[%d,", first), fixed = TRUE)
})

test_that("the page is one self-contained file that texts cannot break", {
  fx <- explore_fixture()
  fit <- fx$fit
  texts <- paste0("Text of ", fit$documents, " </script><script>alert(1)",
                  "</script> @QM_JS@ <!-- \\1")
  file <- tempfile(fileext = ".html")
  out <- qm_explore(fit, file = file, texts = texts, title = "A <b> title",
                    open = FALSE)
  expect_identical(out, file)
  html <- paste(readLines(file, encoding = "UTF-8"), collapse = "\n")
  # Exactly the page's own two script elements; nothing loaded from outside.
  expect_identical(lengths(regmatches(html, gregexpr("</script>", html))), 2L)
  expect_false(grepl("<(script|img|link|iframe)[^>]+(src|href)=", html))
  expect_false(grepl("@import|url\\(", html))
  expect_match(html, "A &lt;b&gt; title", fixed = TRUE)
  # The script is inlined once, not again where a text names its placeholder.
  expect_identical(lengths(regmatches(html, gregexpr("quillmere topic explorer",
                                                     html))), 1L)
  json <- sub(".*<script type=\"application/json\" id=\"qm-data\">", "", html)
  json <- sub("</script>.*", "", json)
  d <- jsonlite::fromJSON(json, simplifyVector = FALSE)
  shown <- d$documents[[1]]$text[[1]]
  name <- d$documents[[1]]$name[[1]]
  expect_identical(shown, texts[match(name, fit$documents)])

  # Named texts are matched by document; long texts are cut.
  named <- stats::setNames(rev(texts), rev(fit$documents))
  d2 <- quillmere:::explorer_data(fit, texts = named, max_chars = 12)
  expect_identical(d2$documents[[1]]$text[1],
                   paste0(substr(texts[match(d2$documents[[1]]$name[1],
                                             fit$documents)], 1, 12),
                          "\u2026"))
})

test_that("qm_explore() refuses bad arguments by name", {
  fit <- explore_fixture()$fit
  cases <- list(
    list(list(fit = list()), "`fit` must be a model"),
    list(list(fit = fit, file = file.path(tempfile(), "x.html")),
         "`file`: the folder"),
    list(list(fit = fit, file = NA_character_), "`file` must be"),
    list(list(fit = fit, texts = "one"), "`texts` has 1 values"),
    list(list(fit = fit, texts = 1:90), "`texts` must be a character"),
    list(list(fit = fit, labels = c("a", "b")), "`labels` must be"),
    list(list(fit = fit, n_terms = 0), "`n_terms`"),
    list(list(fit = fit, n_docs = 1.5), "`n_docs`"),
    list(list(fit = fit, open = NA), "`open`")
  )
  for (case in cases) {
    args <- c(case[[1]], list(open = FALSE))[!duplicated(c(names(case[[1]]),
                                                           "open"))]
    expect_error(do.call(qm_explore, args), case[[2]],
                 class = "quillmere_error")
  }
})

# A headless browser to render the page in: QUILLMERE_CHROMIUM, else the
# first Chromium or Chrome on the path.
headless_browser <- function() {
  given <- Sys.getenv("QUILLMERE_CHROMIUM")
  if (nzchar(given)) return(given)
  found <- Sys.which(c("chromium", "chromium-browser", "google-chrome",
                       "google-chrome-stable"))
  found <- found[nzchar(found)]
  if (length(found)) unname(found[1]) else ""
}

# Loads `file` with `script` run after the page's own, and returns the DOM
# as the browser left it. The sanitizer stage preloads its runtime into R;
# the browser must not inherit it.
render_dom <- function(browser, file, script, width = 1200) {
  html <- readLines(file, encoding = "UTF-8")
  errors <- paste0("<script>window.qmErrors = []; window.addEventListener(",
                   "'error', function (e) { qmErrors.push(String(e.message)",
                   "); });</script>")
  html <- sub("<head>", paste0("<head>", errors), html, fixed = TRUE)
  html <- sub("</body>", paste0("<script>", script, "</script></body>"), html,
              fixed = TRUE)
  page <- tempfile(fileext = ".html")
  writeLines(html, page, useBytes = TRUE)
  profile <- tempfile("chromium-profile-")
  on.exit(unlink(c(page, profile), recursive = TRUE), add = TRUE)
  args <- c("-u", "LD_PRELOAD", "-u", "ASAN_OPTIONS", "-u", "UBSAN_OPTIONS",
            browser, "--headless", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--disable-extensions",
            paste0("--user-data-dir=", profile),
            sprintf("--window-size=%d,900", width),
            "--dump-dom", paste0("file://", normalizePath(page)))
  out <- suppressWarnings(system2("env", args, stdout = TRUE, stderr = FALSE,
                                  timeout = 60))
  paste(out, collapse = "\n")
}

dom_value <- function(dom, id) {
  m <- regmatches(dom, regexpr(sprintf("<pre id=\"%s\">[^<]*</pre>", id),
                               dom))
  if (!length(m)) return(NA_character_)
  m <- sub("^<pre[^>]*>", "", sub("</pre>$", "", m))
  m <- gsub("&lt;", "<", gsub("&gt;", ">", m, fixed = TRUE), fixed = TRUE)
  gsub("&amp;", "&", m, fixed = TRUE)
}

test_that("a browser shows the words, curves and documents of the topic chosen by key and click", {
  browser <- headless_browser()
  skip_if_not(nzchar(browser), "no headless Chromium or Chrome installed")
  fit <- explore_fixture()$fit
  file <- qm_explore(fit, file = tempfile(fileext = ".html"), n_terms = 6,
                     n_docs = 4, texts = paste("text of", fit$documents),
                     open = FALSE)
  tt <- qm_topic_time(fit)
  by_peak <- order(quillmere:::explorer_data(fit)$topics$peak_rank)
  clicked <- by_peak[3]
  script <- sprintf(paste0(
    "(function () {",
    "function out(id, v) { var p = document.createElement('pre'); p.id = id;",
    "  p.textContent = v; document.body.appendChild(p); }",
    "function all(sel, f) { return Array.prototype.map.call(",
    "  document.querySelectorAll(sel), f).join(' '); }",
    "function snap(tag) {",
    "  out(tag + '-title', document.getElementById('qm-title').textContent);",
    "  out(tag + '-words', all('#qm-words .qm-word', function (g) {",
    "    return g.getAttribute('data-word'); }));",
    "  out(tag + '-docs', all('#qm-docs li', function (li) {",
    "    return li.getAttribute('data-document'); }));",
    "  out(tag + '-texts', all('#qm-docs .qm-doc-text', function (p) {",
    "    return p.textContent; }));",
    "  var c = document.getElementById('qm-density-path');",
    "  out(tag + '-curve', c ? c.getAttribute('d') : '');",
    "  var l = document.getElementById('qm-prevalence-line');",
    "  out(tag + '-prevalence', l ? l.getAttribute('d') : 'none');",
    "}",
    "snap('start');",
    "var list = document.getElementById('qm-list'); list.focus();",
    "list.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true }));",
    "snap('key');",
    "document.querySelector('#qm-topic-%d .qm-label').click();",
    "var s = document.getElementById('qm-lambda'); s.value = '1';",
    "s.dispatchEvent(new Event('input', { bubbles: true }));",
    "snap('click');",
    "out('errors', qmErrors.join(' | '));",
    "})();"), clicked)
  dom <- render_dom(browser, file, script)
  skip_if(!nzchar(dom), "the browser did not start")
  expect_identical(dom_value(dom, "errors"), "")
  label <- function(k) sprintf("Topic %d: %s", k, tt$label[k])
  # The page opens on the earliest topic; j moves to the next by peak time.
  expect_identical(dom_value(dom, "start-title"), label(by_peak[1]))
  expect_identical(dom_value(dom, "key-title"), label(by_peak[2]))
  expect_identical(dom_value(dom, "click-title"), label(clicked))
  expect_identical(dom_value(dom, "click-words"),
                   paste(terms(fit, 6)[, clicked], collapse = " "))
  docs <- expected_documents(fit, clicked, 4)
  expect_identical(dom_value(dom, "click-docs"), paste(docs, collapse = " "))
  expect_identical(dom_value(dom, "click-texts"),
                   paste("text of", docs, collapse = " "))
  expect_match(dom_value(dom, "click-curve"), "^M[0-9.]+,[0-9.]+L")
  expect_false(identical(dom_value(dom, "click-curve"),
                         dom_value(dom, "key-curve")))
  expect_match(dom_value(dom, "click-prevalence"), "^M[0-9.]+,[0-9.]+L")
})

test_that("the time panels fit beside the words in windows 1,000 and 1,400 px wide", {
  browser <- headless_browser()
  skip_if_not(nzchar(browser), "no headless Chromium or Chrome installed")
  fit <- explore_fixture()$fit
  file <- qm_explore(fit, file = tempfile(fileext = ".html"), open = FALSE)
  script <- paste0(
    "(function () { function out(id, v) { var p = document.createElement('pre');",
    "  p.id = id; p.textContent = v; document.body.appendChild(p); }",
    "var d = document.getElementById('qm-detail');",
    "var right = d.getBoundingClientRect().left + d.clientWidth;",
    "out('overflow', String(d.scrollWidth - d.clientWidth));",
    "out('cut', ['qm-prevalence', 'qm-density'].map(function (id) {",
    "  return Math.max(0, Math.round(document.getElementById(id)",
    "    .getBoundingClientRect().right - right)); }).join(' '));",
    "})();")
  for (width in c(1000L, 1400L)) {
    dom <- render_dom(browser, file, script, width = width)
    skip_if(!nzchar(dom), "the browser did not start")
    expect_identical(dom_value(dom, "overflow"), "0", info = width)
    expect_identical(dom_value(dom, "cut"), "0 0", info = width)
  }
})

test_that("a corpus lacking a topic's top words leaves its scores out, not the page", {
  fit <- explore_fixture()$fit
  pc <- explore_fixture()$pc
  gone <- terms(fit, 10)[, 1]
  lacking <- lapply(pc$docs, function(d) d[!d %in% gone])
  expect_warning(d <- quillmere:::explorer_data(fit, x = lacking),
                 class = "quillmere_quality_absent_terms")
  expect_true(is.na(d$topics$coherence[1]))
  expect_false(anyNA(d$topics$coherence[-1]))
  browser <- headless_browser()
  skip_if_not(nzchar(browser), "no headless Chromium or Chrome installed")
  file <- suppressWarnings(qm_explore(fit, file = tempfile(fileext = ".html"),
                                      x = lacking, open = FALSE))
  script <- paste0(
    "(function () { var p = document.createElement('pre'); p.id = 'out';",
    "p.textContent = document.querySelectorAll('#qm-list li').length + ' ' +",
    "qmErrors.join(' | '); document.body.appendChild(p); })();")
  dom <- render_dom(browser, file, script)
  skip_if(!nzchar(dom), "the browser did not start")
  expect_identical(dom_value(dom, "out"), "3 ")
})
