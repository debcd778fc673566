// The request editor's side panel's side of its page, as window.quilloraPanel in the program's own script world
// (the page's scripts neither see nor replace it):
//   update(html, mark) -> bool   brings the shown page's body to that of the page html, node by node: elements
//                                that stay where they were stay the same elements, so that a press and its release
//                                on them still make a click. Only the page whose load carried mark (its
//                                meta quillora-panel) is changed; on any other the answer is false.
// The new page is parsed by DOMParser, which runs nothing and fetches nothing; the shown page's policy still rules
// what it shows.
(function () {
  'use strict';
  if (window.quilloraPanel) return;

  function sync(to, from) {
    var i;
    for (i = to.attributes.length - 1; i >= 0; --i) {
      if (!from.hasAttribute(to.attributes[i].name)) to.removeAttribute(to.attributes[i].name);
    }
    for (i = 0; i < from.attributes.length; ++i) {
      var a = from.attributes[i];
      if (to.getAttribute(a.name) !== a.value) to.setAttribute(a.name, a.value);
    }
    var have = to.childNodes, want = from.childNodes;
    for (i = 0; i < want.length; ++i) {
      var o = have[i], n = want[i];
      if (!o) to.appendChild(document.importNode(n, true));
      else if (o.nodeType !== n.nodeType || o.nodeName !== n.nodeName) to.replaceChild(document.importNode(n, true), o);
      else if (o.nodeType === 1) sync(o, n);
      else if (o.nodeValue !== n.nodeValue) o.nodeValue = n.nodeValue;
    }
    while (have.length > want.length) to.removeChild(to.lastChild);
  }

  function update(html, mark) {
    var shown = document.querySelector('meta[name="quillora-panel"]');
    if (!shown || shown.getAttribute('content') !== String(mark) || !document.body) return false;
    sync(document.body, new DOMParser().parseFromString(String(html), 'text/html').body);
    return true;
  }

  Object.defineProperty(window, 'quilloraPanel', {value: Object.freeze({update: update})});
})();
