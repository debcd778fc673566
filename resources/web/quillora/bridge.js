// The bridge of a page of the program. It runs in the program's own script world, never in the page's, and the
// host object it talks to exists only here. Pages run no script of their own making, so the commands in their
// markup never run: on a real click this script reads the onclick text of the nearest element that has one,
// with the facts the page builders wrote beside it, and hands both to the host, which reads the command with
// the page-command table. It knows no page's markup, only these attributes:
//   data-tick   on an element that shows a mark when on: the mark; a click turns it on when it was empty and
//               off otherwise, and the command is told the state it turns to.
//   data-src    on a control that acts on a picture: the picture's address, resolved against the page.
// Clicked web links open in the system browser; any other link but an anchor of the page is refused.
(function () {
  if (window.__quilloraBridge) return;
  window.__quilloraBridge = true;
  var host = null, queue = [];
  function call(fn) { if (host) fn(host); else queue.push(fn); }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.quilloraHost;
    var pending = queue; queue = [];
    pending.forEach(function (fn) { fn(host); });
  });
  // A print layout's script (quillora/print-ready.js) tells the end of its typesetting by an event on the
  // document; only the host's world hears it here and passes it on.
  ["done", "failed"].forEach(function (state) {
    document.addEventListener("quillora-typeset-" + state, function () {
      call(function (h) { h.typesetSettled(state === "done"); });
    });
  });
  // The journal's new body put in place once its held rows had come (quillora/view-host.js): the outcome, for the
  // program, which takes it only for the build it is waiting for.
  document.addEventListener("quillora-body-replaced", function (e) {
    var d = e.detail;
    if (!d || typeof d.build !== "number") return;
    var keys = Array.isArray(d.keys) ? d.keys.map(String) : false;
    call(function (h) { h.bodyReplaced(d.build, keys); });
  });
  function clickFacts(el) {
    var facts = {};
    if (el.hasAttribute("data-tick")) {
      facts.ticked = el.innerText.trim() === "";
      el.textContent = facts.ticked ? el.getAttribute("data-tick") : "";
    }
    if (el.hasAttribute("data-src")) {
      try { facts.src = new URL(el.getAttribute("data-src"), document.baseURI).href; } catch (err) { facts.src = ""; }
    }
    return facts;
  }
  window.addEventListener("click", function (e) {
    if (!e.isTrusted || e.button !== 0) return;
    var target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!target) return;
    var el = target.closest("[onclick]");
    if (el) {
      var text = el.getAttribute("onclick") || "";
      var facts = clickFacts(el);
      if (el.closest("a[href]")) e.preventDefault();
      call(function (h) { h.pageClick(text, facts); });
      return;
    }
    var a = target.closest("a[href]");
    if (!a) return;
    var url = null;
    try { url = new URL(a.href); } catch (err) {}
    if (url && (url.protocol === "http:" || url.protocol === "https:") && url.host !== "appassets") {
      e.preventDefault();
      var href = url.href;
      call(function (h) { h.openLink(href); });
      return;
    }
    // An anchor in the page moves the page; any other link (a page beside the help page, a mail address)
    // leads nowhere the program can go, and the user is told so.
    var raw = a.getAttribute("href") || "";
    if (raw.charAt(0) === "#") return;
    e.preventDefault();
    call(function (h) { h.refuseLink(raw); });
  }, true);
})();
