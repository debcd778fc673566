// The journal's long row tables. Only the rows near the screen are in the page's tree: ten thousand rows built
// as elements cost the page tens of microseconds and a few kilobytes each, read or not. The rows past the first
// screen come as data, a part of a table in a box (class held-rows) holding a JSON block that never runs, as high
// as the rows it stands for; a part becomes rows when the reader comes near it, and rows the reader has left far
// behind go back to their data, the box keeping the height they had. Rows are made from the table's row shape,
// which the program writes with its rows' markup: a field of the data is text, whatever it holds.
(function () {
  'use strict';
  if (window.quilloraRows || !window.IntersectionObserver) return;
  var NEAR = '1500px 0px', FAR = '6000px 0px';

  function rowsOf(held) { return held.closest('.rows'); }

  // A held part out of view stands in at the height per row the page's rows have (measured once) until it has
  // been shown once. The rows themselves are measured, from the top of the first to the bottom of the last:
  // a part's own box may not be laid out yet (new content just put in place) and then has its stand-in height,
  // not that of its rows; asking a row where it is lays it out.
  var measured = 0;
  function rowHeight() {
    if (!measured) {
      var parts = document.querySelectorAll('.rows > .part');
      for (var i = 0; i < parts.length && !measured; ++i) {
        var rows = parts[i].querySelectorAll('tr[onclick]');
        if (!rows.length) continue;
        var span = rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
        if (span > 0) measured = Math.max(1, span / rows.length);
      }
    }
    return measured || 44;
  }
  // A part of markup rows not laid out yet stands in at the height of its own rows and head.
  function sizeMarkupParts() {
    var estimate = rowHeight();
    document.querySelectorAll('.rows > .part').forEach(function (part) {
      var head = part.querySelector('th');
      var rows = part.querySelectorAll('tr[onclick]').length + (head ? 1 : 0);
      part.style.containIntrinsicSize = 'auto ' + Math.ceil(rows * estimate) + 'px';
    });
  }

  // Text whose line breaks are "\n", as text nodes and <br> elements, before the node at.
  function lines(at, text) {
    var pieces = String(text).split('\n');
    for (var i = 0; i < pieces.length; ++i) {
      if (i > 0) at.before(document.createElement('br'));
      if (pieces[i]) at.before(document.createTextNode(pieces[i]));
    }
  }

  // The shape of a table's rows (template.row-shape): one row as the program writes it, a slot (q-f) in place of
  // each field and the number data-id in place of the row's own in its attributes. Read once per table: the row
  // and where the number goes (the index of the element among the row and its descendants, the attribute, the
  // pieces around the number).
  function shapeOf(rows) {
    var template = rows.querySelector('template.row-shape');
    // A table kept through a refresh may have got another shape.
    if (rows.quilloraShape && rows.quilloraShape.template === template) return rows.quilloraShape;
    var row = template.content.querySelector('tr'), marker = template.dataset.id, numbered = [];
    [row].concat([].slice.call(row.querySelectorAll('*'))).forEach(function (e, k) {
      [].forEach.call(e.attributes, function (a) {
        if (a.value.indexOf(marker) >= 0) numbered.push([k, a.name, a.value.split(marker)]);
      });
    });
    rows.quilloraShape = { template: template, row: row, numbered: numbered };
    return rows.quilloraShape;
  }

  // One row of the shape: the row's number (its first field) in its attributes, each field as text in its slot,
  // a null field as what its slot holds.
  function makeRow(shape, r) {
    var tr = document.importNode(shape.row, true), all = tr.querySelectorAll('*'), id = String(Number(r[0]) | 0);
    shape.numbered.forEach(function (n) { (n[0] ? all[n[0] - 1] : tr).setAttribute(n[1], n[2].join(id)); });
    var slots = [].slice.call(tr.getElementsByTagName('q-f'));
    slots.forEach(function (slot, k) {
      if (r[k] == null) while (slot.firstChild) slot.before(slot.firstChild);
      else lines(slot, r[k]);
      slot.remove();
    });
    tr.normalize(); // a field and the text beside it are one text node, as the markup's
    return tr;
  }

  // A part's rows. Its block holds Russian text at a byte a character: a character in U+0080-U+00FF stands for one
  // of the Cyrillic block U+0400-U+047F (those of U+0080-U+00FF themselves are escapes).
  function unshift(c) { return String.fromCharCode(c.charCodeAt(0) + 0x380); }
  function dataOf(held) {
    var block = held.querySelector('script[type="application/json"]');
    try { return block ? JSON.parse(block.textContent.replace(/[\x80-\xff]/g, unshift)) : []; } catch (e) { return []; }
  }

  // A part made of held data, laid out as the table's first part: its box, table and columns, without the head.
  function makePart(held) {
    var rows = rowsOf(held), first = rows.querySelector('.part');
    var part = first.cloneNode(false), table = first.querySelector('table').cloneNode(false);
    part.setAttribute('data-made', ''); // a refresh replaces it whole (see the view's morph)
    var columns = first.querySelector('colgroup');
    if (columns) table.appendChild(columns.cloneNode(true));
    var body = document.createElement('tbody'), data = dataOf(held);
    var shape = shapeOf(rows);
    data.forEach(function (r) { body.appendChild(makeRow(shape, r)); });
    // Off screen the part is not laid out and stands in at its intrinsic size: that of its own rows, whatever
    // their number, not the markup parts' size it was cloned with.
    part.style.containIntrinsicSize = 'auto ' + Math.ceil(data.length * rowHeight()) + 'px';
    table.appendChild(body);
    part.appendChild(table);
    return part;
  }

  var near = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) { if (e.isIntersecting) show(e.target); });
  }, { rootMargin: NEAR });
  var far = new IntersectionObserver(function (entries) {
    entries.forEach(function (e) { if (!e.isIntersecting) hide(e.target, e.boundingClientRect.height); });
  }, { rootMargin: FAR });

  // A part above the window that becomes rows takes its real height in place of the estimate: the window moves
  // by the difference, so that the rows being read stay where they are.
  function show(held) {
    if (held.quilloraPart || !held.isConnected) return;
    near.unobserve(held);
    var box = held.getBoundingClientRect();
    var part = makePart(held);
    held.before(part);
    part.quilloraHeld = held;
    held.quilloraPart = part;
    held.style.display = 'none';
    if (box.top < 0) window.scrollBy(0, part.getBoundingClientRect().height - box.height);
    far.observe(part);
  }
  function hide(part, height) {
    var held = part.quilloraHeld;
    if (!held || !part.isConnected) return;
    far.unobserve(part);
    if (height > 0) held.style.height = height + 'px';
    held.style.display = '';
    held.quilloraPart = null;
    part.remove();
    near.observe(held);
  }

  var held = document.getElementsByClassName('held-rows');
  var toCome = document.getElementsByClassName('rows-to-come');
  function take() {
    var estimate = rowHeight();
    sizeMarkupParts();
    for (var i = 0; i < held.length; ++i) {
      held[i].style.height = Math.ceil((Number(held[i].dataset.rows) || 1) * estimate) + 'px';
      // A part whose rows stayed through new content put in place is watched as when it was made.
      if (held[i].quilloraPart) far.observe(held[i].quilloraPart);
      else near.observe(held[i]);
    }
    // The rows still to come stand in as high as the rows on screen, as their held parts will once they come:
    // a place on the scroll bar means the same row before and after.
    for (var k = 0; k < toCome.length; ++k)
      toCome[k].style.height = Math.ceil((Number(toCome[k].dataset.rows) || 0) * estimate) + 'px';
    document.documentElement.dataset.rowsSized = '1'; // the boxes take room from now on
  }

  // The reader's place as the number of a row in its table, when the window's top is in a box standing in for
  // rows (held or still to come): {table, title, row, within (the part of the row above the top)}. Null when the
  // top is on a real row or outside the tables: the program's own keeping of the place (by the row's number)
  // holds there.
  function isStandIn(e) {
    return (e.classList.contains('held-rows') || e.classList.contains('rows-to-come')) && e.style.display !== 'none';
  }
  function titleOf(rows) {
    for (var e = rows.previousElementSibling; e; e = e.previousElementSibling)
      if (e.matches('h3.group-title')) return e.textContent;
    return '';
  }
  function placeAtTop() {
    var tables = document.querySelectorAll('.rows');
    for (var t = 0; t < tables.length; ++t) {
      var box = tables[t].getBoundingClientRect();
      if (box.bottom <= 0) continue;
      if (box.top > 0) return null;
      var row = 0;
      for (var e = tables[t].firstElementChild; e; e = e.nextElementSibling) {
        var b = e.getBoundingClientRect(), n;
        if (e.classList.contains('part')) n = e.querySelectorAll('tr[onclick]').length;
        else if (isStandIn(e)) n = Number(e.dataset.rows) || 0;
        else continue;
        if (b.bottom <= 0) { row += n; continue; }
        if (!isStandIn(e) || b.height <= 0) return null;
        var at = Math.min(n - 1e-6, Math.max(0, -b.top / b.height * n));
        return { table: t, title: titleOf(tables[t]), row: row + Math.floor(at), within: at - Math.floor(at) };
      }
      return null;
    }
    return null;
  }
  // Takes the reader to such a place: the part holding the row is made rows, and the row comes where it was.
  function goTo(place) {
    var tables = document.querySelectorAll('.rows'), table = tables[place.table];
    if (!table || titleOf(table) !== place.title) {
      table = null;
      for (var t = 0; t < tables.length && !table; ++t) if (titleOf(tables[t]) === place.title) table = tables[t];
    }
    if (!table) return false;
    var left = place.row;
    for (var e = table.firstElementChild; e; e = e.nextElementSibling) {
      var standIn = isStandIn(e), rows = null, n;
      if (e.classList.contains('part')) n = (rows = e.querySelectorAll('tr[onclick]')).length;
      else if (standIn) n = Number(e.dataset.rows) || 0;
      else continue;
      if (left >= n) { left -= n; continue; }
      if (standIn && e.classList.contains('held-rows')) {
        show(e);
        rows = e.quilloraPart ? e.quilloraPart.querySelectorAll('tr[onclick]') : null;
      }
      if (rows && rows[left]) {
        var r = rows[left].getBoundingClientRect();
        window.scrollBy(0, r.top + place.within * r.height);
      } else {
        var b = e.getBoundingClientRect();
        window.scrollBy(0, b.top + (left + place.within) / n * b.height);
      }
      return true;
    }
    return false;
  }

  // The page keeps the reader's place itself (see show); the engine's own anchoring would move it twice, and
  // would move it at the first sizing too.
  document.documentElement.style.overflowAnchor = 'none';
  // The first sizing gives the boxes standing in for rows their room (below the rows first shown), so it keeps the
  // reader's place. It waits for the next frame: the engine scrolls on its own while the page is busy (a wheel
  // turned during a long task that ends with this script), and the page learns of such a scroll only as a frame
  // begins.
  var sized = false;
  requestAnimationFrame(function () {
    if (sized) return;
    sized = true;
    var loadedAt = window.scrollY > 0 ? placeAtTop() : null;
    take();
    if (loadedAt) goTo(loadedAt);
  });

  // The program is about to put new content in place of the page's body: the reader's place among rows that are
  // not there yet is kept by the row's number in its table.
  var leaving = null;
  document.addEventListener('quillora-rows-leaving', function () { leaving = placeAtTop(); });
  // The program put new content in place of the page's body: its parts are taken as a loaded page's are, and
  // nothing of the old content stays watched. A place kept here is said on the root (data-place-kept), so that the
  // program does not take the reader elsewhere.
  document.addEventListener('quillora-rows-replaced', function () {
    sized = true;
    near.disconnect();
    far.disconnect();
    measured = 0;
    take();
    var place = leaving;
    leaving = null;
    if (place && goTo(place)) document.documentElement.dataset.placeKept = '1';
  });

  // The program asks for the rows of a part by the number of a row in it (to take the reader back to it).
  document.addEventListener('quillora-show-row', function () {
    var row = Number(document.documentElement.dataset.showRow);
    var key = '[' + row + ',';
    for (var k = 0; k < held.length; ++k) {
      if (held[k].quilloraPart || held[k].textContent.indexOf(key) < 0) continue;
      if (dataOf(held[k]).some(function (r) { return Number(r[0]) === row; })) { show(held[k]); return; }
    }
  });

  // Parts not yet drawn stand in at an estimated height, so a jump to the end may stop short of where the end
  // turns out to be once the last rows are drawn: End follows the end until it stays put.
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'End' || e.altKey || e.shiftKey || e.defaultPrevented || e.target.isContentEditable ||
        /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName)) return;
    var frames = 0, still = 0;
    (function follow() {
      requestAnimationFrame(function () {
        var end = document.documentElement.scrollHeight - window.innerHeight;
        if (window.scrollY < end - 1) { window.scrollTo(window.scrollX, end); still = 0; } else ++still;
        if (still < 10 && ++frames < 120) follow();
      });
    })();
  });

  // Every held part is taken: it becomes rows when the reader comes near.
  document.documentElement.dataset.heldRows = '1';
  window.quilloraRows = true;
})();
