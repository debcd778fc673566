#pragma once
// Complete pages around page bodies: a paper sheet on a desk for the screen, plain pages for print and export.
// Each wrapper has a web-engine variant (webView2 true) and a light-view variant (webView2 false).

#include <QByteArray>
#include <QString>

class SettingsTree;

// Paper size and margins in whole millimetres.
struct PageSetup {
    int width = 210;
    int height = 297;
    int top = 10;
    int bottom = 10;
    int left = 19;
    int right = 19;

    friend bool operator==(const PageSetup&, const PageSetup&) = default;
};

// The page setup of a document kind: kinds 1 to 6 take the stored page group when there is one (group 0 of
// settings section kind + 1) and 210 x 297 with margins 10, 10, 19, 19 otherwise; any other kind has
// 210 x 297 with margins 10, 8, 19, 19 whatever is stored.
PageSetup PageSetupForKind(int kind, const PageSetup* stored);
// The same, reading the page group of the kind from the settings store (which may be null).
PageSetup PageSetupFromSettings(int kind, const SettingsTree* settings);

QString SheetPageHtml(const QString& body, const PageSetup& setup, bool webView2);
// With code highlighting, formulas, and the scripts of code blocks and returned images.
QString SheetPageHtmlWithHighlight(const QString& body, const PageSetup& setup, bool webView2);
// The sheet wrappers with the page setup of a document kind taken from the settings store.
QString SheetPageHtml(const QString& body, int kind, const SettingsTree* settings, bool webView2);
QString SheetPageHtmlWithHighlight(const QString& body, int kind, const SettingsTree* settings, bool webView2);
// A4 landscape print page.
QString PlainPageHtml(const QString& body, bool webView2);
// A4 portrait print page with highlighting, formulas and the page scripts.
QString PlainPageHtmlWithHighlight(const QString& body, bool webView2);

// The page icon font (its TrueType bytes), set once at start-up: every page then carries it in its style, so the
// first layout has the controls' signs at once, with no request for the font file and no search of the desktop's
// fonts for them meanwhile. Unset, or empty, the pages name the file among the web assets.
void SetIconFontData(const QByteArray& ttf);

// The Content-Security-Policy of every page, in this one place: scripts only from the program's assets (no inline
// script, no inline handler, no javascript: address runs), styles and fonts from the assets and the page itself,
// images also from data: addresses and the service's image host, nothing else (no connections, frames,
// objects, forms or base changes).
QString ContentSecurityPolicy();
// The meta element that carries it.
QString ContentSecurityPolicyMeta();
// html with the policy's meta element in front of everything but a leading document type, unless the page's
// head already starts with it.
QString WithContentSecurityPolicy(const QString& html);
