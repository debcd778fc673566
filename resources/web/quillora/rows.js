// The journal's long row tables. Only the rows near the screen are in the page's tree: ten thousand rows built
// as elements cost the page tens of microseconds and a few kilobytes each, read or not. The parts of a table
// that come after the page's load are held as their markup (the text of a box that is never laid out, as high
// as the rows it stands for) and become rows when the reader comes near them; rows that the reader has left far
// behind go back to their markup, their box keeping the height they had. The markup is the program's own,
// every field in it escaped where the page was built.
(function () {
  'use strict';
  if (window.quilloraRows || !window.IntersectionObserver) return;
  var NEAR = '1500px 0px', FAR = '6000px 0px';

  // A held part out of view stands in at the first part's height per row until it has been shown once.
  function rowHeight(held) {
    var rows = held.closest('.rows');
    if (!rows) return 44;
    if (!rows.quilloraRowHeight) {
      var first = rows.querySelector('.part');
      var count = first ? first.getElementsByTagName('tr').length : 0;
      rows.quilloraRowHeight = count ? Math.max(1, first.offsetHeight / count) : 44;
    }
    return rows.quilloraRowHeight;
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
    held.insertAdjacentHTML('beforebegin', held.textContent);
    var part = held.previousElementSibling;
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
  function arrived(held) {
    if (held.quilloraSeen) return;
    held.quilloraSeen = true;
    held.style.height = Math.ceil((Number(held.dataset.rows) || 1) * rowHeight(held)) + 'px';
    near.observe(held);
  }

  // Held parts are handed over by the program (the later-rows scripts); one asked for is shown at once.
  document.addEventListener('quillora-rows', function (e) { arrived(e.target); });
  document.addEventListener('quillora-show', function (e) { arrived(e.target); show(e.target); });
  Array.prototype.forEach.call(document.getElementsByClassName('held-rows'), arrived);
  // The page keeps the reader's place itself (see show); the engine's own anchoring would move it twice.
  document.documentElement.style.overflowAnchor = 'none';
  // The program hands parts over as markup only to a page that holds them so.
  document.documentElement.dataset.heldRows = '1';
  window.quilloraRows = true;
})();
