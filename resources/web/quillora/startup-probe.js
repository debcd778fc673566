// The start-up bench's questions of a page (put on a page by app/startup_probe.cpp only when the bench asks for
// them, in the program's own script world), as the functions of window.quilloraProbe:
//
//   paint(), painted()             painted() is true once a frame after paint() has been presented;
//   rowsIn()                       true when no row of the journal is still to come, as rows or as data the rows
//                                  script has taken (quillora/rows.js);
//   scrollToEnd(), scrolled()      scrolled() is true once a scroll to the page's end has been painted and the end
//                                  stayed where it was: parts not yet drawn stand in with an estimated height,
//                                  which becomes the real one as they come into view.
(function () {
  'use strict';
  if (window.quilloraProbe) return;

  var marks = {painted: false, scrolled: false};
  function afterPaint(then) { requestAnimationFrame(function () { requestAnimationFrame(then); }); }

  function toEnd() {
    window.scrollTo(0, document.documentElement.scrollHeight);
    afterPaint(function () {
      var end = Math.max(0, document.documentElement.scrollHeight - window.innerHeight);
      if (Math.abs(window.scrollY - end) <= 1) marks.scrolled = true;
      else toEnd();
    });
  }

  Object.defineProperty(window, 'quilloraProbe', {
    value: Object.freeze({
      paint: function () {
        marks.painted = false;
        afterPaint(function () { marks.painted = true; });
      },
      painted: function () { return marks.painted; },
      rowsIn: function () {
        return document.readyState === 'complete' && !document.getElementsByClassName('rows-to-come').length &&
          (!document.getElementsByClassName('held-rows').length ||
           document.documentElement.dataset.heldRows === '1');
      },
      scrollToEnd: function () {
        marks.scrolled = false;
        toEnd();
      },
      scrolled: function () { return marks.scrolled; }
    })
  });
})();
