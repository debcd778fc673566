#include "render/page_wrappers.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "render/inert_html.h"

#include <mutex>
#include <optional>
#include <string>

namespace {

QString WebHead()
{
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n") + ContentSecurityPolicyMeta()
           + QStringLiteral("<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n"
                            "<meta charset=\"utf-8\">\n");
}

QString LightHead()
{
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n") + ContentSecurityPolicyMeta()
           + QStringLiteral("<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n");
}

// An origin fit to stand in the policy: scheme, host and port only.
bool IsPlainOrigin(const std::string& origin)
{
    const std::size_t sep = origin.find("://");
    if (sep == std::string::npos || (origin.substr(0, sep) != "https" && origin.substr(0, sep) != "http"))
        return false;
    for (std::size_t i = sep + 3; i < origin.size(); ++i) {
        const char c = origin[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return origin.size() > sep + 3;
}

// The sheet is centred by its own margins, not by the desk: a desk that centres puts half of a sheet wider than
// the window left of the window's edge, where no scrolling reaches.
const QString kWebDesk = QStringLiteral(
    "body { background-color: #B0B7C9; display: flex; justify-content: flex-start; padding: 20px; margin: 0; }\n");

const QString kLightDesk
    = QStringLiteral("html, body { height: 100%; margin: 0; padding: 0; background-color: #B0B7C9; overflow: auto; }\n"
                     "body { display: table; width: 100%; height: 100%; }\n");

// The signs of the copy, zoom, save and scroll-to-top buttons are drawn by our own icon font: no desktop font
// has them. The font is in the page itself once the program has read it (a kilobyte): a font the page has to
// fetch holds its load, and the signs are laid out first in the desktop's fonts, none of which has them.
const QString kIconFontFile = QStringLiteral("url('https://appassets/fonts/quillora-icons.ttf')");

QString& IconFontSource()
{
    static QString source = kIconFontFile;
    return source;
}

std::mutex& IconFontMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString IconFontFace()
{
    QString source;
    {
        const std::lock_guard lock(IconFontMutex());
        source = IconFontSource();
    }
    return QStringLiteral("@font-face { font-family: 'Quillora Icons'; src: ") + source
           + QStringLiteral(" format('truetype'); }\n.scroll-top-btn { font-family: 'Quillora Icons', sans-serif; }\n");
}

// The light view knows the font from the program (it is registered with the application's fonts).
const QString kLightIcons
    = QStringLiteral(".win-icon, .copy-text, .scroll-top-btn { font-family: 'Quillora Icons'; }\n");

const QString kLightCentre
    = QStringLiteral("@media all and (-ms-high-contrast: none), (-ms-high-contrast: active) {\n"
                     "  .page { position: relative; top: 50%; left: 50%; transform: translate(-50%, -50%); }\n"
                     "}\n");

// A picture of an answer or a help page, also one inside a link, stays inside the sheet: a large one would cover
// the page and turn all of it into its link.
const QString kPictureBounds = QStringLiteral(
    ".page img { max-width: 100%; max-height: 1600px; height: auto; object-fit: contain; box-sizing: border-box; }\n");

// Styles of code blocks and returned images; the two "pre" rules of code containers are split off because
// the portrait print page goes without them.
const QString kBlockStylesHead = QStringLiteral(
    ".win-icon { font-family: 'Quillora Icons', 'Segoe Fluent Icons', 'Segoe MDL2 Assets'; font-size: 10pt; "
    "color: #4a4b4d; }\n"
    ".img-container { border: 0px solid #ccc; border-radius: 0px; max-width: 100%; display: flex; "
    "flex-direction: column; background: #f9f9f9; margin: 10px 0; }\n"
    ".img-header { background-color: #f1f5f9; border: 1px solid #e1e4e8; display: flex; border-radius: 6px; "
    "justify-content: space-between; padding: 12px 8px 4px 8px; margin-bottom: 6px; }\n"
    ".img-controls button { cursor: pointer; border: none; background: none; margin-left: 8px; font-size: 13px; "
    "line-height: 1; }\n"
    ".img-wrapper { overflow: auto; display: flex; justify-content: center; align-items: center; "
    "background: #fff; }\n"
    ".img-wrapper img { max-width: 100%; height: auto; display: block; }\n"
    "#img-modal { display: none; position: fixed; z-index: 9999; top: 0; left: 0; width: 100%; height: 100%; "
    "background: rgba(0,0,0,0.8); justify-content: center; align-items: center; cursor: zoom-out; }\n"
    "#img-modal img { max-width: 95%; max-height: 95%; box-shadow: 0 0 20px #000; }\n"
    ".code-container { margin: 16px 0px; margin-bottom: 20px; background-color: #f8f9fa; "
    "border: 1px solid #e1e4e8; border-radius: 12px; overflow: hidden; font-family: 'Segoe UI', system-ui; }\n");

const QString kBlockStylesPre
    = QStringLiteral(".code-container pre { margin: 0; padding: 6px 8px; overflow-x: auto; overflow-y: hidden; "
                     "white-space: pre; }\n"
                     ".code-container pre code { display: block; min-width: max-content; }\n");

const QString kBlockStylesTail = QStringLiteral(
    ".code-header { background-color: #f1f5f9; display: flex; justify-content: space-between; "
    "padding: 8px 10px; border-bottom: 1px solid #e1e4e8; }\n"
    ".language-label { color: #6a66d6; font-weight: 600; font-size: 11px; font-family: 'Segoe UI', sans-serif; }\n"
    ".copy-button { color: #6a737d; cursor: pointer; font-size: 12px; flex: none; margin-left: 8px; }\n"
    // A long label wraps beside the button, never pushing it out.
    ".language-label { min-width: 0; overflow-wrap: anywhere; }\n"
    ".copy-text { font-family: 'Quillora Icons', 'Segoe UI', sans-serif; }\n"
    ".copy-button:hover { text-decoration: none; }\n"
    "pre { padding: 4px; margin: 0; font-family: monospace; }\n"
    // A block's label stands alone until the page script puts it into the header with the copy button; it
    // already takes the header's place, so nothing moves then.
    ".code-container > .language-label { display: block; padding: 8px 10px; background-color: #f1f5f9; "
    "border-bottom: 1px solid #e1e4e8; }\n"
    ".code-container code { line-height: 1.4em; }\n");

const QString kPageScript = QStringLiteral("<script src=\"https://appassets/quillora/page.js\"></script>\n");

// The program's own page script comes first: it configures MathJax before MathJax loads. A print layout's
// script loads MathJax itself, in the output its formulas can be printed in.
QString WebLinks(bool lazy)
{
    const QString head = QStringLiteral("<link rel=\"stylesheet\" href=\"https://appassets/hl/styles/docco.min.css\">\n"
                                        "<script src=\"https://appassets/quillora/page.js\"");
    const QString highlight = QStringLiteral("<script src=\"https://appassets/hl/highlight.min.js\"></script>\n");
    if (!lazy)
        return head
               + QStringLiteral(
                   " data-paper=\"1\"></script>\n<script src=\"https://appassets/quillora/print-ready.js\"></script>\n")
               + highlight;
    return head + QStringLiteral(" data-lazy=\"1\"></script>\n") + highlight
           + QStringLiteral(
               "<script id=\"MathJax-script\" async src=\"https://appassets/math/es5/tex-chtml.js\"></script>\n");
}

// A long body reaches the page in parts (quillora/parts.js, which takes the template just before it).
constexpr qsizetype kPartsFrom = 64 * 1024; // characters of the body
const QString kLaterPartsOpen = QStringLiteral("<template>");
const QString kLaterParts = QStringLiteral("</template><script src=\"https://appassets/quillora/parts.js\"></script>");

// The body as it goes into a page on screen: a long one in parts, unless something in it could end the template
// early.
QString InParts(const QString& body)
{
    if (body.size() < kPartsFrom || body.contains(QLatin1String("</template"), Qt::CaseInsensitive))
        return body;
    QString html;
    html.reserve(body.size() + kLaterPartsOpen.size() + kLaterParts.size());
    html += kLaterPartsOpen;
    html += body;
    html += kLaterParts;
    return html;
}

const QString kLightLinks
    = QStringLiteral("<link rel=\"stylesheet\" href=\"https://appassets/styles/default.min.css\">\n"
                     "<script src=\"https://appassets/highlight.min.js\"></script>\n"
                     "<script src=\"https://appassets/languages/cpp.min.js\"></script>\n"
                     "<script src=\"https://appassets/quillora/page.js\"></script>\n");

QString SheetRule(const PageSetup& s)
{
    return QStringLiteral("background: white; width: %1mm; min-height: %2mm; border: 1px solid #4A618F; "
                          "box-shadow: 8px 8px 15px rgba(0,0,0,0.4); position: relative; box-sizing: border-box; "
                          "padding: %3mm %4mm %5mm %6mm;")
        .arg(s.width)
        .arg(s.height)
        .arg(s.top)
        .arg(s.right)
        .arg(s.bottom)
        .arg(s.left);
}

QString WebSheetStyles(const PageSetup& s)
{
    return IconFontFace() + kWebDesk + QStringLiteral(".page { ") + SheetRule(s)
           + QStringLiteral(" margin-left: auto; margin-right: auto; overflow-wrap: break-word; }\n") + kPictureBounds;
}

QString LightSheetStyles(const PageSetup& s)
{
    return kLightDesk + QStringLiteral(".page { ") + SheetRule(s)
           + QStringLiteral(" display: inline-block; margin: 0 auto; }\n") + kLightCentre + kLightIcons;
}

// The whole page in one buffer: the body, which may be long, is copied once.
QString Assemble(const QString& head, const QString& styles, const QString& afterStyles, const QString& body,
                 const QString& tail)
{
    static const QString kStylesOpen = QStringLiteral("<style>\n");
    static const QString kStylesClose = QStringLiteral("</style>\n");
    static const QString kBodyOpen = QStringLiteral("</head>\n<body>\n<div class=\"page\">");
    static const QString kPageClose = QStringLiteral("</div>\n");
    static const QString kBodyClose = QStringLiteral("</body>\n</html>\n");
    QString html;
    html.reserve(head.size() + kStylesOpen.size() + styles.size() + kStylesClose.size() + afterStyles.size()
                 + kBodyOpen.size() + body.size() + kPageClose.size() + tail.size() + kBodyClose.size());
    html += head;
    html += kStylesOpen;
    html += styles;
    html += kStylesClose;
    html += afterStyles;
    html += kBodyOpen;
    html += body;
    html += kPageClose;
    html += tail;
    html += kBodyClose;
    return html;
}

// Paper shows no control, whatever put it into the page (the builders, the page script or an answer's own markup):
// a button's glyph printed is noise, and a button alone may push a sheet of its own out. Nothing scrolls on
// paper: a wide table's cells and long code lines wrap within the sheet instead, so that nothing is cut off.
const QString kPaperRules = QStringLiteral(
    "button, a[onclick^='window.external'], .copy-button, .copy-text, .img-controls, .win-icon, .scroll-top-btn, "
    ".separator-line, .svg-btn-mini, .reasoning-svg-btn-mini, #img-modal, input, select, textarea "
    "{ display: none !important; }\n"
    "body { overflow-wrap: break-word; }\n"
    // Every box at its own height: one standing in at an estimated height would move the sheets' breaks.
    "* { content-visibility: visible !important; contain-intrinsic-size: none !important; }\n"
    ".table-wrapper { overflow: visible !important; clip-path: none !important; }\n"
    // Cells keep their words whole (the print script scales a table too wide for the sheet down to it); only a
    // word too long for any sheet breaks.
    ".custom-table th, .custom-table td { overflow-wrap: normal; word-break: normal; padding: 4px 6px; }\n"
    ".custom-table th.long-words, .custom-table td.long-words { overflow-wrap: anywhere; }\n"
    "pre { white-space: pre-wrap !important; overflow-wrap: anywhere; }\n"
    "pre code { min-width: 0 !important; }\n"
    // A formula is not cut to the screen's bound on paper: the print script fits it to the sheet instead.
    ".math-display, .math-inline { max-width: none !important; max-height: none !important; "
    "overflow: visible !important; }\n");

// Nothing follows the last line on paper, neither padding nor a margin: whatever it were, it would spill onto a
// sheet of its own when the text ends near a sheet's foot, and that sheet would be blank.
const QString kLandscapePrint = QStringLiteral("@media print {\n"
                                               "  @page { size: A4 landscape; margin: 8mm 0mm; }\n"
                                               "  body { padding: 15mm 16mm 0mm 16mm; margin: 0mm; }\n"
                                               "  .page > :last-child, .page > :last-child > :last-child,\n"
                                               "  .page > :last-child > :last-child > :last-child "
                                               "{ margin-bottom: 0 !important; padding-bottom: 0 !important; }\n"
                                               "}\n");

const QString kPortraitPrint = QStringLiteral("@media print {\n"
                                              "  @page { size: A4 portrait; margin: 8mm 0mm; }\n"
                                              "  body { padding: 15mm 16mm 0mm 16mm; margin: 0mm; }\n"
                                              "  .page > :last-child, .page > :last-child > :last-child,\n"
                                              "  .page > :last-child > :last-child > :last-child "
                                              "{ margin-bottom: 0 !important; padding-bottom: 0 !important; }\n"
                                              "}\n");

} // namespace

void SetIconFontData(const QByteArray& ttf)
{
    QString source = ttf.isEmpty()
                         ? kIconFontFile
                         : QStringLiteral("url(data:font/ttf;base64,") + QString::fromLatin1(ttf.toBase64()) + u')';
    const std::lock_guard lock(IconFontMutex());
    IconFontSource() = std::move(source);
}

PageSetup PageSetupForKind(int kind, const PageSetup* stored)
{
    if (kind < 1 || kind > 6) {
        PageSetup other;
        other.bottom = 8;
        return other;
    }
    return stored ? *stored : PageSetup{};
}

PageSetup PageSetupFromSettings(int kind, const SettingsTree* settings)
{
    std::optional<PageSetup> stored;
    if (settings && kind >= 1 && kind <= 6) {
        const std::string position = pos::PageSetup(kind);
        if (const std::optional<SettingsNode> node = settings->Node(position)) {
            stored = PageSetup{static_cast<int>(node->long1),
                               static_cast<int>(node->long2),
                               node->int1,
                               node->int2,
                               node->int3,
                               node->int4};
        }
    }
    return PageSetupForKind(kind, stored ? &*stored : static_cast<const PageSetup*>(nullptr));
}

QString SheetPageHtml(const QString& body, int kind, const SettingsTree* settings, bool webView2)
{
    return SheetPageHtml(body, PageSetupFromSettings(kind, settings), webView2);
}

QString SheetPageHtmlWithHighlight(const QString& body, int kind, const SettingsTree* settings, bool webView2)
{
    return SheetPageHtmlWithHighlight(body, PageSetupFromSettings(kind, settings), webView2);
}

QString SheetPageHtml(const QString& body, const PageSetup& setup, bool webView2)
{
    // The page script does what the page's controls show (the scroll-to-top button): the page policy runs none
    // of their onclick texts.
    if (webView2)
        return Assemble(WebHead(), WebSheetStyles(setup), kPageScript, body, QString());
    return Assemble(LightHead(), LightSheetStyles(setup), QString(), body, QString());
}

QString SheetPageHtmlWithHighlight(const QString& body, const PageSetup& setup, bool webView2)
{
    if (webView2) {
        return Assemble(WebHead(), WebSheetStyles(setup) + kBlockStylesHead + kBlockStylesPre + kBlockStylesTail,
                        WebLinks(true), InParts(body), QString());
    }
    return Assemble(LightHead(), LightSheetStyles(setup), kLightLinks, body, QString());
}

QString PlainPageHtml(const QString& body, bool webView2)
{
    if (webView2)
        return Assemble(WebHead(),
                        IconFontFace() + QStringLiteral("body { padding: 20px; margin: 0; }\n") + kLandscapePrint
                            + kPaperRules,
                        QString(), body, QString());
    return Assemble(LightHead(), kLightDesk + kLightCentre + kLightIcons, QString(), body, QString());
}

QString PlainPageHtmlWithHighlight(const QString& body, bool webView2)
{
    if (webView2) {
        return Assemble(WebHead(),
                        IconFontFace() + kPortraitPrint + kPictureBounds + kBlockStylesHead + kBlockStylesTail
                            + kPaperRules,
                        WebLinks(false), body, QString());
    }
    return Assemble(LightHead(),
                    QStringLiteral("html, body { height: 100%; margin: 0; padding: 0; overflow: auto; }\n")
                        + kLightIcons,
                    kLightLinks, body, QString());
}

QString ContentSecurityPolicy()
{
    QString images = QStringLiteral("'self' https://appassets data:");
    const std::string origin = ServiceImageOrigin();
    if (IsPlainOrigin(origin))
        images += u' ' + QString::fromStdString(origin);
    return QStringLiteral(
               "default-src 'none'; script-src 'self' https://appassets; "
               "style-src 'self' https://appassets 'unsafe-inline'; font-src 'self' https://appassets data:; "
               "img-src ")
           + images
           + QStringLiteral("; media-src 'self' https://appassets; connect-src 'none'; frame-src 'none'; "
                            "child-src 'none'; worker-src 'none'; object-src 'none'; form-action 'none'; "
                            "base-uri 'none'; manifest-src 'none'");
}

QString ContentSecurityPolicyMeta()
{
    return QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + ContentSecurityPolicy()
           + QStringLiteral("\">\n");
}

QString WithContentSecurityPolicy(const QString& html)
{
    const QString meta = ContentSecurityPolicyMeta();
    qsizetype at = 0;
    while (at < html.size() && (html.at(at).isSpace() || html.at(at) == QChar(0xFEFF)))
        ++at;
    if (html.mid(at, 9).compare(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive) == 0) {
        const qsizetype end = html.indexOf(u'>', at);
        if (end < 0)
            return meta + html;
        at = end + 1;
    }
    // The wrappers' own head: the policy is the first element in it.
    static const QString ownHead = QStringLiteral("\n<html>\n<head>\n");
    if (html.mid(at, ownHead.size()) == ownHead && html.mid(at + ownHead.size(), meta.size()) == meta)
        return html;
    return html.left(at) + meta + html.mid(at);
}
