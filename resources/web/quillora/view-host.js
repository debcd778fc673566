// The document view's side of the pages it shows: what the program asks of a loaded page, as the functions of
// window.quilloraView. It runs in the program's own script world, like the bridge: the page's scripts neither
// see these functions nor can put others in their place, and they see only the DOM that both worlds share.
// It knows the journal's rows (quillora/rows.js): a part held as data is a box of class held-rows (data-part: its
// number in the page being built, data-key: its content's key) holding a JSON block, and the rows script is told
// of a new body by the events quillora-rows-leaving and quillora-rows-replaced, and asked for the rows of a part
// by quillora-show-row (the row's number in data-show-row on the root); it says a place it kept in
// data-place-kept, and that it has taken the held parts in data-held-rows.
//
//   loaded(shown, rows) -> keys       the page loaded as the view's page number shown (data-shown on the root);
//                                     keys: those of the held parts whose data the page holds. rows as for
//                                     readPlace: the reader's place is kept by it while the window has no height.
//   readPlace(rows) -> [x, y, row, top]
//                                     the reader's place: the scroll position, the number of the row at the
//                                     window's top ('' when none) and its distance below the top. rows selects
//                                     the cells that number the rows ('' when the page has none).
//   comeBack(rows, row, x, y, top)    takes the reader back to such a place: the row comes back to where it was
//                                     (made from its held part if need be); without it, the scroll position.
//   hold(build, token)                held parts of build number build, ahead of its body, taken as data from
//                                     the program's store by token: each part's text, or the key of one the page
//                                     already holds.
//   takePage(first, piece)            a piece of the new page's text (first: it starts the page).
//   replaceBody(build, rows, shown) -> keys | false | 'later'
//                                     puts the body of the page taken in place of the shown one, with the held
//                                     parts of build, and keeps the reader's place and selection; false when the
//                                     page lacks the rows script its held rows need, or a held part did not come
//                                     (the program then loads the page anew). keys as for loaded. 'later' while
//                                     held parts are still on their way: the outcome follows as the event
//                                     quillora-body-replaced, which the bridge hands to the program.
//
// A window behind another tab has no height, and the engine may take such a page back to its top: the place the
// reader last left it at, read while the window had a height, is where it comes back to once it has one again.
(function () {
  'use strict';
  if (window.quilloraView) return;

  var held = null; // {build, parts}: parts by number, a Text node or the key of a part the page holds
  var incoming = [];
  var json = 'script[type="application/json"]';

  function heldKeys() {
    var keys = [];
    document.querySelectorAll('.held-rows[data-key]').forEach(function (box) {
      var own = box.querySelector(json);
      if (own && own.firstChild) keys.push(box.dataset.key);
    });
    return keys;
  }

  // The place is the first numbered row reaching below the window's top. It is read on every scroll and change of
  // size, and the reader may be tens of thousands of rows down: the rows stand in document order, so it is found
  // by halving, stepping over rows that take no room.
  function readPlace(rows) {
    var cells = rows ? document.querySelectorAll(rows) : [];
    function laidOut(i) { // the first row from i on that takes room, and its box
      for (; i < cells.length; ++i) {
        var box = cells[i].parentNode.getBoundingClientRect();
        if (box.height > 0) return [i, box];
      }
      return null;
    }
    var low = 0, high = cells.length;
    while (low < high) {
      var mid = (low + high) >> 1, at = laidOut(mid);
      if (!at || at[1].bottom > 0) high = mid;
      else low = at[0] + 1;
    }
    var found = laidOut(low);
    if (found && found[1].bottom > 0)
      return [window.scrollX, window.scrollY, cells[found[0]].textContent, found[1].top];
    return [window.scrollX, window.scrollY, '', 0];
  }

  // Asks the rows script to make rows of the part that holds row number (a string).
  function showRow(number) {
    document.documentElement.dataset.showRow = number;
    document.dispatchEvent(new Event('quillora-show-row'));
  }

  function comeBack(rows, row, x, y, top) {
    function find() {
      var cells = rows ? document.querySelectorAll(rows) : [];
      for (var i = 0; i < cells.length; ++i)
        if (cells[i].textContent === String(row)) return cells[i].parentNode;
      return null;
    }
    var found = row > 0 ? find() : null;
    if (row > 0 && !found) {
      showRow(String(row));
      found = find();
    }
    if (found) window.scrollTo(x, window.scrollY + found.getBoundingClientRect().top - top);
    else window.scrollTo(x, y);
  }

  // Where a selection's end is: [row number, cell, text offset in the cell]; null outside numbered rows.
  function spot(rows, node, offset) {
    var el = node && (node.nodeType === 1 ? node : node.parentNode);
    var td = el && el.closest ? el.closest('td') : null, tr = td && td.parentNode;
    var number = tr && Array.prototype.find.call(tr.children, function (c) { return c.matches(rows); });
    if (!number) return null;
    var range = document.createRange();
    range.setStart(td, 0);
    range.setEnd(node, offset);
    return [number.textContent, Array.prototype.indexOf.call(tr.children, td), range.toString().length];
  }
  function readSelection(rows) {
    var sel = window.getSelection();
    if (!rows || !sel || !sel.rangeCount || sel.isCollapsed) return null;
    var from = spot(rows, sel.anchorNode, sel.anchorOffset), to = spot(rows, sel.focusNode, sel.focusOffset);
    return from && to ? {from: from, to: to} : null;
  }
  function findSpot(rows, s) {
    var cells = document.querySelectorAll(rows);
    for (var i = 0; i < cells.length; ++i) {
      if (cells[i].textContent !== s[0]) continue;
      var td = cells[i].parentNode.children[s[1]];
      if (!td) return null;
      var walk = document.createTreeWalker(td, NodeFilter.SHOW_TEXT), left = s[2], text = null;
      while ((text = walk.nextNode())) {
        if (left <= text.length) return [text, left];
        left -= text.length;
      }
      return left === 0 ? [td, td.childNodes.length] : null;
    }
    return null;
  }
  // The selection goes back on the same rows, unless the reader has made another meanwhile.
  function restoreSelection(rows, was) {
    var sel = window.getSelection();
    if (!was || (sel.rangeCount && !sel.isCollapsed)) return;
    showRow(was.from[0]);
    showRow(was.to[0]);
    var from = findSpot(rows, was.from), to = findSpot(rows, was.to);
    if (from && to) sel.setBaseAndExtent(from[0], from[1], to[0], to[1]);
  }

  // A piece of held data, read as data and never run: one part after another, "<part>:<bytes>:" and its text at a
  // byte a character, "<part>w<bytes>:" and its text in UTF-16LE, or "<part>=<key>;" for a part the page holds.
  // Each part is made a text node at once: the page turns it into its own text while the rest is still coming.
  var wide = new TextDecoder('utf-16le');
  function narrow(bytes, from, to) {
    var text = '';
    for (var i = from; i < to; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
    return text;
  }
  function readParts(bytes, parts) {
    var at = 0;
    function number(end) {
      var n = 0, from = at;
      while (at < bytes.length && bytes[at] >= 48 && bytes[at] <= 57) n = n * 10 + bytes[at++] - 48;
      return at > from && at < bytes.length && bytes[at++] === end ? n : -1;
    }
    while (at < bytes.length) {
      var from = at;
      while (at < bytes.length && bytes[at] >= 48 && bytes[at] <= 57) ++at;
      var part = narrow(bytes, from, at), kind = bytes[at++];
      if (!part) return;
      if (kind === 61) { // '=': a key
        from = at;
        while (at < bytes.length && bytes[at] !== 59) ++at;
        parts[part] = narrow(bytes, from, at++);
        continue;
      }
      var n = number(58);
      if ((kind !== 58 && kind !== 119) || n < 0 || at + n > bytes.length) return;
      var text = kind === 58 ? narrow(bytes, at, at + n) : wide.decode(bytes.subarray(at, at + n));
      parts[part] = document.createTextNode(text);
      at += n;
    }
  }
  // The parts come as data while the body is still being built; a body put in place before they are all in
  // waits for them (see replaceBody).
  function hold(build, token) {
    if (!held || held.build !== build) held = {build: build, parts: [], coming: 0, then: null};
    var h = held;
    ++h.coming;
    var request = new XMLHttpRequest(); // fetch() does not reach the program's scheme
    request.open('GET', 'appassets://appassets/held/' + token);
    request.responseType = 'arraybuffer';
    request.onloadend = function () {
      try {
        if (request.status === 200 && request.response) readParts(new Uint8Array(request.response), h.parts);
      } catch (e) {
        // A part that did not come leaves its body refused.
      }
      request = null;
      if (--h.coming > 0 || !h.then) return;
      var then = h.then;
      h.then = null;
      then();
    };
    request.send();
  }

  function takePage(first, piece) {
    if (first) incoming = [];
    incoming.push(piece);
  }

  // What fills each held box of body: [its JSON block, a Text node or the shown page's block of the same key];
  // null when one cannot be filled.
  function fillsOf(body, parts) {
    var boxes = body.getElementsByClassName('held-rows');
    var kept = null, fills = [];
    for (var i = 0; i < boxes.length; ++i) {
      var part = boxes[i].dataset.part;
      if (part === undefined) continue;
      var block = boxes[i].querySelector(json);
      var data = parts[part];
      if (typeof data === 'string') {
        if (!kept) {
          kept = {};
          document.querySelectorAll('.held-rows[data-key]').forEach(function (box) {
            var own = box.querySelector(json);
            if (own && own.firstChild) kept[box.dataset.key] = own;
          });
        }
        data = data === boxes[i].dataset.key && kept.hasOwnProperty(data) ? kept[data] : null;
        if (data) delete kept[boxes[i].dataset.key];
      } else if (!(data instanceof Text)) {
        data = null;
      }
      if (!block || !data) return null;
      fills.push([block, data]);
    }
    return fills;
  }

  // The new page is parsed apart (no script of it runs, nothing of it loads), its body adopted and put in place
  // of the shown one's (see morph); the page's scripts stay those it loaded. While held parts of its build are still on their way it answers 'later'
  // and says the outcome, once they are in, by the event quillora-body-replaced ({build, keys}) that the bridge
  // hands to the program; a newer build's parts coming first leave it refused.
  function replaceBody(build, rows, shown) {
    var html = incoming.join('');
    incoming = [];
    var h = held && held.build === build ? held : null;
    held = null;
    if (!h || !h.coming) return putBody(rows, shown, html, h ? h.parts : []);
    held = h;
    h.then = function () {
      var keys = false;
      try {
        if (held === h) keys = putBody(rows, shown, html, h.parts);
      } catch (e) {
        keys = false;
      }
      if (held === h) held = null;
      document.dispatchEvent(new CustomEvent('quillora-body-replaced', {detail: {build: build, keys: keys}}));
    };
    return 'later';
  }
  // The new body takes the shown one's place node by node: a node equal to the new one stays as it is, laid
  // out, its text shaped and a part at the size it was last drawn at, so that a refresh that adds a row lays out
  // that row, not the screen. A template is equal only with equal content (isEqualNode does not look into it).
  // Boxes of held rows and the rows the rows script made of them (data-made) are never changed in place: they
  // carry that script's state. A box whose data the new body holds unchanged (its key), with the rows made of it,
  // stays whole in place of the new box (kept: the new box -> the shown one's block), so the rows the reader is at
  // are neither made nor laid out again; any other is replaced whole.
  var LOOK_AHEAD = 32;
  function equal(a, b) {
    if (!a.isEqualNode(b)) return false;
    if (a.nodeType !== 1 && a.nodeType !== 11) return true;
    var ta = a.nodeName === 'TEMPLATE' ? [a] : a.querySelectorAll('template');
    var tb = b.nodeName === 'TEMPLATE' ? [b] : b.querySelectorAll('template');
    for (var i = 0; i < ta.length; ++i) if (!equal(ta[i].content, tb[i].content)) return false;
    return true;
  }
  function changeable(live, fresh) {
    return live.nodeType === 1 && fresh.nodeType === 1 && live.nodeName === fresh.nodeName &&
      !/^(TR|SCRIPT|TEMPLATE|STYLE)$/.test(live.nodeName) && live.getAttribute('class') === fresh.getAttribute('class') &&
      !live.classList.contains('held-rows') && !live.hasAttribute('data-made');
  }
  function syncAttributes(live, fresh) {
    for (var i = live.attributes.length - 1; i >= 0; --i)
      if (!fresh.hasAttribute(live.attributes[i].name)) live.removeAttribute(live.attributes[i].name);
    for (var k = 0; k < fresh.attributes.length; ++k) {
      var a = fresh.attributes[k];
      if (live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
    }
  }
  // Never equal to a node of a new body: a held box's data has just been moved into the new one's, and made parts
  // are not in any markup. Not compared, since comparing each is a deep walk.
  function neverKept(node) {
    return node.nodeType === 1 && (node.classList.contains('held-rows') || node.hasAttribute('data-made'));
  }
  // The rows made of the held box box (they stand right before it), or null.
  function madeOf(box) {
    var made = box.previousSibling;
    return made && made.nodeType === 1 && made.hasAttribute('data-made') ? made : null;
  }
  // Whether node is at or after from among its siblings.
  function notBefore(from, node) {
    return !!from && (from === node || !!(from.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING));
  }
  function morph(live, fresh, kept) {
    syncAttributes(live, fresh);
    var at = live.firstChild;
    while (fresh.firstChild) {
      var next = fresh.firstChild, match = null, probe = neverKept(next) ? null : at;
      var own = kept.get(next), box = own && own.parentNode, made = box && madeOf(box);
      if (made && box.parentNode === live && notBefore(at, made)) {
        while (at !== made) {
          var passed = at;
          at = at.nextSibling;
          live.removeChild(passed);
        }
        kept.delete(next);
        fresh.removeChild(next);
        at = box.nextSibling;
        continue;
      }
      for (var n = 0; probe && n < LOOK_AHEAD && !match; ++n, probe = probe.nextSibling)
        if (!neverKept(probe) && equal(probe, next)) match = probe;
      if (match) {
        while (at !== match) {
          var gone = at;
          at = at.nextSibling;
          live.removeChild(gone);
        }
        fresh.removeChild(next);
        at = match.nextSibling;
      } else if (at && changeable(at, next)) {
        fresh.removeChild(next);
        morph(at, next, kept);
        at = at.nextSibling;
      } else {
        live.insertBefore(next, at);
      }
    }
    while (at) {
      var rest = at;
      at = at.nextSibling;
      live.removeChild(rest);
    }
  }

  function moveData(from, to) {
    while (from.firstChild) to.appendChild(from.firstChild);
  }

  function putBody(rows, shown, html, parts) {
    placeRows = rows;
    var root = document.documentElement;
    var body = new DOMParser().parseFromString(html, 'text/html').body;
    if (!body || !document.body) return false;
    body.querySelectorAll('script[src]').forEach(function (s) { s.remove(); });
    if (body.getElementsByClassName('held-rows').length && root.dataset.heldRows !== '1') return false;
    var fills = fillsOf(body, parts);
    if (!fills) return false;
    body = document.adoptNode(body);
    // A shown box with rows made of it may stay in place of the new one (see morph): its data moves only when it
    // does not.
    var kept = new Map();
    fills.forEach(function (fill) {
      if (fill[1] instanceof Text) fill[0].appendChild(fill[1]);
      else if (madeOf(fill[1].parentNode)) kept.set(fill[0].parentNode, fill[1]);
      else moveData(fill[1], fill[0]);
    });
    document.dispatchEvent(new Event('quillora-rows-leaving'));
    var before = placeBeforeHidden(), place = before || readPlace(rows), selection = readSelection(rows);
    morph(document.body, body, kept);
    kept.forEach(function (own, box) { moveData(own, box.querySelector(json)); });
    // As with a body replaced whole, no selection stays on the old content: one on numbered rows is put back below.
    window.getSelection().removeAllRanges();
    root.dataset.shown = String(shown);
    document.dispatchEvent(new Event('quillora-rows-replaced'));
    var kept = root.dataset.placeKept === '1';
    delete root.dataset.placeKept;
    if (before) {
      if (window.innerHeight > 0) holdPlace(before); // else once the window has its height again
    } else if (!kept && place[1] > 0) {
      comeBack(rows, Number(place[2]) || 0, place[0], place[1], place[3]);
    }
    restoreSelection(rows, selection);
    return heldKeys();
  }

  var placeRows = '', lastPlace = null, noting = false, wasHigh = window.innerHeight > 0;
  // Read once a frame at most, in the frame drawn: reading the place lays out the rows. Scrolled onto rows not
  // made yet, it is read again until they are there.
  function notePlace(tries) {
    if (noting) return;
    noting = true;
    requestAnimationFrame(function () {
      noting = false;
      if (window.innerHeight === 0 || !wasHigh) return;
      lastPlace = readPlace(placeRows);
      var left = typeof tries === 'number' ? tries : 60;
      if (placeRows && lastPlace[1] > 0 && lastPlace[2] === '' && left > 0) notePlace(left - 1);
    });
  }
  window.addEventListener('scroll', function () { notePlace(); }, {passive: true});
  // Rows made or measured move the content under the reader without a scroll: the place is read again.
  function watchSize() { new ResizeObserver(function () { notePlace(); }).observe(document.documentElement); }
  if (window.ResizeObserver) {
    if (document.documentElement) watchSize();
    else document.addEventListener('DOMContentLoaded', watchSize);
  }
  // Takes the reader back to place and keeps the row there, frame after frame, until it stays put: the rows
  // around it are made and measured meanwhile. The reader's own scrolling ends it.
  var holding = 0;
  ['wheel', 'keydown', 'mousedown', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, function () { ++holding; }, {passive: true, capture: true});
  });
  function holdPlace(place) {
    var id = ++holding, still = 0, frames = 0;
    (function step() {
      if (id !== holding) return;
      var y = window.scrollY;
      comeBack(placeRows, Number(place[2]) || 0, place[0], place[1], place[3]);
      still = Math.abs(window.scrollY - y) < 1 ? still + 1 : 0;
      if (still < 3 && ++frames < 120) requestAnimationFrame(step);
    })();
  }
  // The place from before the window lost its height or was hidden, while it has not been seen again.
  function placeBeforeHidden() {
    return (window.innerHeight === 0 || !wasHigh) && lastPlace && lastPlace[1] > 0 ? lastPlace : null;
  }
  function seenAgain() {
    var high = window.innerHeight > 0, back = high ? placeBeforeHidden() : null;
    wasHigh = high;
    if (back) holdPlace(back);
    if (high) notePlace();
  }
  window.addEventListener('resize', seenAgain);
  // A page put behind another may be laid out at a size of nothing and scrolled to its top before it is drawn
  // again, with no resize seen in between: no scroll while it is hidden is the reader's.
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) wasHigh = false;
    else seenAgain();
  });

  function loaded(shown, rows) {
    document.documentElement.dataset.shown = String(shown);
    placeRows = rows || '';
    notePlace();
    return heldKeys();
  }

  Object.defineProperty(window, 'quilloraView', {
    value: Object.freeze({
      loaded: loaded,
      readPlace: readPlace,
      comeBack: comeBack,
      hold: hold,
      takePage: takePage,
      replaceBody: replaceBody
    })
  });
})();
