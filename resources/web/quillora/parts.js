// The later parts of a long body. Laying out a megabyte of text holds the first screen back for a second or more,
// so the body travels in the template just before this script (parsed, but neither styled nor laid out): the
// first part goes into the page at once, the rest after the page's load, a slice per frame, the slices growing
// with the page so that a very long one does not take a frame per slice. An element too big for a slice arrives
// as a copy of its tag that its children fill. Every node reaches the page in its order. A page loaded again in
// its view gets its body whole while it loads: the engine puts the view back where it was only while loading.
(function () {
  'use strict';
  var SLICE = 20000, moved = 0;
  var script = document.currentScript, held = script && script.previousElementSibling;
  if (!held || held.tagName !== 'TEMPLATE') return;
  var arrived = window.quilloraPage ? window.quilloraPage.partArrived : function () {};
  var stack = [{ from: held.content, to: held.parentNode, before: held, shell: null }];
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
          top.to.insertBefore(shell, top.before);
          node.remove();
          stack.push({ from: node, to: shell, before: null, shell: shell });
          continue;
        }
        if (budget < limit) return true;
      }
      top.to.insertBefore(node, top.before);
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
