// Print layouts only, loaded after page.js and before MathJax: tells the program when the layout may go to paper.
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
      .then(function () { tell('done'); }, function () { tell('failed'); });
  };
  loader.failed = function () { tell('failed'); };
  window.addEventListener('error', function (e) {
    if (e.target && e.target.id === 'MathJax-script') tell('failed');
  }, true);
  window.addEventListener('load', function () {
    if (!window.MathJax || !MathJax.startup || !MathJax.startup.promise) tell('failed');
  });
})();
