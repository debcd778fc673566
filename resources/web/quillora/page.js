// The program's own page script, loaded from the assets in the head of the pages with code and formulas.
// It configures MathJax (which loads after it), highlights code, and does what the page's own controls show:
// copy buttons, pictures, spoilers, the scroll-to-top button. The page policy runs no inline script, so a
// control is known by its onclick text, read here and never run; commands among them are the bridge's.
(function () {
  'use strict';
  if (window.quilloraPage) return;
  var script = document.currentScript;
  // On screen formulas and code are done as they come near the view; print layouts do everything at once.
  var lazy = !!(script && script.dataset.lazy === '1');
  // Paper layouts (print and PDF) get no controls: a button on paper is a glyph nobody can press.
  var paper = !!(script && script.dataset.paper === '1');

  var watches = [];
  function watchIn(watch, root, alone) {
    var found = alone ? [] : Array.prototype.slice.call(root.querySelectorAll(watch.selector));
    if (root.matches && root.matches(watch.selector)) found.unshift(root);
    if (!watch.observer) { if (found.length) watch.handle(found); return; }
    found.forEach(function (el) { watch.observer.observe(el); });
  }
  function whenInView(selector, handle) {
    var watch = { selector: selector, handle: handle, observer: null };
    if (window.IntersectionObserver) {
      watch.observer = new IntersectionObserver(function (entries) {
        var shown = [];
        entries.forEach(function (e) {
          if (e.isIntersecting) { watch.observer.unobserve(e.target); shown.push(e.target); }
        });
        if (shown.length) handle(shown);
      }, { rootMargin: '600px 0px' });
    }
    watches.push(watch);
    watchIn(watch, document, false);
  }
  // Elements that reach the page after it has loaded (the later parts of a long body).
  function partArrived(node, alone) {
    if (node.nodeType === 1) watches.forEach(function (watch) { watchIn(watch, node, alone); });
  }
  window.quilloraPage = { partArrived: partArrived };

  // TeX from answers makes no links but web ones, and no styles, classes or ids: the html and unicode
  // extensions are neither loaded on demand nor by \require, and the safe filter checks what is left.
  var tex = {
    autoload: { html: [], unicode: [] },
    require: { allow: { html: false, unicode: false, '[tex]/html': false, '[tex]/unicode': false } }
  };
  var config = {
    loader: { load: ['ui/safe'] },
    // The rules of every glyph come at once: rules added as new glyphs turn up restyle the whole page.
    chtml: { adaptiveCSS: false },
    tex: tex,
    options: {
      safeOptions: {
        allow: { URLs: 'safe', classes: 'none', cssIDs: 'none', styles: 'none' },
        safeProtocols: { http: true, https: true, file: false, javascript: false, data: false }
      }
    }
  };
  if (lazy) {
    // The context menu keeps every typeset formula's math item alive through its handlers.
    config.options.enableMenu = false;
    config.startup = {
      typeset: false,
      ready: function () { MathJax.startup.defaultReady(); parseInOneDocument(MathJax.startup.adaptor); },
      pageReady: function () { typesetNear(); return Promise.resolve(); }
    };
  }
  window.MathJax = config;

  // Each formula's hidden MathML copy (for screen readers) is markup the typesetter parses; it parsed each into a
  // document of its own, and a long answer's thousands of dead documents, freed at once, held the page still.
  // The markup is parsed in one inert document (no scripts, no loads, as before), which only lends the nodes.
  function parseInOneDocument(adaptor) {
    var parse = adaptor.parse, inert = null;
    adaptor.parse = function (text, kind) {
      if (kind !== undefined && kind !== 'text/html') return parse.call(adaptor, text, kind);
      inert = inert || document.implementation.createHTMLDocument('');
      inert.body.innerHTML = text;
      return inert;
    };
  }

  // Formulas are typeset as they come near the view, a few at a time, those nearest the middle of the view first,
  // with a frame drawn after each batch: typesetting a screen of formulas at once holds the page still for as
  // long as it takes. A batch is sized to take a few frames' time. A formula that leaves the neighbourhood
  // before its turn waits until it comes back. Each typeset formula keeps its output in the page and leaves
  // MathJax's list of math items: every later typeset call walks that list whole, so on a long page the cost of
  // a screen and the memory would grow with everything already read.
  // What is near is found from the scroll position in the formulas' document order, a few measurements per look:
  // an intersection observer watching every formula of a long answer costs the page more than the typesetting,
  // and its callbacks, run after the page changed, lay the whole page out again at once.
  var NEAR = 600, FAR = 3000;
  function typesetNear() {
    var all = [];          // every formula in the page, in document order
    var shown = new Set(); // typeset formulas whose output is in the page
    var batch = 4, running = false, looking = false;
    function add(found) {
      found.forEach(function (el) { if (el.quilloraAt === undefined) { el.quilloraAt = all.length; all.push(el); } });
      look();
    }
    // The first formula at or after from whose box ends below y. Boxes follow the document order; one in hidden
    // content has an empty box at the top of the view, which only makes the range wider.
    function firstBelow(y, from) {
      var lo = from, hi = all.length;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (all[mid].getBoundingClientRect().bottom < y) lo = mid + 1; else hi = mid;
      }
      return lo;
    }
    // One past the last formula at or after from whose box starts above y.
    function lastAbove(y, from) {
      var lo = from, hi = all.length;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (all[mid].getBoundingClientRect().top <= y) lo = mid + 1; else hi = mid;
      }
      return lo;
    }
    // The formulas within margin of the view: [from, to).
    function around(margin) {
      var from = firstBelow(-margin, 0);
      return { from: from, to: lastAbove(window.innerHeight + margin, from) };
    }
    // Outputs far from the view go aside, those coming near come back; everything is measured before anything
    // moves, so that the page is laid out once.
    function farOnes(range) {
      var leaving = [];
      shown.forEach(function (host) {
        if (host.quilloraAt < range.from || host.quilloraAt >= range.to || !host.isConnected)
          leaving.push({ host: host, box: host.getBoundingClientRect() });
      });
      return leaving;
    }
    function tidy(range, leaving) {
      leaving.forEach(function (far) { shown.delete(far.host); putAside(far.host, far.box); });
      for (var i = range.from; i < range.to; ++i) {
        if (all[i].quilloraOutput) { bringBack(all[i]); shown.add(all[i]); }
      }
    }
    function look() {
      if (looking) return;
      looking = true;
      afterFrame(function () {
        looking = false;
        if (!running) next();
      });
    }
    // After the next frame; a page that draws none (hidden) goes on all the same, at a slower pace.
    function afterFrame(go) {
      var gone = false;
      function once() { if (!gone) { gone = true; go(); } }
      requestAnimationFrame(function () { setTimeout(once, 0); });
      setTimeout(once, 200);
    }
    function next() {
      running = false;
      if (!all.length) return;
      var range = around(NEAR), middle = window.innerHeight / 2, near = [];
      for (var i = range.from; i < range.to; ++i) {
        var el = all[i];
        if (el.quilloraDone) continue;
        var box = el.getBoundingClientRect();
        if (box.bottom >= -NEAR && box.top <= window.innerHeight + NEAR && el.getClientRects().length)
          near.push({ el: el, away: Math.abs((box.top + box.bottom) / 2 - middle) });
      }
      var kept = around(FAR);
      tidy(kept, farOnes(kept));
      if (!near.length) return;
      running = true;
      var chosen = near.sort(function (a, b) { return a.away - b.away; }).slice(0, batch)
        .map(function (n) { return n.el; })
        .sort(function (a, b) { return a.quilloraAt - b.quilloraAt; });
      chosen.forEach(function (el) { el.quilloraDone = true; });
      var started = performance.now();
      // Whatever becomes of a batch, the next one follows.
      new Promise(function (done) { done(MathJax.typesetPromise(chosen)); }).then(function () {
        MathJax.typesetClear(chosen);
        chosen.forEach(function (el) { shown.add(el); markOverflow(el); });
      }).catch(function () {}).then(function () {
        var took = Math.max(performance.now() - started, 1);
        batch = Math.max(2, Math.min(24, Math.round(batch * 60 / took) || 2));
        afterFrame(next);
      });
    }
    window.addEventListener('scroll', look, { passive: true });
    window.addEventListener('resize', look);
    // Formulas also come near with no scroll: a picture loads, a spoiler opens, typeset formulas above grow.
    if (window.ResizeObserver) new ResizeObserver(look).observe(document.body);
    var formulas = { selector: '.math-inline, .math-display', observer: null, handle: add };
    watches.push(formulas);
    watchIn(formulas, document, false);
  }

  // An inline formula larger than its bound scrolls within it, so that every term can be reached; the others stay
  // plain boxes that sit on the line by their baseline.
  function markOverflow(host) {
    if (!host.classList.contains('math-inline')) return;
    var inner = host.firstElementChild;
    if (!inner) return;
    var box = inner.getBoundingClientRect();
    if (box.width > host.clientWidth + 1 || box.height > host.clientHeight + 1)
      host.classList.add('math-overflows');
  }

  // A typeset formula far from the view lends its output to nobody: taken out of the page, the output costs no
  // style or layout, which on a long answer is most of what the formulas cost. It comes back, not typeset again,
  // when the reader comes near; meanwhile its place keeps the size it had. It is kept as its markup, not as its
  // nodes: nodes kept aside stay in the page's memory, and the engine's collector, which goes through every one
  // of them, would hold the page for longer the further the reader goes.
  function putAside(host, box) {
    if (host.quilloraOutput || !host.firstChild) return;
    if (host.classList.contains('math-inline')) {
      host.style.display = 'inline-block';
      host.style.verticalAlign = 'middle';
      host.style.width = box.width + 'px';
    }
    host.style.height = box.height + 'px';
    host.quilloraOutput = host.innerHTML;
    host.textContent = '';
  }
  function bringBack(host) {
    host.innerHTML = host.quilloraOutput;
    host.quilloraOutput = null;
    host.style.display = host.style.width = host.style.height = host.style.verticalAlign = '';
  }

  document.addEventListener('DOMContentLoaded', function () {
    if (!window.hljs) return;
    if (lazy)
      whenInView('pre code', function (shown) { shown.forEach(function (el) { hljs.highlightElement(el); }); });
    else
      hljs.highlightAll();
  });

  // A code block arrives with its label alone: its header, the label beside a copy button, is made here, so that
  // an answer of many small blocks does not carry that markup once per block. The click handler below knows the
  // button by its onclick text.
  function addCodeHeaders(labels) {
    if (paper) return; // the label alone already stands where the header would
    labels.forEach(function (label) {
      var header = document.createElement('div');
      header.className = 'code-header';
      label.parentNode.insertBefore(header, label);
      header.appendChild(label);
      var button = document.createElement('div');
      button.className = 'copy-button';
      button.setAttribute('onclick', 'copyCode(this)');
      var sign = document.createElement('span');
      sign.className = 'copy-text';
      sign.textContent = '\u29C9 \u00a0';
      button.appendChild(sign);
      header.appendChild(button);
    });
  }
  // Every block gets its header as soon as it is in the page: a header made later would move what is read.
  document.addEventListener('DOMContentLoaded', function () {
    var watch = { selector: '.code-container > .language-label', handle: addCodeHeaders, observer: null };
    watches.push(watch);
    watchIn(watch, document, false);
  });

  function copyCode(button) {
    var container = button.closest('.code-container');
    var code = container ? container.querySelector('code') : null;
    if (!code) return;
    var text = code.textContent.trim();
    if (!text) {
      // "The text to copy is empty!" (the file stays ASCII: it may be read without a charset)
      alert('\u0422\u0435\u043a\u0441\u0442 \u0434\u043b\u044f \u043a\u043e\u043f\u0438\u0440\u043e\u0432\u0430\u043d\u0438\u044f \u043f\u0443\u0441\u0442!');
      return;
    }
    var area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    document.body.removeChild(area);
    var label = button.querySelector('.copy-text');
    if (label) {
      label.textContent = '\u2713  \u00a0';
      setTimeout(function () { label.textContent = '\u29C9 \u00a0'; }, 800);
    }
  }
  function openModal(button) {
    var box = button.closest('.img-container');
    var img = box ? box.querySelector('img') : null;
    var modal = document.getElementById('img-modal');
    var content = document.getElementById('modal-content');
    if (!img || !modal || !content) return;
    content.src = img.src;
    modal.style.display = 'flex';
  }
  // A spoiler's button names its box, mask, arrow and closed height.
  function toggleSpoiler(button) {
    var d = button.dataset;
    var box = document.getElementById(d.box);
    var mask = document.getElementById(d.mask);
    var arrow = document.getElementById(d.arrow);
    if (!box || !mask || !arrow) return;
    var closed = box.style.maxHeight === d.closed || box.style.maxHeight === '';
    if (closed) {
      box.style.maxHeight = box.scrollHeight + 'px';
      mask.style.display = 'none';
      arrow.style.transform = 'rotate(0deg)';
    } else {
      var before = box.offsetHeight;
      box.style.maxHeight = d.closed;
      mask.style.display = 'block';
      arrow.style.transform = 'rotate(180deg)';
      window.scrollBy(0, box.offsetHeight - before);
    }
  }
  var actions = {
    'copyCode(this)': copyCode,
    'openModal(this)': openModal,
    'toggleSpoiler()': toggleSpoiler,
    'toggleSpoiler2()': toggleSpoiler,
    "this.style.display='none'": function (el) { el.style.display = 'none'; },
    "window.scrollTo({top: 0, behavior: 'instant'});": function () { window.scrollTo({ top: 0, behavior: 'instant' }); }
  };
  // A picture shown large covers the page: Escape closes it as a click on it does.
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Escape') return;
    var modal = document.getElementById('img-modal');
    if (!modal || modal.style.display !== 'flex') return;
    modal.style.display = 'none';
    e.preventDefault();
    e.stopPropagation();
  }, true);
  document.addEventListener('click', function (e) {
    var target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    var el = target ? target.closest('[onclick]') : null;
    if (!el) return;
    var action = actions[el.getAttribute('onclick').trim()];
    if (action) action(el);
  });
})();
