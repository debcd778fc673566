// Print layouts only, loaded after page.js: loads MathJax and tells the program when the layout may go to paper.
// Once MathJax has typeset every formula and the fonts of its output are in, or as soon as typesetting cannot
// end (MathJax or one of its parts did not load, or typesetting failed), an event on the document says so; the
// program's own script world hears it. Nothing is polled.
(function () {
  'use strict';
  var told = false;
  function tell(state) {
    if (told) return;
    told = true;
    document.dispatchEvent(new Event('quillora-typeset-' + state));
  }
  var part = window.quilloraPrintPart;
  var config = window.MathJax || (window.MathJax = {});
  var startup = config.startup || (config.startup = {});
  var loader = config.loader || (config.loader = {});
  var options = config.options || (config.options = {});
  // Typeset a batch at a time, each in a task of its own and leaving MathJax's list of math items once its
  // output is in the page. Typesetting thousands of formulas in one task leaves the engine no moment to collect
  // what the typesetting threw away, and the render process dies of it on a long answer. The menu would keep
  // every item.
  options.enableMenu = false;
  startup.typeset = false;
  startup.pageReady = function () {
    var all = Array.prototype.slice.call(document.querySelectorAll('.math-inline, .math-display'));
    var at = 0;
    function next() {
      if (at >= all.length) return Promise.resolve();
      var batch = all.slice(at, at += 100);
      return MathJax.typesetPromise(batch)
        .then(function () { MathJax.typesetClear(batch); })
        .then(function () { return new Promise(function (go) { setTimeout(go, 0); }); })
        .then(next);
    }
    return next();
  };
  var ready = startup.ready;
  startup.ready = function () {
    if (ready) ready(); else MathJax.startup.defaultReady();
    MathJax.startup.promise
      .then(function () {
        void document.body.offsetHeight; // lays the output out, so that its fonts start loading
        return document.fonts.ready;
      })
      .then(function () { fitTables(); fitFormulas(); })
      .then(function () { tell('done'); }, function () { tell('failed'); });
  };
  loader.failed = function () { tell('failed'); };
  // On paper a formula is never cut: one wider than its column is scaled down to it, and one whose unbreakable
  // height is more than a sheet's is scaled down to a sheet, so that whatever size its TeX asks for, every line and
  // term is on a sheet. The sheet is the one the job prints on (window.quilloraSheet, CSS pixels of text height).
  function fitFormulas() {
    var sheet = (window.quilloraSheet && window.quilloraSheet.height) || 1000;
    var hosts = document.querySelectorAll('.math-display, .math-inline');
    var zooms = [];
    // Measured all before any is changed: one layout, not one per formula.
    hosts.forEach(function (host) {
      var width = Math.max(host.scrollWidth, host.offsetWidth);
      // A few pixels spare for the box's own margin and border, which scale with it.
      var column = (host.parentElement ? host.parentElement.clientWidth : width) - 6;
      var zoom = width > column && width > 0 ? column / width : 1;
      var tall = unbrokenHeight(host);
      if (tall * zoom > sheet) zoom = sheet / tall;
      zooms.push(zoom);
    });
    hosts.forEach(function (host, i) {
      if (zooms[i] < 1) host.style.zoom = String(Math.max(zooms[i], 1e-6));
    });
  }
  // A table keeps its words whole on paper (a word of a dozen letters is never set one letter a line): one wider
  // than its column is scaled down to it as a whole. Only a cell with a word too long for any sheet breaks it.
  function fitTables() {
    var wrappers = document.querySelectorAll('.table-wrapper');
    wrappers.forEach(function (wrapper) {
      wrapper.querySelectorAll('th, td').forEach(function (cell) {
        if (/\S{25,}/.test(cell.textContent)) cell.classList.add('long-words');
      });
    });
    var zooms = [];
    wrappers.forEach(function (wrapper) {
      var table = wrapper.querySelector('table');
      var width = table ? table.offsetWidth : 0;
      var column = wrapper.clientWidth - 6;
      zooms.push(width > column && width > 0 ? column / width : 1);
    });
    wrappers.forEach(function (wrapper, i) {
      if (zooms[i] < 1) wrapper.style.zoom = String(zooms[i]);
    });
  }
  // A display formula that is a table of rows (a derivation, cases, an unbracketed matrix) is laid out as a
  // table the sheets can break between its rows: only its tallest row must fit on a sheet. Any other formula is
  // one piece.
  function unbrokenHeight(host) {
    var rows = host.classList.contains('math-display') ? rowsOf(host) : null;
    if (!rows) return host.getBoundingClientRect().height;
    var tallest = 0;
    rows.forEach(function (row) { tallest = Math.max(tallest, row.getBoundingClientRect().height); });
    return tallest;
  }
  function rowsOf(host) {
    var container = host.querySelector('mjx-container');
    var table = container && container.querySelector('mjx-mtable');
    if (!table) return null;
    // Only a table that is the formula's whole output: each element above it holds nothing else (the container
    // itself also holds the formula's hidden text for assistive tools).
    for (var up = table; up.parentElement !== container; up = up.parentElement) {
      if (up.parentElement.children.length !== 1) return null;
    }
    var itable = table.querySelector('mjx-itable');
    var rows = itable ? itable.querySelectorAll(':scope > mjx-mtr, :scope > mjx-mlabeledtr') : [];
    if (rows.length < 2) return null;
    for (up = table.parentElement; up !== container; up = up.parentElement) up.style.display = 'block';
    table.style.display = 'block';
    [].forEach.call(table.children, function (child) { child.style.display = 'block'; });
    itable.style.display = 'table';
    itable.style.margin = '0 auto';
    [].forEach.call(rows, function (row) { row.style.breakInside = 'avoid'; });
    return rows;
  }
  // The engine's printing of a typeset layout costs far more than its typesetting, and most in the HTML output,
  // whose every glyph is a box of its own: on a long answer the render process runs out of memory mappings while
  // printing. Layouts with that much TeX are typeset as SVG, which prints at a fraction of the cost (its formulas
  // are drawn on paper, not written as text).
  var svgFromTexChars = 100000;
  var svg = config.svg || (config.svg = {});
  svg.fontCache = 'global';
  // Every part's share is made the same way, by the length of the blocks' text, in order. A part left with nothing
  // has no share and is not printed (the first always is).
  var keptEverywhere = { STYLE: 1, SCRIPT: 1, LINK: 1, META: 1, TITLE: 1, TEMPLATE: 1 };
  // Only plain wrappers are opened up; a formula, code block, picture, table or list stays whole in one part.
  var wrappers = { BODY: 1, DIV: 1, SECTION: 1, ARTICLE: 1, MAIN: 1 };
  var wrapperClasses = { page: 1, 'mfc-md-container': 1 };
  function opensUp(node, share) {
    if (node.nodeType !== 1 || !wrappers[node.tagName] || !node.firstChild) return false;
    for (var i = 0; i < node.classList.length; i++) {
      if (!wrapperClasses[node.classList[i]]) return false;
    }
    return node.textContent.length > share;
  }
  function blocksOf(root, share) {
    var blocks = [];
    (function collect(el) {
      for (var n = el.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 1 && keptEverywhere[n.tagName]) continue;
        if (n.nodeType !== 1 && n.nodeType !== 3) continue;
        if (opensUp(n, share)) collect(n); else blocks.push(n);
      }
    })(root);
    return blocks;
  }
  function texChars() {
    var tex = 0;
    document.querySelectorAll('.math-inline, .math-display').forEach(function (el) { tex += el.textContent.length; });
    return tex;
  }
  // Each part's layout, the whole document with only that part's blocks (null for a part with none), and the
  // whole layout's TeX, by which every part typesets the way the whole would.
  function shares(count) {
    var blocks = blocksOf(document.body, document.body.textContent.length / count);
    var weights = blocks.map(function (n) { return n.textContent.length; });
    var total = weights.reduce(function (a, b) { return a + b; }, 0);
    var at = 0, holds = [], partOf = [];
    blocks.forEach(function (n, i) {
      partOf[i] = total > 0 ? Math.min(count - 1, Math.floor((at + weights[i] / 2) * count / total)) : 0;
      at += weights[i];
      if (n.nodeType === 1 || /\S/.test(n.nodeValue)) holds[partOf[i]] = true;
    });
    var made = [];
    for (var index = 0; index < count; index++) {
      // The first part is printed even when no part holds anything, so that the PDF has a sheet.
      if (!holds[index] && (index > 0 || holds.some(Boolean))) {
        made.push(null);
        continue;
      }
      var taken = [];
      blocks.forEach(function (n, i) {
        if (partOf[i] === index) return;
        taken.push([n, n.parentNode, n.nextSibling]);
        n.parentNode.removeChild(n);
      });
      made.push('<!DOCTYPE html>\n' + document.documentElement.outerHTML);
      for (var t = taken.length - 1; t >= 0; t--) taken[t][1].insertBefore(taken[t][0], taken[t][2]);
    }
    return { tex: texChars(), parts: made };
  }
  // A long layout printed in parts is read whole once, by a page that only shares it out (the program takes the
  // shares from window.quilloraPrintShares) and typesets nothing; each part's page then holds only its share and
  // is told its place (window.quilloraPrintPart, set before the layout's scripts run).
  if (part && part.split) {
    // Before the page's own handlers change anything.
    document.addEventListener('readystatechange', function () {
      if (document.readyState === 'interactive') window.quilloraPrintShares = shares(part.count);
    });
    return;
  }
  document.addEventListener('DOMContentLoaded', function () {
    var tex = part && part.count > 1 ? part.tex : texChars();
    // The page's top padding belongs to the whole document's first sheet: a later part's own would open it lower
    // than any other sheet. (The layout has none at its foot: nothing spills onto a blank sheet.)
    if (part && part.index > 0) document.body.style.setProperty('padding-top', '0', 'important');
    var script = document.createElement('script');
    script.id = 'MathJax-script';
    script.async = true;
    script.src = 'https://appassets/math/es5/' + (tex > svgFromTexChars ? 'tex-svg.js' : 'tex-chtml.js');
    document.head.appendChild(script);
  });
  window.addEventListener('error', function (e) {
    if (e.target && e.target.id === 'MathJax-script') tell('failed');
  }, true);
  window.addEventListener('load', function () {
    if (!window.MathJax || !MathJax.startup || !MathJax.startup.promise) tell('failed');
  });
})();
