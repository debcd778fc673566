// The later parts of a long body. Laying out a megabyte of text holds the first screen back for a second or more,
// so the body travels in the template just before this script (parsed, but neither styled nor laid out): the
// first part goes into the page at once, the rest after the page's load, a slice per frame, the slices growing
// with the page so that a very long one does not take a frame per slice. An element too big for a slice arrives
// as a copy of its tag that its children fill. Every node reaches the page in its order. A page loaded again in
// its view gets its body whole while it loads: the engine puts the view back where it was only while loading.
// The blocks of an answer's container arrive in groups of their own (plain blocks, so margins and looks stay the
// same): the engine lays a container out by walking all of its children, and a long answer's container with
// thousands of them was walked, and its results thrown away, each time a formula was typeset.
(function () {
  'use strict';
  var SLICE = 20000, GROUP = 40, moved = 0;
  var script = document.currentScript, held = script && script.previousElementSibling;
  if (!held || held.tagName !== 'TEMPLATE') return;
  var arrived = window.quilloraPage ? window.quilloraPage.partArrived : function () {};
  var stack = [{ from: held.content, to: held.parentNode, before: held, shell: null }];
  function place(top, node) {
    if (!top.grouped) { top.to.insertBefore(node, top.before); return; }
    if (!top.group || (node.nodeType === 1 && top.count === GROUP)) {
      top.group = document.createElement('div');
      top.group.className = 'md-part';
      top.to.insertBefore(top.group, top.before);
      top.count = 0;
    }
    top.group.appendChild(node);
    if (node.nodeType === 1) ++top.count;
  }
  function move(limit) {
    var budget = limit;
    while (stack.length) {
      var top = stack[stack.length - 1];
      var node = top.from.firstChild;
      if (!node) { stack.pop(); if (top.shell) arrived(top.shell, true); continue; }
      var size = node.nodeType === 1 ? node.textContent.length : (node.nodeValue || '').length;
      if (size > budget) {
        if (size <= limit) return true;
        if (node.nodeType === 1 && node.firstChild) {
          var shell = node.cloneNode(false);
          place(top, shell);
          node.remove();
          stack.push({ from: node, to: shell, before: null, shell: shell,
                       grouped: shell.classList.contains('mfc-md-container'), group: null, count: 0 });
          continue;
        }
        if (budget < limit) return true;
      }
      place(top, node);
      budget -= size;
      moved += size;
      arrived(node, false);
    }
    held.remove();
    script.remove();
    return false;
  }
  function step() {
    if (move(Math.min(Math.max(SLICE, moved / 16), 5 * SLICE)))
      requestAnimationFrame(function () { setTimeout(step, 0); });
  }
  var entry = performance.getEntriesByType('navigation')[0];
  if (move(entry && entry.type !== 'navigate' ? Infinity : SLICE))
    window.addEventListener('load', function () { requestAnimationFrame(function () { setTimeout(step, 0); }); });
})();
