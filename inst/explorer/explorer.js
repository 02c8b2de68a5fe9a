// quillmere topic explorer. Plain JavaScript and SVG, no dependencies: the
// page must open from disk, offline, years from now.
(function () {
  'use strict';

  var D = JSON.parse(document.getElementById('qm-data').textContent);
  var SVGNS = 'http://www.w3.org/2000/svg';
  var K = D.n_topics;
  var T = D.topics;
  var state = { topic: 0, lambda: 0.6, order: [], visible: [] };
  var $ = function (id) { return document.getElementById(id); };

  // ---- small helpers ------------------------------------------------------
  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    setAttrs(e, attrs);
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function sv(tag, attrs, text) {
    var e = document.createElementNS(SVGNS, tag);
    setAttrs(e, attrs);
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function setAttrs(e, attrs) {
    if (!attrs) return;
    for (var k in attrs) {
      if (Object.prototype.hasOwnProperty.call(attrs, k)) e.setAttribute(k, attrs[k]);
    }
  }
  function clear(e) { while (e.firstChild) e.removeChild(e.firstChild); return e; }
  function arr(x) { return x === null || x === undefined ? [] : (Array.isArray(x) ? x : [x]); }
  function pct(x, digits) { return (100 * x).toFixed(digits === undefined ? 1 : digits) + '%'; }
  function fmtNum(x) {
    if (x === null || !isFinite(x)) return '';
    var a = Math.abs(x);
    if (a >= 1000) return Math.round(x).toLocaleString('en-US');
    if (a >= 10) return x.toFixed(0);
    if (a >= 1) return x.toFixed(1);
    return x.toPrecision(2);
  }
  function maxOf(a) {
    var m = -Infinity;
    for (var i = 0; i < a.length; i++) if (a[i] !== null && a[i] > m) m = a[i];
    return m;
  }
  function tickFormat(ticks) {
    var step = ticks.length > 1 ? ticks[1] - ticks[0] : 1;
    var digits = Math.max(0, -Math.floor(Math.log(step) / Math.LN10 + 1e-9));
    return function (v) { return v.toFixed(digits); };
  }
  function niceTicks(lo, hi, n) {
    var span = hi - lo;
    if (!(span > 0)) return [lo];
    var step = Math.pow(10, Math.floor(Math.log(span / n) / Math.LN10));
    var err = span / n / step;
    if (err >= 7.5) step *= 10; else if (err >= 3.5) step *= 5; else if (err >= 1.5) step *= 2;
    var out = [];
    for (var v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(v);
    return out;
  }
  // Time stamps are plain numbers in the corpus' units (years, days or
  // seconds since 1970); R formatted the tick labels.
  function formatTime(t) {
    if (t === null || t === undefined) return '';
    if (D.time.type === 'Date') return new Date(t * 86400000).toISOString().slice(0, 10);
    if (D.time.type === 'POSIXct') return new Date(t * 1000).toISOString().slice(0, 16).replace('T', ' ');
    var span = D.time.hi - D.time.lo;
    var digits = Math.max(0, 1 - Math.floor(Math.log(span) / Math.LN10));
    return t.toFixed(digits);
  }
  // A time spread in the corpus' units, in days or hours where those read better.
  function spreadText(sd) {
    if (D.time.type === 'POSIXct') {
      if (sd >= 2 * 86400) return fmtNum(sd / 86400) + ' days';
      if (sd >= 2 * 3600) return fmtNum(sd / 3600) + ' hours';
      if (sd >= 120) return fmtNum(sd / 60) + ' minutes';
    }
    return fmtNum(sd) + (D.time.unit ? ' ' + D.time.unit : '');
  }
  function peakOf(k) {
    var t = T.peak_at[k];
    return t === null || t === undefined ? T.mean_at[k] : t;
  }
  function shapeOf(k) { return T.shape ? arr(T.shape)[k] : null; }
  function whenText(k) {
    if (T.when) return arr(T.when)[k];
    var s = shapeOf(k);
    var p = arr(T.peak)[k];
    if (s && s !== 'peaked' && s !== 'spike') return s;
    if (!p) return s || 'flat';
    return (s === 'spike' ? 'spike ' : 'peak ') + p;
  }

  // ---- colours: a sequential palette running with time --------------------
  var PALETTE = ['#440154', '#482878', '#3e4989', '#31688e', '#26828e',
                 '#1f9e89', '#35b779', '#6ece58', '#b5de2b', '#fde725'];
  function timeColour(t) {
    var u = (t - D.time.lo) / (D.time.hi - D.time.lo);
    u = Math.max(0, Math.min(1, u));
    return PALETTE[Math.min(PALETTE.length - 1, Math.floor(u * PALETTE.length))];
  }

  // ---- words: relevance = lambda log p(w|k) + (1 - lambda) log lift --------
  var logCorpus = arr(D.corpus_count).map(function (c) { return Math.log(c / D.n_tokens); });
  function topWords(k, lambda) {
    var w = arr(D.words[k].w), p = arr(D.words[k].p);
    var rows = [];
    for (var i = 0; i < w.length; i++) {
      var lp = Math.log(p[i]);
      rows.push({ w: w[i], p: p[i], r: lambda * lp + (1 - lambda) * (lp - logCorpus[w[i]]) });
    }
    rows.sort(function (a, b) { return b.r - a.r || b.p - a.p || a.w - b.w; });
    return rows.slice(0, Math.min(D.n_show, rows.length));
  }
  // A topic's most probable words, for the filter box.
  var wordIndex = [];
  for (var ki = 0; ki < K; ki++) {
    wordIndex.push(topWords(ki, 1).map(function (r) { return D.vocab[r.w]; }).join(' ').toLowerCase());
  }

  // ---- the topic list -----------------------------------------------------
  var list = $('qm-list');
  var items = [];
  function sparkPath(k, w, h) {
    var y = arr(D.density.y[k]), t = arr(D.density.time[k]), n = y.length, m = maxOf(y);
    if (!(m > 0) || !isFinite(m)) m = 1;
    var span = D.time.hi - D.time.lo;
    var d = 'M0,' + h;
    for (var i = 0; i < n; i++) {
      d += 'L' + ((t[i] - D.time.lo) / span * w).toFixed(1) + ',' + (h - Math.min(1, y[i] / m) * (h - 2)).toFixed(1);
    }
    return d + 'L' + w + ',' + h + 'Z';
  }
  function buildList() {
    var maxShare = maxOf(arr(T.share));
    var frag = document.createDocumentFragment();
    for (var k = 0; k < K; k++) {
      var li = el('li', { id: 'qm-topic-' + (k + 1), role: 'option', 'data-topic': k + 1,
                          'aria-selected': 'false', tabindex: '-1' });
      li.appendChild(el('span', { 'class': 'qm-num' }, String(k + 1)));
      li.appendChild(el('span', { 'class': 'qm-label', title: arr(T.label)[k] }, arr(T.label)[k]));
      var spark = sv('svg', { 'class': 'qm-spark', viewBox: '0 0 84 30', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
      spark.appendChild(sv('path', { d: sparkPath(k, 84, 30) }));
      li.appendChild(spark);
      var meta = el('span', { 'class': 'qm-meta' });
      var bar = el('span', { 'class': 'qm-bar' });
      bar.style.width = (44 * arr(T.share)[k] / maxShare).toFixed(1) + 'px';
      meta.appendChild(bar);
      meta.appendChild(el('span', null, pct(arr(T.share)[k])));
      meta.appendChild(el('span', null, whenText(k)));
      if (known(T.coherence, k)) meta.appendChild(el('span', { title: 'UMass coherence (closer to 0 is better)' }, 'coh. ' + arr(T.coherence)[k].toFixed(0)));
      if (T.found_in && arr(T.found_in)[k] < T.n_chains) {
        meta.appendChild(el('span', { 'class': 'qm-unstable', title: 'found in ' + arr(T.found_in)[k] + ' of ' +
          T.n_chains + ' chains (cosine >= 0.8)' }, arr(T.found_in)[k] + '/' + T.n_chains + ' chains'));
      }
      li.appendChild(meta);
      items.push(li);
      frag.appendChild(li);
    }
    list.appendChild(frag);
    list.addEventListener('click', function (ev) {
      var li = ev.target.closest ? ev.target.closest('li[data-topic]') : null;
      if (li) select(+li.getAttribute('data-topic') - 1, true);
    });
  }
  var SORTS = {
    peak: function (a, b) { return arr(T.peak_rank)[a] - arr(T.peak_rank)[b]; },
    share: function (a, b) { return arr(T.share)[b] - arr(T.share)[a] || a - b; },
    id: function (a, b) { return a - b; },
    coherence: function (a, b) { return byScore(T.coherence, a, b); },
    npmi: function (a, b) { return byScore(T.npmi, a, b); },
    exclusivity: function (a, b) { return byScore(T.exclusivity, a, b); }
  };
  // A score is missing (null) for a topic none of whose top words occur in
  // the corpus given; such topics are shown without it and sort last.
  function known(v, k) { return !!v && arr(v)[k] !== null && arr(v)[k] !== undefined; }
  function byScore(v, a, b) {
    var ka = known(v, a), kb = known(v, b);
    if (ka !== kb) return ka ? -1 : 1;
    return (ka ? arr(v)[b] - arr(v)[a] : 0) || a - b;
  }
  function buildSort() {
    var sel = $('qm-sort');
    var opts = [['peak', 'peak time'], ['share', 'share'], ['id', 'number']];
    if (T.coherence) opts.push(['coherence', 'coherence']);
    if (T.npmi) opts.push(['npmi', 'NPMI']);
    if (T.exclusivity) opts.push(['exclusivity', 'exclusivity']);
    opts.forEach(function (o) { sel.appendChild(el('option', { value: o[0] }, o[1])); });
    sel.addEventListener('change', function () { sortList(sel.value); });
  }
  function sortList(key) {
    var ids = [];
    for (var k = 0; k < K; k++) ids.push(k);
    ids.sort(SORTS[key] || SORTS.peak);
    state.order = ids;
    var frag = document.createDocumentFragment();
    ids.forEach(function (k) { frag.appendChild(items[k]); });
    list.appendChild(frag);
    updateVisible();
  }
  function updateVisible() {
    state.visible = state.order.filter(function (k) { return !items[k].classList.contains('qm-hidden'); });
  }
  function applyFilter(q) {
    q = q.trim().toLowerCase();
    var terms = q ? q.split(/\s+/) : [];
    for (var k = 0; k < K; k++) {
      var hay = (k + 1) + ' ' + String(arr(T.label)[k]).toLowerCase() + ' ' + wordIndex[k];
      var hit = terms.every(function (t) { return /^\d+$/.test(t) ? +t === k + 1 : hay.indexOf(t) >= 0; });
      items[k].classList.toggle('qm-hidden', !hit);
      var c = mapDots[k];
      if (c) c.classList.toggle('qm-dim', !hit);
    }
    updateVisible();
  }

  // ---- the map: peak time across, time spread up (log scale) --------------
  var mapDots = [];
  function buildMap() {
    var svg = $('qm-map'), W = 360, H = 190, L = 22, R = 16, TOP = 16, B = 34;
    svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    var sds = arr(T.sd).filter(function (s) { return s > 0; });
    var lo = Math.log(Math.min.apply(null, sds.length ? sds : [1]));
    var hi = Math.log(Math.max.apply(null, sds.length ? sds : [1]));
    if (!(hi > lo)) { lo -= 1; hi += 1; }
    var x = function (t) { return L + 8 + (t - D.time.lo) / (D.time.hi - D.time.lo) * (W - L - R - 16); };
    var y = function (s) { return TOP + (Math.log(Math.max(s, 1e-300)) - lo) / (hi - lo) * (H - TOP - B); };
    var ax = sv('g', { 'class': 'qm-axis' });
    ax.appendChild(sv('line', { x1: L, x2: W - R, y1: H - B + 12, y2: H - B + 12 }));
    arr(D.time.ticks).forEach(function (t, i) {
      ax.appendChild(sv('text', { x: x(t), y: H - B + 26, 'text-anchor': 'middle' }, arr(D.time.tick_labels)[i]));
    });
    ax.appendChild(sv('text', { transform: 'translate(10,' + (TOP + (H - TOP - B) / 2) + ') rotate(-90)', 'text-anchor': 'middle' },
                      'broad \u2190 time spread \u2192 narrow'));
    svg.appendChild(ax);
    var maxShare = maxOf(arr(T.share));
    var ids = [];
    for (var k = 0; k < K; k++) ids.push(k);
    // Big circles first so small ones stay clickable on top.
    ids.sort(function (a, b) { return arr(T.share)[b] - arr(T.share)[a]; });
    ids.forEach(function (k) {
      var r = 3 + 11 * Math.sqrt(arr(T.share)[k] / maxShare);
      var c = sv('circle', { cx: x(peakOf(k)).toFixed(1), cy: y(arr(T.sd)[k]).toFixed(1), r: r.toFixed(1),
                             fill: timeColour(peakOf(k)), 'data-topic': k + 1 });
      c.appendChild(sv('title', null, (k + 1) + ': ' + arr(T.label)[k] + ' (' + pct(arr(T.share)[k]) + ', ' + whenText(k) + ')'));
      mapDots[k] = c;
      svg.appendChild(c);
    });
    svg.addEventListener('click', function (ev) {
      var t = ev.target.getAttribute && ev.target.getAttribute('data-topic');
      if (!t && ev.target.parentNode && ev.target.parentNode.getAttribute) t = ev.target.parentNode.getAttribute('data-topic');
      if (t) select(+t - 1, false);
    });
  }

  // ---- charts on the time axis ---------------------------------------------
  var VIEW = D.time.view ? arr(D.time.view) : [D.time.lo, D.time.hi];
  function timeFrame(svg, W, H, yMax, yFormat, yLabel) {
    var M = { l: 52, r: 12, t: 10, b: 24 };
    clear(svg);
    svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    var f = {
      svg: svg, W: W, H: H, M: M,
      x: function (t) { return M.l + (t - VIEW[0]) / (VIEW[1] - VIEW[0]) * (W - M.l - M.r); },
      y: function (v) { return H - M.b - v / yMax * (H - M.t - M.b); }
    };
    var grid = sv('g', { 'class': 'qm-grid' }), ax = sv('g', { 'class': 'qm-axis' });
    var ticks = niceTicks(0, yMax, 4);
    if (!yFormat) yFormat = tickFormat(ticks);
    ticks.forEach(function (v) {
      grid.appendChild(sv('line', { x1: M.l, x2: W - M.r, y1: f.y(v), y2: f.y(v) }));
      ax.appendChild(sv('text', { x: M.l - 5, y: f.y(v) + 4, 'text-anchor': 'end' }, yFormat(v)));
    });
    ax.appendChild(sv('line', { x1: M.l, x2: W - M.r, y1: H - M.b, y2: H - M.b }));
    arr(D.time.ticks).forEach(function (t, i) {
      ax.appendChild(sv('line', { x1: f.x(t), x2: f.x(t), y1: H - M.b, y2: H - M.b + 4 }));
      ax.appendChild(sv('text', { x: f.x(t), y: H - M.b + 16, 'text-anchor': 'middle' }, arr(D.time.tick_labels)[i]));
    });
    svg.appendChild(grid);
    svg.appendChild(ax);
    if (yLabel) svg.appendChild(sv('text', { 'class': 'qm-axis-label', x: M.l + 4, y: M.t + 8 }, yLabel));
    return f;
  }
  function linePath(f, ts, ys) {
    var d = '';
    for (var i = 0; i < ts.length; i++) {
      if (ys[i] === null) continue;
      d += (d ? 'L' : 'M') + f.x(ts[i]).toFixed(1) + ',' + f.y(ys[i]).toFixed(1);
    }
    return d;
  }
  // A crosshair that reads the nearest value off a series.
  function readout(f, ts, label) {
    var g = sv('g', { 'class': 'qm-hover', visibility: 'hidden' });
    var line = sv('line', { 'class': 'qm-cross', y1: f.M.t, y2: f.H - f.M.b });
    var text = sv('text', { 'class': 'qm-readout', y: f.M.t + 10 });
    g.appendChild(line); g.appendChild(text);
    f.svg.appendChild(g);
    f.svg.onmousemove = function (ev) {
      var box = f.svg.getBoundingClientRect();
      if (!box.width) return;
      var px = (ev.clientX - box.left) / box.width * f.W;
      var t = VIEW[0] + (px - f.M.l) / (f.W - f.M.l - f.M.r) * (VIEW[1] - VIEW[0]);
      var best = 0;
      for (var i = 1; i < ts.length; i++) if (Math.abs(ts[i] - t) < Math.abs(ts[best] - t)) best = i;
      var x = f.x(ts[best]);
      line.setAttribute('x1', x); line.setAttribute('x2', x);
      text.textContent = label(best);
      var right = x > f.W * 0.6;
      text.setAttribute('x', right ? x - 6 : x + 6);
      text.setAttribute('text-anchor', right ? 'end' : 'start');
      g.setAttribute('visibility', 'visible');
    };
    f.svg.onmouseleave = function () { g.setAttribute('visibility', 'hidden'); };
  }
  // The topic's expected proportion at each level of each covariate of
  // the document prior, the others at their typical values.
  function drawEffects(k) {
    var E = D.effects;
    if (!E) return;
    $('qm-effects-panel').hidden = false;
    $('qm-effects-note').textContent = 'Expected share of a document under the prior ' +
      arr(E.formula)[0] + ', other covariates at typical values.';
    var box = clear($('qm-effects'));
    arr(E.covariates).forEach(function (c) {
      var labels = arr(c.levels), p = arr(c.p).map(function (row) { return arr(row)[k]; });
      var top = maxOf(p);
      if (!(top > 0) || !isFinite(top)) top = 1;
      var rowH = 18, W = 460, left = 120, right = 56;
      var name = arr(c.name)[0];
      box.appendChild(el('h4', null, name));
      var svg = sv('svg', { 'class': 'qm-effect', role: 'img', viewBox: '0 0 ' + W + ' ' + (labels.length * rowH + 4),
                            'aria-label': 'Expected share of the topic by ' + name });
      labels.forEach(function (lab, i) {
        var y = i * rowH + 2, w = (W - left - right) * p[i] / top;
        svg.appendChild(sv('text', { x: left - 6, y: y + 12, 'text-anchor': 'end' }, lab));
        svg.appendChild(sv('rect', { 'class': 'qm-bar-in', x: left, y: y + 2, width: Math.max(w, 0.5).toFixed(1), height: rowH - 6 }));
        svg.appendChild(sv('text', { x: left + w + 4, y: y + 12 }, pct(p[i])));
      });
      box.appendChild(svg);
    });
  }
  function drawPrevalence(k) {
    var svg = $('qm-prevalence');
    if (!D.prevalence) {
      var f0 = timeFrame(svg, 560, 60, 1, function () { return ''; }, null);
      svg.appendChild(sv('text', { 'class': 'qm-empty', x: f0.M.l + 6, y: 28 },
                         'Prevalence over time is not available for this model.'));
      return;
    }
    var ts = arr(D.prevalence.time[k]), ys = arr(D.prevalence.y[k]);
    var lo = arr(D.prevalence.lower[k]), hi = arr(D.prevalence.upper[k]);
    var top = Math.max(maxOf(hi), maxOf(ys));
    if (!(top > 0) || !isFinite(top)) top = 1;
    var f = timeFrame(svg, 560, 210, top * 1.08, function (v) { return pct(v, v < 0.1 ? 1 : 0); },
                      'share of the tokens');
    var band = '';
    var ok = [];
    for (var i = 0; i < ts.length; i++) if (lo[i] !== null && hi[i] !== null) ok.push(i);
    ok.forEach(function (i, j) { band += (j ? 'L' : 'M') + f.x(ts[i]).toFixed(1) + ',' + f.y(hi[i]).toFixed(1); });
    ok.slice().reverse().forEach(function (i) { band += 'L' + f.x(ts[i]).toFixed(1) + ',' + f.y(lo[i]).toFixed(1); });
    if (band) svg.appendChild(sv('path', { id: 'qm-prevalence-band', 'class': 'qm-band', d: band + 'Z' }));
    svg.appendChild(sv('path', { id: 'qm-prevalence-line', 'class': 'qm-line', d: linePath(f, ts, ys) }));
    if (ts.length <= 80) {
      for (var p = 0; p < ts.length; p++) {
        if (ys[p] === null) continue;
        svg.appendChild(sv('circle', { 'class': 'qm-point', cx: f.x(ts[p]).toFixed(1), cy: f.y(ys[p]).toFixed(1), r: 2.2 }));
      }
    }
    readout(f, ts, function (i) {
      var st = D.prevalence.start ? arr(D.prevalence.start[k]) : [];
      var en = D.prevalence.end ? arr(D.prevalence.end[k]) : [];
      var s = (st.length ? st[i] + ' to ' + en[i] : formatTime(ts[i])) + ': ' + pct(ys[i]);
      if (lo[i] !== null && hi[i] !== null) s += ' (' + pct(lo[i]) + ' to ' + pct(hi[i]) + ')';
      return s;
    });
  }
  // Densities per day or per second are tiny numbers over long spans; show
  // them per the largest calendar unit that fits ten times into the span.
  function densityUnit() {
    var units = D.time.type === 'Date' ? [['day', 1], ['week', 7], ['year', 365.25]] :
      D.time.type === 'POSIXct' ? [['second', 1], ['minute', 60], ['hour', 3600], ['day', 86400],
                                   ['week', 604800], ['year', 31557600]] : null;
    if (!units) return { name: 'unit of time', size: 1 };
    var span = D.time.hi - D.time.lo, pick = units[0];
    units.forEach(function (u) { if (u[1] <= span / 10) pick = u; });
    return { name: pick[0], size: pick[1] };
  }
  var DENSITY_UNIT = densityUnit();
  function drawDensity(k) {
    var svg = $('qm-density');
    var ts = arr(D.density.time[k]);
    // A density is shown per calendar unit; a share of the text as it is.
    var label = arr(D.density.label)[0];
    var isDensity = !label || label === 'density';
    var size = isDensity ? DENSITY_UNIT.size : 1;
    var ys = arr(D.density.y[k]).map(function (v) { return v === null ? null : v * size; });
    var top = maxOf(ys);
    if (!(top > 0) || !isFinite(top)) top = 1;
    var f = timeFrame(svg, 560, 150, top * 1.08, null,
                      isDensity ? 'density per ' + DENSITY_UNIT.name : label);
    var d = linePath(f, ts, ys);
    d += 'L' + f.x(ts[ts.length - 1]).toFixed(1) + ',' + f.y(0).toFixed(1) + 'L' + f.x(ts[0]).toFixed(1) + ',' + f.y(0).toFixed(1) + 'Z';
    svg.appendChild(sv('path', { id: 'qm-density-path', 'class': 'qm-area', d: d }));
    // Every peak of a topic that rises more than once, else its one peak.
    var peaks = T.modes_at ? arr(T.modes_at[k]) : [arr(T.peak_at)[k]];
    peaks.forEach(function (peak) {
      if (peak === null || peak === undefined) return;
      svg.appendChild(sv('line', { 'class': 'qm-marker', x1: f.x(peak), x2: f.x(peak), y1: f.M.t, y2: f.H - f.M.b }));
    });
    readout(f, ts, function (i) { return formatTime(ts[i]) + ': ' + fmtNum(ys[i]); });
  }

  // ---- words chart ---------------------------------------------------------
  function drawWords(k) {
    var svg = $('qm-words');
    clear(svg);
    var rows = topWords(k, state.lambda);
    var W = 420, rowH = 17, L = 118, R = 52, H = rows.length * rowH + 4;
    svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    svg.style.maxHeight = H * 1.6 + 'px';
    var size = arr(T.size)[k];
    var maxCount = 0;
    rows.forEach(function (r) { maxCount = Math.max(maxCount, D.corpus_count[r.w], r.p * size); });
    if (!(maxCount > 0)) maxCount = 1;
    var scale = function (v) { return v / maxCount * (W - L - R); };
    var seeds = arr(D.words[k].s);
    rows.forEach(function (r, i) {
      var y = i * rowH + 2, word = D.vocab[r.w], all = D.corpus_count[r.w], inTopic = r.p * size;
      var seed = seeds.indexOf(r.w) >= 0;
      var g = sv('g', { 'class': seed ? 'qm-word qm-seed' : 'qm-word', 'data-word': word });
      g.appendChild(sv('title', null, word + (seed ? ' (seed word)' : '') + ': p(w | topic) = ' + r.p.toPrecision(3) + ', about ' +
                       fmtNum(inTopic) + ' of its ' + fmtNum(all) + ' tokens in this topic, lift ' +
                       (r.p / Math.exp(logCorpus[r.w])).toPrecision(3)));
      g.appendChild(sv('text', { x: L - 6, y: y + 12, 'text-anchor': 'end' }, seed ? word + '*' : word));
      g.appendChild(sv('rect', { 'class': 'qm-all', x: L, y: y + 2, height: rowH - 5, width: Math.max(1, scale(all)).toFixed(1) }));
      g.appendChild(sv('rect', { 'class': 'qm-in', x: L, y: y + 2, height: rowH - 5, width: Math.max(1, scale(Math.min(inTopic, all))).toFixed(1) }));
      g.appendChild(sv('text', { x: L + Math.max(1, scale(all)) + 4, y: y + 12, 'class': 'qm-axis-label' },
                       Math.round(100 * Math.min(1, inTopic / all)) + '%'));
      svg.appendChild(g);
    });
  }

  // ---- documents -------------------------------------------------------------
  function drawDocs(k) {
    var ol = clear($('qm-docs'));
    var d = D.documents[k];
    var names = arr(d.name), labels = arr(d.time_label), props = arr(d.proportion), texts = arr(d.text);
    var frag = document.createDocumentFragment();
    names.forEach(function (name, i) {
      var li = el('li', { 'class': 'qm-doc', 'data-document': name });
      var head = el('div', { 'class': 'qm-doc-head' });
      head.appendChild(el('span', { 'class': 'qm-doc-rank' }, '#' + (i + 1)));
      head.appendChild(el('span', { 'class': 'qm-doc-time' }, labels[i]));
      head.appendChild(el('span', { 'class': 'qm-doc-name' }, name));
      var prop = el('span', { 'class': 'qm-doc-prop' });
      var bar = el('span', { 'class': 'qm-bar' });
      bar.style.width = (60 * props[i]).toFixed(1) + 'px';
      prop.appendChild(bar);
      prop.appendChild(el('span', null, pct(props[i], 0) + ' of the document'));
      head.appendChild(prop);
      li.appendChild(head);
      if (D.has_texts && texts[i]) li.appendChild(el('p', { 'class': 'qm-doc-text' }, texts[i]));
      frag.appendChild(li);
    });
    ol.appendChild(frag);
  }

  // ---- selection and keys ----------------------------------------------------
  function select(k, focusItem) {
    if (!(k >= 0 && k < K)) return;
    var old = items[state.topic];
    if (old) { old.setAttribute('aria-selected', 'false'); old.tabIndex = -1; }
    if (mapDots[state.topic]) mapDots[state.topic].classList.remove('qm-on');
    state.topic = k;
    var li = items[k];
    li.setAttribute('aria-selected', 'true');
    li.tabIndex = 0;
    list.setAttribute('aria-activedescendant', li.id);
    if (mapDots[k]) {
      mapDots[k].classList.add('qm-on');
      mapDots[k].parentNode.appendChild(mapDots[k]);
    }
    if (li.scrollIntoView && !li.classList.contains('qm-hidden')) li.scrollIntoView({ block: 'nearest' });
    if (focusItem) li.focus({ preventScroll: true });
    $('qm-title').textContent = 'Topic ' + (k + 1) + ': ' + arr(T.label)[k];
    var facts = $('qm-facts');
    clear(facts);
    facts.appendChild(document.createTextNode(pct(arr(T.share)[k]) + ' of the tokens \u00b7 ' +
      (arr(T.peak)[k] ? 'peak ' + arr(T.peak)[k] : 'no interior peak') + ' \u00b7 mean ' + formatTime(arr(T.mean_at)[k]) +
      ' \u00b7 spread (sd) ' + spreadText(arr(T.sd)[k]) + ' '));
    var s = shapeOf(k);
    if (s) facts.appendChild(el('span', { 'class': 'qm-shape' }, s));
    var q = [];
    if (known(T.coherence, k)) q.push('coherence ' + arr(T.coherence)[k].toFixed(1));
    if (known(T.npmi, k)) q.push('NPMI ' + arr(T.npmi)[k].toFixed(3));
    if (known(T.exclusivity, k)) q.push('exclusivity ' + arr(T.exclusivity)[k].toFixed(2));
    if (T.found_in) {
      var r = arr(T.min_similarity)[k];
      q.push('found in ' + arr(T.found_in)[k] + ' of ' + T.n_chains + ' chains (smallest similarity ' +
        (r === null || r === undefined ? '?' : r.toFixed(2)) + ', mean ' +
        arr(T.chain_similarity)[k].toFixed(2) + ')');
    }
    if (q.length) facts.appendChild(document.createTextNode(' \u00b7 ' + q.join(' \u00b7 ')));
    drawWords(k);
    drawPrevalence(k);
    drawDensity(k);
    drawEffects(k);
    drawDocs(k);
    try { history.replaceState(null, '', '#topic=' + (k + 1)); } catch (e) { /* file: URLs may refuse */ }
  }
  function step(delta) {
    var vis = state.visible;
    if (!vis.length) return;
    var at = vis.indexOf(state.topic);
    var next = at < 0 ? 0 : Math.max(0, Math.min(vis.length - 1, at + delta));
    if (delta === Infinity) next = vis.length - 1;
    if (delta === -Infinity) next = 0;
    select(vis[next], list.contains(document.activeElement));
  }
  function onKey(ev) {
    var tag = ev.target && ev.target.tagName;
    if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
    var onSlider = tag === 'INPUT' && ev.target.type === 'range';
    if (onSlider && (ev.key === 'j' || ev.key === 'k')) {
      ev.preventDefault();
      step(ev.key === 'j' ? 1 : -1);
      return;
    }
    if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') {
      if (ev.key === 'Escape' && ev.target.id === 'qm-filter') { ev.target.blur(); list.focus(); }
      return;
    }
    var moves = { j: 1, ArrowDown: 1, k: -1, ArrowUp: -1, PageDown: 10, PageUp: -10, Home: -Infinity, End: Infinity };
    if (Object.prototype.hasOwnProperty.call(moves, ev.key)) {
      ev.preventDefault();
      step(moves[ev.key]);
    } else if (ev.key === '/') {
      ev.preventDefault();
      $('qm-filter').focus();
    } else if (ev.key === 'Enter' && ev.target.getAttribute && ev.target.getAttribute('data-topic')) {
      select(+ev.target.getAttribute('data-topic') - 1, true);
    }
  }

  function summary() {
    $('qm-summary').textContent = K + ' topics \u00b7 ' + D.n_documents.toLocaleString('en-US') + ' documents \u00b7 ' +
      D.n_tokens.toLocaleString('en-US') + ' tokens \u00b7 ' + D.n_terms.toLocaleString('en-US') + ' terms \u00b7 ' +
      arr(D.time.span_labels)[0] + ' to ' + arr(D.time.span_labels)[1];
    var src = D.sources, parts = [];
    for (var key in src) if (Object.prototype.hasOwnProperty.call(src, key)) parts.push(key + ': ' + src[key]);
    $('qm-footer').textContent = 'Made with quillmere\u2019s qm_explore(). Data from ' + parts.join('; ') + '.';
  }

  function start() {
    summary();
    buildMap();
    buildList();
    buildSort();
    sortList('peak');
    var lambda = $('qm-lambda');
    lambda.addEventListener('input', function () {
      state.lambda = +lambda.value;
      $('qm-lambda-value').textContent = state.lambda.toFixed(2);
      drawWords(state.topic);
    });
    $('qm-filter').addEventListener('input', function (ev) { applyFilter(ev.target.value); });
    document.addEventListener('keydown', onKey);
    var m = /topic=(\d+)/.exec(location.hash);
    var first = m ? +m[1] - 1 : state.order[0];
    select(first >= 0 && first < K ? first : state.order[0], false);
    if (window.performance && performance.mark) performance.mark('qm-ready');
  }
  start();
})();
