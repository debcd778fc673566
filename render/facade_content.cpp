/*
 * Produces the card grid page from the card store, a database file whose default is assets.db in
 * the assets folder. Each constructor calls Init, which makes sure the file and its schema exist.
 * An exception there is kept in initError_, and from then on every Build returns the error page
 * instead of reading cards. Build reads the placed cards again on each call. With none it returns
 * a page with a button to create a card; otherwise it returns a full document with inline CSS and
 * one card element per record. Every card element calls onCardClick with the card's id, and its
 * gear button calls onCardClickSettings. Exceptions raised while reading or rendering become the
 * error page, so Build itself does not throw.
 */
#include "render/facade_content.h"
#include "render/page_commands.h"
#include "render/svg_markup.h"

#include "core/app_folders.h"
#include "core/card_store.h"
#include "core/html_text.h"
#include "core/text_utils.h"

#include <QStringDecoder>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

// Strips only space, tab, LF and CR from both ends; other Unicode blanks stay. For example, "
// #fff\n" gives "#fff", and a text made only of blanks gives an empty string.
QString TrimWide(const QString& text)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Each component is written as two zero-padded hex digits and the result is upper-cased: 243, 246
// and 251 give "#F3F6FB". The empty page uses the same value, so both pages share one background.
QString FacadeBackgroundColor()
{
    return QStringLiteral("#%1%2%3")
        .arg(243, 2, 16, QLatin1Char('0'))
        .arg(246, 2, 16, QLatin1Char('0'))
        .arg(251, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Turns the card's two colour fields into a CSS background, or an empty string. The cases are
// tested in order. A value longer than 8 characters that contains "gradient(" is passed through
// unchanged. "a|b" in the first field becomes a 135° gradient from a to b. Two filled fields give
// a gradient between them. A first field alone fades to translucent white at 140%. For example,
// "red|blue" gives "linear-gradient(135deg,red 0%,blue 100%)". A bar with an empty side falls
// through to the later cases.
QString CssGradient(const CardRecord& card)
{
    const QString c1 = TrimWide(card.color);
    const QString c2 = TrimWide(card.colorExtra);
    if (c1.isEmpty() && c2.isEmpty())
        return {};
    if (c1.size() > 8 && c1.contains(QStringLiteral("gradient(")))
        return c1;
    const qsizetype bar = c1.indexOf(u'|');
    if (bar >= 0) {
        const QString a = TrimWide(c1.left(bar));
        const QString b = TrimWide(c1.mid(bar + 1));
        if (!a.isEmpty() && !b.isEmpty())
            return QStringLiteral("linear-gradient(135deg,") + a + QStringLiteral(" 0%,") + b
                   + QStringLiteral(" 100%)");
    }
    if (!c1.isEmpty() && !c2.isEmpty())
        return QStringLiteral("linear-gradient(135deg,") + c1 + QStringLiteral(" 0%,") + c2 + QStringLiteral(" 100%)");
    // A second colour without a first gives no gradient, so the card keeps the stylesheet's
    // fallback.
    if (c1.isEmpty())
        return {};
    return QStringLiteral("linear-gradient(135deg,") + c1 + QStringLiteral(" 0%, rgba(255,255,255,0.15) 140%)");
}

namespace {

// Inline SVG markup used when a card has no picture text or when SvgAsXml returns nothing.
const QString kDefaultIcon = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">\n"
    "<path d=\"M4 5a3 3 0 0 1 3-3h10a3 3 0 0 1 3 3v14a1 1 0 0 1-1.7.7L15 16H7a3 3 0 0 1-3-3V5zm3-1a1 1 0 0 0-1 1v8a1 "
    "1 0 0 0 1 1h8.4a1 1 0 0 1 .7.3l1.9 1.9V5a1 1 0 0 0-1-1H7z\"/>\n"
    "</svg>");

// The page background comes from the --facade-bg variable. Each card reads --card-grad, which
// CardHtml sets only when CssGradient returned something; otherwise the blue fallback inside var()
// applies. The last three rules repeat selectors from above, and since they come later with the
// same specificity, their colours, borders and shadows win. The gear button is hidden when
// printing.
QString CardsStyle()
{
    return QStringLiteral(":root{ --facade-bg: ") + FacadeBackgroundColor() + QStringLiteral("; }\n")
           + QStringLiteral(
               "* { box-sizing:border-box; }\n"
               "html,body { width:100%; height:100%; margin:0; padding:0; "
               "font-family: \"Segoe UI\", -apple-system, BlinkMacSystemFont, \"Inter\", Arial, sans-serif; "
               "background: var(--facade-bg); }\n"
               ".page { min-height:100%; padding: 24px; }\n"
               ".grid { display:grid; grid-template-columns: repeat(auto-fill, minmax(290px, 1fr)); gap:18px; "
               "align-items:stretch; }\n"
               ".card { position:relative; border-radius:18px; overflow:hidden; cursor:pointer; user-select:none; "
               "transition: transform .22s ease, box-shadow .22s ease, filter .22s ease; "
               "background: var(--card-grad, linear-gradient(135deg,#5B8DEE,#3F6DD9)); color:#fff; min-height:220px; "
               "display:flex; flex-direction:column; border: 1px solid rgba(255,255,255,.18); "
               "box-shadow: 0 10px 24px rgba(22,31,61,.22); }\n"
               ".card::after { content:\"\"; position:absolute; inset:0; "
               "background: linear-gradient(to bottom, rgba(255,255,255,.08), rgba(255,255,255,0)); "
               "pointer-events:none; }\n"
               ".card:hover { transform: translateY(-4px); box-shadow: 0 14px 30px rgba(18,28,56,.28); "
               "filter: saturate(1.04); }\n"
               ".card:active { transform: translateY(-1px) scale(0.992); filter: brightness(.92); }\n"
               ".card-head { display:flex; gap:12px; align-items:center; padding:16px 16px 10px 16px; }\n"
               ".icon { width:44px; height:44px; border-radius:12px; background: rgba(255,255,255,.18); "
               "backdrop-filter: blur(2px); display:flex; align-items:center; justify-content:center; "
               "flex: 0 0 44px; }\n"
               ".icon svg, .icon img { width:28px; height:28px; fill: currentColor; }\n"
               ".caption { margin:0; font-size:18px; line-height:1.25; font-weight:650; "
               "text-shadow: 0 1px 1px rgba(0,0,0,.18); }\n"
               ".body { padding: 0 16px 14px 16px; flex:1 1 auto; }\n"
               ".desc { margin:0; opacity:.96; font-size:14px; line-height:1.45; }\n"
               ".foot { padding: 10px 16px 16px 16px; display:flex; justify-content:flex-start; align-items:center; }\n"
               ".tag { display:inline-flex; align-items:center; gap:6px; border-radius:999px; padding:6px 10px; "
               "font-size:12px; background: rgba(255,255,255,.18); border:1px solid rgba(255,255,255,.22); }\n"
               ".empty { max-width:720px; margin:40px auto; background:#fff; border-radius:14px; "
               "border:1px solid #E1E7F0; box-shadow:0 8px 24px rgba(24,39,75,.09); padding:20px; color:#2B3A57; }\n"
               ".card-settings { margin-left:auto; align-self:flex-start; flex:0 0 28px; width:28px; height:28px; "
               "padding:0; border-radius:8px; border:1px solid rgba(255,255,255,.22); background: "
               "rgba(255,255,255,.18); "
               "color:inherit; font:inherit; font-size:16px; line-height:1; cursor:pointer; display:flex; "
               "align-items:center; justify-content:center; opacity:.85; transition: background .15s ease, opacity "
               ".15s ease; }\n"
               ".card-settings:hover, .card-settings:focus-visible { background: rgba(255,255,255,.32); opacity:1; }\n"
               "@media print { .card-settings { display:none; } }\n"
               "body { color:#EAF0FF; }\n"
               ".card { border:1px solid rgba(255,255,255,.12); box-shadow: 0 12px 28px rgba(0,0,0,.34); }\n"
               ".tag { background: rgba(0,0,0,.18); border-color: rgba(255,255,255,.18); }");
}

// A card's picture travels between users in card files: shown as an image, which never runs script nor loads
// anything, rather than as markup in the page. An image is read as XML, so the picture is first made
// well-formed as a page would read it; text without a picture in it gives the default icon.
QString SvgImageTag(const QString& svg)
{
    // An image does not take the card's colour: a glyph drawn in currentColor gets the card's white.
    const QString xml = SvgAsXml(svg, {{QStringLiteral("color"), QStringLiteral("#fff")},
                                       {QStringLiteral("fill"), QStringLiteral("currentColor")}});
    if (xml.isEmpty())
        return kDefaultIcon;
    // The image's UTF-8 bytes are base64-encoded into a data URI. Base64 output is plain ASCII, so
    // reading it back as Latin-1 is exact.
    return QStringLiteral("<img alt=\"\" src=\"data:image/svg+xml;base64,")
           + QString::fromLatin1(xml.toUtf8().toBase64()) + QStringLiteral("\">");
}

// Every text from the card is escaped before it goes into markup. The id is a number and goes into
// the click handlers as it is. The gradient is escaped as well, because it is card text placed
// inside a style attribute.
QString CardHtml(const CardRecord& card)
{
    const QString gradient = CssGradient(card);

    // Each text escaped on its own, so that neither can turn the other around.
    QString tag = FacadeContent::EscapeHtml(card.category);
    // The middle dot separates the two parts only when both are present. Category "Work" alone
    // gives "Work", and two empty fields give "Без категории".
    if (!card.subcategory.isEmpty()) {
        if (!tag.isEmpty())
            tag += QStringLiteral(" \u00B7 ");
        tag += FacadeContent::EscapeHtml(card.subcategory);
    }
    if (tag.isEmpty())
        tag = QStringLiteral("Без категории");

    const QString title = card.caption.isEmpty() ? QStringLiteral("Без заголовка") : card.caption;
    const QString svg = TrimWide(card.imageSvg);
    // Picture text that is blank after trimming goes straight to the default icon without being
    // parsed.
    const QString icon = svg.isEmpty() ? kDefaultIcon : SvgImageTag(svg);

    QString html;
    html += QStringLiteral("<div class=\"card\" onclick=\"onCardClick(") + QString::number(card.id)
            + QStringLiteral(")\"");
    if (!gradient.isEmpty())
        html += QStringLiteral(" style=\"--card-grad:") + FacadeContent::EscapeHtml(gradient) + QStringLiteral(";\"");
    html += QStringLiteral(">");
    html += QStringLiteral("<div class=\"card-head\"><div class=\"icon\">") + icon
            + QStringLiteral("</div><h3 class=\"caption\">") + FacadeContent::EscapeHtml(title)
            + QStringLiteral("</h3>");
    // The card's second control: its own click opens the card editor and never reaches the card.
    html += QStringLiteral("<button type=\"button\" class=\"card-settings\" title=\"Редактировать карточку\" "
                           "aria-label=\"Редактировать карточку\" onclick=\"onCardClickSettings(event, ")
            + QString::number(card.id) + QStringLiteral(")\">&#9881;</button></div>");
    html += QStringLiteral("<div class=\"body\"><p class=\"desc\">")
            + FacadeContent::EscapeHtmlMultiline(card.description) + QStringLiteral("</p></div>");
    // The tag was escaped piece by piece above, so it is inserted here without further escaping.
    html += QStringLiteral("<div class=\"foot\"><span class=\"tag\">") + tag + QStringLiteral("</span></div>");
    html += QStringLiteral("</div>");
    return html;
}

} // namespace

// The default path is the assets folder plus "/assets.db". The other constructor takes any path
// instead.
FacadeContent::FacadeContent()
    : databasePath_(AppFolders().AssetsPath + QStringLiteral("/assets.db"))
{
    Init();
}

FacadeContent::FacadeContent(const QString& databasePath)
    : databasePath_(databasePath)
{
    Init();
}

// Catches everything, so that construction never throws. The message is kept and shown by each
// later Build.
void FacadeContent::Init()
{
    try {
        EnsureSchema();
    } catch (const std::exception& e) {
        initError_ = Utf8CStrToWide(e.what());
    } catch (...) {
        initError_ = QStringLiteral("Неизвестная ошибка инициализации FacadeContent");
    }
}

void FacadeContent::EnsureSchema() { EnsureCardsFile(databasePath_); }

CardList FacadeContent::ReadCards() { return ReadPlacedCards(databasePath_); }

// The stored init error is checked before any read, because the schema may not exist.
QString FacadeContent::Build()
{
    if (!initError_.isEmpty())
        return ErrorPageHtml(initError_);
    try {
        const CardList cards = ReadCards();
        if (cards.empty())
            return EmptyPageHtml();
        return CardsHtml(cards);
    } catch (const std::exception& e) {
        return ErrorPageHtml(Utf8CStrToWide(e.what()));
    } catch (...) {
        return ErrorPageHtml(QStringLiteral("Неизвестная ошибка генерации HTML"));
    }
}

// Cards appear in the order ReadPlacedCards returns them. The stylesheet is inlined so the
// document needs no other files.
QString FacadeContent::CardsHtml(const CardList& cards) const
{
    QString html;
    html += QStringLiteral("<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\" />\n"
                           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\" />\n"
                           "<title>Facade</title>\n<style>\n");
    html += CardsStyle();
    html += QStringLiteral("\n</style>\n</head>\n<body>\n<div class=\"page\">\n<div class=\"grid\">\n");
    for (const CardRecord& card : cards)
        html += CardHtml(card);
    html += QStringLiteral("\n</div>\n</div>\n");
    html += QStringLiteral("</body>\n</html>");
    return html;
}

QString FacadeContent::EscapeHtml(const QString& text) { return HtmlEscapeText(text); }

// Escaping comes first so that the inserted "<br/>" tags stay markup; a "\r" before a newline is
// kept as text.
QString FacadeContent::EscapeHtmlMultiline(const QString& text)
{
    return HtmlEscapeText(text).replace(u'\n', QStringLiteral("<br/>"));
}

// The message is escaped and put in a pre block whose pre-wrap style keeps its line breaks while
// still wrapping long lines.
QString FacadeContent::ErrorPageHtml(const QString& error)
{
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"/><style>"
               "body{font-family:'Segoe UI',sans-serif;background:#F8FAFD;color:#2D3A55;padding:24px;}"
               ".box{background:#fff;border:1px solid #E1E7F0;border-radius:12px;padding:16px;max-width:900px;"
               "box-shadow:0 8px 22px rgba(20,35,70,.08);}pre{white-space:pre-wrap;}"
               "</style></head><body><div class=\"box\"><h3>Ошибка FacadeContent</h3><pre>")
           + EscapeHtml(error) + QStringLiteral("</pre></div></body></html>");
}

// The button's handler text is FacadeNewCardCall(), placed as it is inside a double-quoted onclick
// attribute.
QString FacadeContent::EmptyPageHtml()
{
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"/><style>body{margin:0;background:")
           + FacadeBackgroundColor()
           + QStringLiteral(
               ";font-family:'Segoe UI',sans-serif;color:#2D3A55;padding:24px;} .box{max-width:720px;margin:40px auto;"
               "background:#fff;border:1px solid #E1E7F0;border-radius:14px;box-shadow:0 8px 24px rgba(24,39,75,.09);"
               "padding:20px;} .new-card{font:inherit;font-weight:600;color:#fff;background:#2F6FDE;border:0;"
               "border-radius:8px;padding:10px 18px;cursor:pointer;}</style></head><body>"
               "<div class=\"box\"><h3>Карточек пока нет</h3><p>Карточка хранит готовый запрос: щелчок по ней "
               "открывает окно запроса с этим текстом. Создайте первую карточку или покажите скрытые: у показываемой "
               "карточки позиция больше нуля.</p><p><button type=\"button\" class=\"new-card\" onclick=\"")
           + FacadeNewCardCall() + QStringLiteral("\">Создать карточку</button></p></div></body></html>");
}
