// The sheet a PDF job prints on (window.quilloraSheet.page: the @page rule the program wrote for the print dialog's
// size, orientation and margins), put last among the page's rules once the document is parsed, so that it wins over
// the layout's own. Runs in the program's own script world, on the pages of a PDF job only.
(function () {
  'use strict';
  var sheet = window.quilloraSheet;
  if (!sheet || !sheet.page) return;
  function put() {
    var style = document.createElement('style');
    style.textContent = sheet.page;
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', put, {once: true});
  else put();
})();
