/*
 * Builds the HTML fragments of a stored query's view: the query block with its text box,
 * attachments, model row and optional reasoning box, plus the model header, provider logo address,
 * inline GIFs and the scroll-to-top button. QueryBlockHtml drives the main path:
 * MakeQueryBlockInput sets the text and the widths from the settings, and the block is then one
 * three-column table whose rows come from the helpers in the anonymous namespace. Each collapsible
 * box pairs a BoxStyle div, a MaskStyle gradient and a toggle button whose data attributes
 * (ToggleData) name the box, mask and arrow for the page script. Stored text and attachment data
 * are escaped before they enter markup; only reasoningHtml goes in as given.
 */
#include "render/query_fragments.h"

#include "core/html_text.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "render/animated_gif.h"
#include "render/markdown.h"

#include <QByteArray>

#include <string_view>
#include <utility>

namespace {

// Takes the byte count explicitly, so the whole string converts as UTF-8 even if it holds a zero
// byte.
QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An upward chevron in a 24-unit box drawn at 12 pixels; ButtonStyle's rule rotates every svg
// inside the button by 180 degrees, so it first shows pointing down, and the inline transition
// only smooths later changes to its transform.
QString ArrowSvg(const QString& id)
{
    return QStringLiteral("<svg id=\"") + id
           + QStringLiteral("\" width=\"12\" height=\"12\" viewBox=\"0 0 24 24\" role=\"img\" aria-hidden=\"true\" "
                            "style=\"transition: transform 0.1s\"><path d=\"M6 14 L12 8 L18 14\" fill=\"none\" "
                            "stroke=\"#2f3a46\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
                            "vector-effect=\"non-scaling-stroke\"/></svg>");
}

// CSS for a 20-pixel square toggle button of class cls; display decides whether it shows at all,
// and QueryBlockHtml passes none for short query text.
QString ButtonStyle(const QString& cls, const QString& display)
{
    return QStringLiteral(".") + cls + QStringLiteral(" { display: ") + display
           + QStringLiteral("; align-items: center; justify-content: center; width: 20px; height: 20px; padding: 0; "
                            "border: 1px solid rgba(47,58,70,.35); border-radius: 5px; background: #fff; "
                            "cursor: pointer; outline: none }\n.")
           + cls + QStringLiteral(":hover { background: #f6f8fb }\n.") + cls
           + QStringLiteral(" svg { display: block; transform: rotate(180deg) }\n");
}

// The data a spoiler's button gives the page script (quillora/page.js): its box, mask, arrow and closed height.
QString ToggleData(const QString& boxId, const QString& maskId, const QString& arrowId, const QString& closedHeight)
{
    // The values go into the attributes unescaped; every caller here passes fixed literals.
    return QStringLiteral(" data-box=\"") + boxId + QStringLiteral("\" data-mask=\"") + maskId
           + QStringLiteral("\" data-arrow=\"") + arrowId + QStringLiteral("\" data-closed=\"") + closedHeight
           + QStringLiteral("\"");
}

// widthCss is written right before box-sizing with no separator, so it must end with its own
// semicolon; the image width in AttachmentCell has the same rule. maxHeight is the closed height,
// the same value the toggle button carries as data-closed.
QString BoxStyle(const QString& background, const QString& padding, const QString& maxHeight, const QString& widthCss)
{
    return QStringLiteral("background-color: ") + background + QStringLiteral("; border-radius: 16px; padding: ")
           + padding + QStringLiteral("; color: #334155; overflow: hidden; max-height: ") + maxHeight
           + QStringLiteral("; line-height: 1.4em; width: 100%; max-width: ") + widthCss
           + QStringLiteral("box-sizing: border-box; position: relative; transition: none;");
}

// A 3em band at the box's bottom fading from transparent to the box colour (rgb given as r, g, b)
// by 80%, hiding the cut-off text; pointer-events none lets clicks reach the text beneath, and
// z-index 5 keeps it under the toggle button's 10.
QString MaskStyle(const QString& rgb)
{
    return QStringLiteral("position: absolute; bottom: 0; left: 0; right: 0; height: 3em; "
                          "background: linear-gradient(to bottom, rgba(")
           + rgb + QStringLiteral(", 0), rgba(") + rgb + QStringLiteral(", 1) 80%); pointer-events: none; z-index: 5;");
}

// Pins each toggle button to the bottom right corner of its box, which is the positioned ancestor
// through position: relative in BoxStyle.
const QString kToggleButtonPlace = QStringLiteral("position: absolute; bottom: 8px; right: 8px; z-index: 10");

// The logo keeps its size: the page fits pictures to their column, and a long name beside it would squeeze it away.
QString ModelRow(const QString& modelId, const QString& prename, const QString& name)
{
    // ProviderLogoSrc returns its attribute with a space on each side, which is what separates it
    // from the tag name before it and from width after it.
    QString row = QStringLiteral("<tr><td style=\"vertical-align:bottom\"><img")
                  + ProviderLogoSrc(modelId.toUtf8().toStdString())
                  + QStringLiteral(
                      "width=\"48px\" style=\"max-width:none\"/></td>"
                      "<td style=\"text-align:left;font-family:Calibri, sans-serif;font-size:14pt;padding-right:8px;"
                      "width:20%;white-space:nowrap;color:darkgray;\">&nbsp;");
    // Without a prename the name stands alone, with no leading colon.
    if (!prename.isEmpty())
        row += HtmlEscape(prename) + QStringLiteral(": ");
    row += QStringLiteral("<b>") + HtmlEscape(name) + QStringLiteral("</b></td>");
    // Third cell: a rule filling the rest of the row after the name.
    row += QStringLiteral("<td style=\"width:70%;padding-top:8px;color:gray;\"><hr></td></tr>\n");
    return row;
}

// A blank row of three cells, its height set by the font size of the non-breaking space in the
// first.
QString SpacerRow(const QString& fontSize)
{
    return QStringLiteral("<tr><td style=\"font-size:") + fontSize
           + QStringLiteral(";\">&nbsp;</td><td></td><td></td></tr>\n");
}

// Returns a cell that is opened but not closed; QueryBlockHtml appends the closing td and tr. The
// cell spans two columns, after the caller's gutter cell.
QString AttachmentCell(const QueryAttachment& part, const QString& imageWidthCss)
{
    // Stored request data: written into attributes and text, never as markup.
    const QString data = HtmlEscape(FromUtf8(part.data));
    const QString detail = HtmlEscape(FromUtf8(part.detail));
    if (part.type == "image_url") {
        const QString buttonTag
            = QStringLiteral("<button class=\"win-icon\" style=\"border:1px solid lightgray;padding:4px;margin:4px;"
                             "border-radius:4px;background:white;\"");
        // Opens the onclick attribute; the literal appended after it completes the handler and the
        // tag.
        const QString button = buttonTag + QStringLiteral(" onclick=\"");
        // Files are addressed under the assets host by the escaped data; the same address goes
        // into the img and the save button.
        const QString src = QStringLiteral("https://appassets/files/") + data;
        return QStringLiteral("<td colspan=\"2\"><div class=\"img-container\" style=\"text-align:center;margin:4px "
                              "0px;width:100%; display: block; border: 0px solid lightgray; border-radius: 4px;\">"
                              "<table width=\"100%\"><tr><td style=\"width:49%;\">&nbsp;</td>"
                              "<td style=\"width:1%;\"><img src=\"")
               + src + QStringLiteral("\" id=\"target-img\" style=\"max-width:") + imageWidthCss
               + QStringLiteral("max-height:384px;display:block;border-radius:4px;padding:4px 0px;\"></td>"
                                "<td style=\"width:1%;\"><div class=\"img-controls\">")
               + button
               + QStringLiteral("openModal(this)\">&#xE8A3;</button>")
               // The save button names its picture for the bridge, which hands the address on with the click.
               + buttonTag + QStringLiteral(" data-src=\"") + src
               + QStringLiteral("\" onclick=\"downloadImg(this)\">&#xE896;</button></div></td>"
                                "<td style=\"width:49%;\">&nbsp;</td></tr></table></div>");
    }
    // detail completes the MIME type: a stored detail of mp3 gives type audio/mp3.
    if (part.type == "input_audio") {
        return QStringLiteral("<td colspan=\"2\"><div style=\"margin-top:4px;\"><audio controls preload=\"none\" "
                              "style=\"width:100%;border-radius: 16px; background-color: #f1f3f4;\">"
                              "<source src=\"https://appassets/files/")
               + data + QStringLiteral("\" type=\"audio/") + detail + QStringLiteral("\"></audio></div>");
    }
    // Same scheme as audio with video/ plus detail, the player capped at 648px wide and 384px
    // high.
    if (part.type == "video_url") {
        return QStringLiteral("<td colspan=\"2\" style=\"text-align: center; vertical-align: middle; padding: 0;\">"
                              "<div style=\"display: inline-block; width: 100%; max-width: 648px; margin:8px 0 auto;\">"
                              "<video controls style=\"width:100%;max-height:384px;display:block;border-radius:4px;\">"
                              "<source src=\"https://appassets/files/")
               + data + QStringLiteral("\" type=\"video/") + detail
               + QStringLiteral("\">Отсутствуют компоненты для поддержки встроенного видео.</video></div>");
    }
    if (part.type == "file") {
        // The path goes into a script string inside an attribute: "John's.pdf" must still open.
        const QString command = FromUtf8(CMarkdown::EscapeHtml(EscapeJsString(part.data)));
        return QStringLiteral("<td colspan=\"2\"><div style=\"margin-top:4px;padding:18px 12px 22px 22px;"
                              "border-radius: 16px; background-color: #f1f3f4;\"><table width=\"100%\"><tr>"
                              "<td style=\"width:2%;white-space:nowrap;font-size:7pt;color:#a2a8b0;"
                              "padding-bottom:3px;\">Документ</td><td style=\"width:98%;\"><hr style=\"border: none; "
                              "border-top: 1px solid #e2e8e0;\"></td></tr><tr><td colspan=\"2\">"
                              "<a href=\"#\" style=\"text-decoration:none;color:#334155;\" "
                              "onclick=\"window.chrome.webview.postMessage({command: 'OpenAttachedPdf', data: '")
               + command + QStringLiteral("'}) \">") + detail + QStringLiteral("</a></td></tr></table></div>");
    }
    // Any other type yields a fallback text cell, likewise left open for the caller to close.
    return QStringLiteral("<td colspan=\"2\">неизвестное вложение");
}

QString GifBase64(const std::vector<std::uint8_t>& bytes)
{
    // Copies the bytes into a QByteArray only to use its toBase64.
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Base64 output is pure ASCII, so the Latin-1 conversion is exact.
    return QString::fromLatin1(raw.toBase64());
}

// An img tag with the GIF inline, followed by the rest of the tag after its src.
QString InlineGifHtml(const std::vector<std::uint8_t>& gif, const QString& afterSrc)
{
    const QString base64 = GifBase64(gif);
    QString html;
    // The extra 40 covers the data-URI prefix written below, so the appends do not reallocate.
    html.reserve(base64.size() + afterSrc.size() + 40);
    html += QStringLiteral("<img src=\"data:image/gif;base64,");
    html += base64;
    // afterSrc must begin with the quote that closes src; WaitingGifHtml passes only that and a
    // space, leaving the tag open for its caller to finish.
    html += afterSrc;
    return html;
}

} // namespace

QueryBlockInput MakeQueryBlockInput(const QString& queryText, const QString& modelId, const QString& modelName,
                                    const QString& modelPrename, int kind, const SettingsTree* settings)
{
    QueryBlockInput input;
    input.queryText = queryText;
    input.modelId = modelId;
    input.modelName = modelName;
    input.modelPrename = modelPrename;
    // Both widths come from PageWidthCss for the same settings and kind, differing only in the
    // last argument; the text width feeds BoxStyle's max-width and the image width the picture's
    // max-width.
    input.textWidthCss = PageWidthCss(settings, kind, 12);
    input.imageWidthCss = PageWidthCss(settings, kind, 30);
    return input;
}

QString QueryTextHtml(const QString& text)
{
    // Tabs are replaced after HtmlLines has escaped the text, so the entities added here are not
    // escaped again; each tab becomes five non-breaking spaces.
    return HtmlLines(text).replace(u'\t', QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"));
}

QString QueryBlockHtml(const QueryBlockInput& query, const std::vector<QueryAttachment>* attachments,
                       const std::string& reasoningHtml)
{
    const QString text = QueryTextHtml(query.queryText);
    QString html;
    // The 6000 extra is room for the fixed markup around the text and reasoning, so most blocks
    // build without reallocating.
    html.reserve(text.size() + static_cast<qsizetype>(reasoningHtml.size()) + 6000);

    html += QStringLiteral(
        "<table style=\"width:100%;border-collapse:collapse;font-family:'Segoe UI', sans-serif;font-size:10pt;"
        "color:#ECF0F1;font-weight:300;\">\n");
    // The block is a three-column table: a 12mm gutter, then content spanning the other two; the
    // attachment, spacer and model rows all keep that count.
    html += QStringLiteral("<tr><td style=\"width: 12mm;\"></td><td colspan=\"2\" style=\"width: 90%; "
                           "vertical-align: top;\">");
    html += QStringLiteral("<div id=\"content-box\" style=\"")
            + BoxStyle(QStringLiteral("#e2e8f0"), QStringLiteral("20px 20px 0 20px"), QStringLiteral("6.6em"),
                       query.textWidthCss)
            + QStringLiteral("\">");
    // The 35px bottom padding keeps the last line clear of the toggle button pinned at the box's
    // bottom.
    html += QStringLiteral("<div id=\"inner-text\" style=\"padding-bottom: 35px\">") + text + QStringLiteral("</div>");
    html += QStringLiteral("<div id=\"bottom-mask\" style=\"") + MaskStyle(QStringLiteral("226, 232, 240"))
            + QStringLiteral("\"></div>");
    // data-closed carries the same 6.6em as the box's max-height above, and the box, mask and
    // arrow ids match the elements written here.
    html += QStringLiteral("<button type=\"button\" onclick=\"toggleSpoiler()\" id=\"btn-toggle\"")
            + ToggleData(QStringLiteral("content-box"), QStringLiteral("bottom-mask"), QStringLiteral("svg-arrow"),
                         QStringLiteral("6.6em"))
            + QStringLiteral(" class=\"svg-btn-mini\" style=\"") + kToggleButtonPlace + QStringLiteral("\">")
            + ArrowSvg(QStringLiteral("svg-arrow")) + QStringLiteral("</button></div>\n");
    // The length is counted after escaping: a text of 149 characters, markup from HtmlLines
    // included, gets display none and no visible toggle; 150 or more gets inline-flex.
    html += QStringLiteral("<style>\n")
            + ButtonStyle(QStringLiteral("svg-btn-mini"),
                          text.size() < 150 ? QStringLiteral("none") : QStringLiteral("inline-flex"))
            + QStringLiteral("</style>\n");
    html += QStringLiteral("</td></tr>\n");

    // A null pointer and an empty list both add no rows.
    if (attachments) {
        for (const QueryAttachment& part : *attachments) {
            html += QStringLiteral("<tr><td style=\"font-size:14px;\">&nbsp;</td>");
            html += AttachmentCell(part, query.imageWidthCss);
            html += QStringLiteral("</td></tr>\n");
            // Each image attachment also adds an img-modal box with an empty img, which hides
            // itself again when clicked.
            if (part.type == "image_url") {
                html += QStringLiteral("<div id=\"img-modal\" onclick=\"this.style.display='none'\">"
                                       "<img src=\"\" id=\"modal-content\"></div>\n");
            }
        }
    }

    html += SpacerRow(QStringLiteral("14px"));
    // The model row follows the spacer whether or not reasoning comes after it.
    html += ModelRow(query.modelId, query.modelPrename, query.modelName);

    // Empty reasoning adds no box, spacer or style at all.
    if (!reasoningHtml.empty()) {
        html += SpacerRow(QStringLiteral("12px"));
        html += QStringLiteral("<tr><td></td><td colspan=\"2\" style=\"width: 90%; vertical-align: top;\">");
        html += QStringLiteral("<div id=\"reasoning-box\" style=\"")
                + BoxStyle(QStringLiteral("#FFF8EC"), QStringLiteral("10px 20px 0 20px"), QStringLiteral("3.9em"),
                           query.textWidthCss)
                + QStringLiteral("\">");
        html += QStringLiteral("<div class=\"reasoningstyle\" style=\"padding-bottom:15px;font-weight:300;"
                               "color:darkgray;\"><table><tr><td style=\"font-size:8px;color:#DCD5C5;"
                               "padding-bottom:1px;\">&#9632;</td><td style=\"padding-bottom:0px;color:#4a586a;"
                               "font-weight:600;\">&#160;&#160;Рассуждения / логика ответа</td></tr></table></div>");
        // reasoningHtml is inserted as markup without escaping, unlike the query text, so the
        // caller must pass it already rendered.
        html += FromUtf8(reasoningHtml);
        html += QStringLiteral("<div id=\"reasoning-bottom-mask\" style=\"")
                + MaskStyle(QStringLiteral("255, 248, 236")) + QStringLiteral("\"></div>");
        // Separate ids and toggleSpoiler2 keep this button apart from the query's; its closed
        // height 3.9em matches this box's max-height.
        html += QStringLiteral("<button type=\"button\" onclick=\"toggleSpoiler2()\" id=\"reasoning-btn-toggle\"")
                + ToggleData(QStringLiteral("reasoning-box"), QStringLiteral("reasoning-bottom-mask"),
                             QStringLiteral("reasoning-svg-arrow"), QStringLiteral("3.9em"))
                + QStringLiteral(" class=\"reasoning-svg-btn-mini\" style=\"") + kToggleButtonPlace
                + QStringLiteral("\">") + ArrowSvg(QStringLiteral("reasoning-svg-arrow"))
                + QStringLiteral("</button></div>\n");
        // The reasoning button is always shown, whatever the reasoning's length.
        html += QStringLiteral(
                    "<style>\n.reasoningstyle { font-family: 'Segoe UI', sans-serif; font-size: 9pt; font-weight: 200; "
                    "color: #334155; padding-bottom: 35px; line-height: 1.7em }\n")
                + ButtonStyle(QStringLiteral("reasoning-svg-btn-mini"), QStringLiteral("inline-flex"))
                + QStringLiteral("</style>\n");
        html += QStringLiteral("</td></tr>\n");
    }

    html += QStringLiteral("</table>");
    return html;
}

QString ModelHeaderHtml(const std::string& modelId, const std::string& prename, const std::string& name)
{
    // The same model row as in a query block, wrapped in its own table for use outside one.
    return QStringLiteral("<table style=\"width:100%;font-family:'Segoe UI', sans-serif;font-size:10pt;color:#ECF0F1;"
                          "font-weight:300;\">\n")
           + ModelRow(FromUtf8(modelId), FromUtf8(prename), FromUtf8(name)) + QStringLiteral("</table>");
}

QString ProviderLogoSrc(const std::string& modelId)
{
    // Providers are compared exactly, so bytedance-seed and bytedance are separate entries and
    // their order does not matter; several providers map to default.png.
    static constexpr std::pair<std::string_view, std::string_view> kLogos[] = {
        {"ai21", "ai21.png"},
        {"aion-labs", "aionlabs.png"},
        {"alfredpros", "default.png"},
        {"alibaba", "alibaba_cloud_int.png"},
        {"allenai", "allenai.png"},
        {"alpindale", "default.png"},
        {"amazon", "amazon.png"},
        {"anthracite-org", "default.png"},
        {"anthropic", "anthropic.png"},
        {"arcee-ai", "arcee_ai.png"},
        {"baidu", "baidu.png"},
        {"bytedance-seed", "bytedance.png"},
        {"bytedance", "bytedance.png"},
        {"cohere", "cohere.png"},
        {"deepcogito", "deep_cogito.png"},
        {"deepseek", "deepseek.png"},
        {"essentialai", "essentialai.png"},
        {"google", "google.png"},
        {"inception", "inception.png"},
        {"inflection", "inflection.png"},
        {"kwaipilot", "kwaipilot.png"},
        {"liquid", "liquid.png"},
        {"mancer", "mancer.png"},
        {"meta-llama", "meta.png"},
        {"microsoft", "microsoft.png"},
        {"minimax", "minimax.png"},
        {"mistralai", "mistral.png"},
        {"moonshotai", "moonshotai.png"},
        {"morph", "morph.png"},
        {"nex-agi", "nextbit.png"},
        {"nousresearch", "nous.png"},
        {"nvidia", "nvidia.png"},
        {"openai", "openai.png"},
        {"openrouter", "auto_router.png"},
        {"perplexity", "perplexity.png"},
        {"prime-intellect", "prime_intellect.png"},
        {"qwen", "qwen.png"},
        {"relace", "relace.png"},
        {"stepfun", "stepfun.png"},
        {"switchpoint", "switchpoint.png"},
        {"thedrummer", "thedrummer.png"},
        {"x-ai", "xai.png"},
        {"xiaomi", "xiaomi.png"},
        {"z-ai", "z_ai.png"},
    };
    // An id without a slash gets default.jpg; with one, the text before the first slash is looked
    // up and an unknown provider gets default.png. Example: x-ai/foo gives provider x-ai and
    // xai.png, while foo alone gives default.jpg.
    std::string_view file = "default.jpg";
    const std::size_t slash = modelId.find('/');
    if (slash != std::string::npos) {
        file = "default.png";
        const std::string_view provider(modelId.data(), slash);
        for (const auto& [name, logo] : kLogos) {
            if (name == provider) {
                file = logo;
                break;
            }
        }
    }
    // The result is an attribute with spaces around it, ready to drop inside an img tag.
    return QStringLiteral(" src=\"https://appassets/img/models/") + QString::fromLatin1(file.data(), file.size())
           + QStringLiteral("\" ");
}

QString ModelsUpdateGifHtml()
{
    // Here afterSrc also sets a fixed 128px width and closes the tag.
    return InlineGifHtml(ModelsUpdateGifBytes(), QStringLiteral("\" style=\"width:128px; display:block;\"/>"));
}

QString WaitingGifHtml() { return InlineGifHtml(WaitingGifBytes(), QStringLiteral("\" ")); }

QString ScrollTopButtonHtml(const QString& id)
{
    QString html = QStringLiteral("<hr class='separator-line'>\n");
    // An empty id leaves the id attribute out entirely.
    if (!id.isEmpty())
        html += QStringLiteral("<div id=\"") + id + QStringLiteral("\" class='scroll-top-btn' ");
    else
        html += QStringLiteral("<div class='scroll-top-btn' ");
    // The instant behaviour jumps to the top rather than scrolling smoothly.
    html += QStringLiteral("onclick=\"window.scrollTo({top: 0, behavior: 'instant'});\">&#9206;</div>\n");
    return html;
}
