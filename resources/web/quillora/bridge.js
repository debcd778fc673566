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
  function act(el) {
    var text = el.getAttribute("onclick") || "";
    var facts = clickFacts(el);
    if (el.getAttribute("role") === "checkbox") el.setAttribute("aria-checked", facts.ticked ? "true" : "false");
    call(function (h) { h.pageClick(text, facts); });
  }
  window.addEventListener("click", function (e) {
    if (!e.isTrusted || e.button !== 0) return;
    var target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!target) return;
    var el = target.closest("[onclick]");
    if (el) {
      if (el.closest("a[href]")) e.preventDefault();
      act(el);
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
  // The keyboard reaches what the mouse does. An element that acts on a click but takes no focus of its own (a
  // row, a cell, a card) becomes a Tab stop in the page's order and acts on Enter and Space as a button does; a
  // focused control shows a mark whatever the page's own style. Only the element that has the focus acts, never
  // the row around a focused cell. The stops are attributes the markup does not carry: before the journal puts
  // new content in place (quillora/view-host.js compares nodes with the markup) they are taken off, and given
  // back, with the focus, once it is in.
  var NATIVE = "a[href], button, input, select, textarea, summary, [contenteditable=''], [contenteditable='true']";
  var STOP = "quilloraStop";
  function mark(el) {
    if (el.nodeType !== 1 || !el.hasAttribute("onclick") || el.matches(NATIVE)) return;
    if (el.hasAttribute("tabindex") && !el.dataset[STOP]) return; // the page's own choice
    if (el.getAttribute("tabindex") !== "0") el.setAttribute("tabindex", "0");
    var role = el.hasAttribute("data-tick") ? "checkbox" : "button";
    if (el.getAttribute("role") !== role) el.setAttribute("role", role);
    if (role === "checkbox") el.setAttribute("aria-checked", el.textContent.trim() === "" ? "false" : "true");
    el.dataset[STOP] = "1";
  }
  function markIn(root) {
    if (!root || root.nodeType !== 1) return;
    mark(root);
    root.querySelectorAll("[onclick]").forEach(mark);
  }
  function unmarkAll() {
    document.querySelectorAll("[data-quillora-stop]").forEach(function (el) {
      el.removeAttribute("tabindex");
      el.removeAttribute("role");
      el.removeAttribute("aria-checked");
      delete el.dataset[STOP];
    });
  }
  var FOCUS_STYLE = "[data-quillora-stop]:focus-visible, a[href]:focus-visible, button:focus-visible " +
    "{ outline: 2px solid #1a5fb4 !important; outline-offset: -2px !important; }" +
    " tr[data-quillora-stop]:focus-visible > td { background-color: rgba(26, 95, 180, 0.10) !important; }";
  function addFocusStyle() {
    if (!document.head || document.getElementById("quillora-focus-style")) return;
    var style = document.createElement("style");
    style.id = "quillora-focus-style";
    style.textContent = FOCUS_STYLE;
    document.head.appendChild(style);
  }
  // The host is told whether the page has a stop at all: a page with none is no Tab stop of its window.
  var reported = null;
  function reportStops() {
    var has = !!document.querySelector(NATIVE + ", [data-quillora-stop]");
    if (has === reported) return;
    reported = has;
    call(function (h) { h.pageHasStops(has); });
  }
  var watching = null;
  function watch() {
    addFocusStyle();
    if (!document.body || watching) return;
    markIn(document.body);
    reportStops();
    watching = new MutationObserver(function (records) {
      records.forEach(function (r) {
        if (r.type === "attributes") mark(r.target);
        else r.addedNodes.forEach(markIn);
      });
      reportStops();
    });
    watching.observe(document.documentElement, {
      childList: true, subtree: true, attributes: true, attributeFilter: ["onclick", "tabindex"]
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();

  var focusedCommand = null;
  document.addEventListener("quillora-rows-leaving", function () {
    var f = document.activeElement;
    focusedCommand = f && f !== document.body && f.hasAttribute("onclick") ? f.getAttribute("onclick") : null;
    if (watching) watching.disconnect();
    watching = null;
    unmarkAll();
  });
  document.addEventListener("quillora-rows-replaced", function () {
    watch();
    var text = focusedCommand;
    focusedCommand = null;
    if (!text) return;
    var again = Array.prototype.find.call(document.querySelectorAll("[onclick]"), function (el) {
      return el.getAttribute("onclick") === text;
    });
    if (again) again.focus({ preventScroll: true });
  });

  // The page's Tab stops in order: at the last one Tab (at the first Shift+Tab) leaves the page, which the host
  // passes on to the window the page is in.
  function stops() {
    return Array.prototype.filter.call(document.querySelectorAll(NATIVE + ", [tabindex]"), function (el) {
      return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0;
    });
  }
  // The focus comes into the page from its window (a dialog's Tab): the first stop, or the last going back.
  function enter(forward) {
    var all = stops();
    if (all.length && all.indexOf(document.activeElement) < 0) all[forward ? 0 : all.length - 1].focus();
  }
  Object.defineProperty(window, "quilloraKeys", { value: Object.freeze({ enter: enter }) });
  window.addEventListener("keydown", function (e) {
    var el = e.target && e.target.nodeType === 1 ? e.target : null;
    if (!el || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "Tab") {
      if (!window.quilloraTabLeaves) return; // a window of its own: the engine goes round the page
      var all = stops(), at = all.indexOf(document.activeElement);
      var last = e.shiftKey ? at === 0 || (at < 0 && !all.length) : at === all.length - 1 || !all.length;
      if (!last) return;
      e.preventDefault();
      var forward = !e.shiftKey;
      call(function (h) { h.leavePage(forward); });
      return;
    }
    if ((e.key !== "Enter" && e.key !== " ") || e.shiftKey || !el.dataset[STOP]) return;
    e.preventDefault();
    e.stopPropagation();
    act(el);
    // The page's own scripts act on a click (quillora/page.js); the host heard this one already.
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  }, true);
})();
