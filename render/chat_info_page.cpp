/*
 * Builds the HTML of the chat information page from three sources: the chat catalogue tree, the
 * models table of the database and the prompts file. FindChat turns an id into a node only when
 * that node is a chat, and ModelsBlock walks its model children, splitting them into current and
 * former lists. FindPrompt reloads the prompts file on every call, so an edited prompt shows on
 * the next build. Build and BuildPlainPage differ in the frame, in the styles and in how the
 * prompt is shown: rendered as markdown, or escaped as plain text.
 */
#include "render/chat_info_page.h"

#include "core/database.h"
#include "core/html_text.h"
#include "core/models_table.h"
#include "core/text_utils.h"
#include "core/tree.h"
#include "render/markdown.h"

#include <exception>
#include <string>
#include <utility>

// The function-local static is built once, on the first call, and every caller gets a reference to
// that same string.
const QString& PanelPageHeader()
{
    static const QString header
        = QStringLiteral("\n<html>\n<head>\n  <style>\n\n    textarea {\n\t    scrollbar-base-color:gray;\n    }\n"
                         "    ::-ms-clear {\n\tdisplay: none; width: 0; height: 0;\n    }\n"
                         "    ::-ms-reveal {\n\t    display: none; width: 0; height: 0;\n    }\n\n"
                         "    body {\n        scrollbar-width: thin; \n\t    scrollbar-arrow-color:#F6F6F6; \n"
                         "\t\tscrollbar-highlight-color:#ffffff;\n\t\tscrollbar-shadow-color:#ffffff;\n"
                         "\t\tscrollbar-darkshadow-color:#5997CA;\n\n        margin: 8;\n        padding: 0; \n"
                         "        border: none;\n        overflow-y: auto;\n        overflow-x: hidden; \n"
                         "        font-family: Tahoma, sans-serif;\n        font-size: 8pt;\n        color: #1B263B;\n"
                         "        background: transparent;\n    }\n  </style>\n</head>\n<body>");
    return header;
}

QString ChatInfoPage::DefaultListStyle()
{
    return QStringLiteral("style=\"font-family:Segoe UI, sans-serif;font-size:11pt;color:#0A3D4A;\">");
}

QString ChatInfoPage::DefaultHeadingStyle()
{
    return QStringLiteral("style=\"font-family:Segoe UI, sans-serif;font-size:12pt;font-weight:700;color:#0A3D4A;\">");
}

QString ChatInfoPage::PlainListStyle()
{
    return QStringLiteral("style=\"font-family:Segoe UI, sans-serif;font-size:9pt;color:#0A3D4A;\">");
}

QString ChatInfoPage::PlainHeadingStyle()
{
    return QStringLiteral("style=\"font-family:Segoe UI, sans-serif;font-size:10pt;font-weight:700;color:#0A3D4A;\">");
}

ChatInfoPage::ChatInfoPage(const TreeChats* tree, Database* db, QString promptsFile, QString listStyle,
                           QString headingStyle)
    : tree_(tree)
    , db_(db)
    , promptsFile_(std::move(promptsFile))
    , listStyle_(std::move(listStyle))
    , headingStyle_(std::move(headingStyle))
{
}

// A null tree, an unknown id and a node of another kind, such as a model, all give an empty
// pointer, so callers test just one condition.
TreeChats::NodePtr ChatInfoPage::FindChat(std::int32_t chatId) const
{
    if (!tree_)
        return {};
    TreeChats::NodePtr node = tree_->FindById(chatId);
    if (!node || node->kind != NodeKind::Chat)
        return {};
    return node;
}

// A fresh tree is loaded on each call. A file that fails to load counts the same as a missing
// entry. The lookup uses the chat's number, not its id.
bool ChatInfoPage::FindPrompt(const TreeChats::Node& chat, QString& text) const
{
    Tree prompts;
    if (!prompts.Load(promptsFile_))
        return false;
    const Tree::NodePtr node = prompts.FindById(chat.number);
    if (!node)
        return false;
    text = node->text;
    return true;
}

QString ChatInfoPage::ModelsBlock(const TreeChats::Node& chat)
{
    QString current;
    QString former;
    // Counts current and former models together. The count only chooses between the singular and
    // plural heading: one current and one former model give 2, which shows "Модели ИИ".
    int models = 0;
    // Before the first catalogue download there are no names to read: the code stands in for them.
    const bool catalogueLoaded = !db_ || !ModelCatalogueMissing(*db_);
    for (const TreeChats::NodePtr& child : chat.children) {
        if (!child || child->kind != NodeKind::Model)
            continue;
        ++models;
        if (!catalogueLoaded) {
            HtmlBuilder line;
            line.Text(child->name).Raw(u" — каталог моделей ещё не загружен<br />");
            (child->number != 0 ? former : current) += line.Html();
            continue;
        }
        std::string name;
        std::string prename;
        if (db_) {
            int context = 0;
            double outputPrice = 0;
            // A failed lookup clears the name, so the line holds only "<br />". With a null
            // database the name also stays empty.
            if (!getModelInfo(*db_, Utf16ToUtf8(child->name), name, prename, context, outputPrice))
                name.clear();
        }
        // Names and prenames come from the service's catalogue: text, never markup.
        HtmlBuilder line;
        if (!prename.empty())
            line.Text(prename).Raw(u": ");
        line.Text(name).Raw(u"<br />");
        (child->number != 0 ? former : current) += line.Html();
    }

    HtmlBuilder html;
    // The heading text goes into the div that the caller opened with the heading style, and the
    // "</div>" here closes it before the lists begin.
    html.Raw(models < 2 ? u"Модель ИИ<hr></div><div>" : u"Модели ИИ<hr></div><div>");
    html.Raw(u"<div ").Raw(listStyle_);
    // The placeholder appears whenever no model has number 0, even when former models exist.
    html.Raw(current.isEmpty() ? QStringLiteral("[не выбрано]") : current);
    html.Raw(u"</div><br>");
    if (!former.isEmpty()) {
        html.Raw(u"</div><div ")
            .Raw(headingStyle_)
            .Raw(u"Модели, ранее участвовавшие в этом чате <hr></div><div ")
            .Raw(listStyle_)
            .Raw(former)
            .Raw(u"<br><br>");
    }
    html.Raw(u"<br>");
    return html.Take();
}

void ChatInfoPage::Build(std::int32_t chatId, QString& html)
{
    // Cleared first, so the not-found text replaces whatever the caller passed in rather than
    // being appended to it.
    html.clear();
    const TreeChats::NodePtr chat = FindChat(chatId);
    if (!chat) {
        html = QStringLiteral("<div ") + headingStyle_ + QStringLiteral("Чат не найден</div>");
        return;
    }

    html += QStringLiteral(
        "<table style=\"width: 100%; border-spacing: 0; border-collapse: separate; border-radius: 20px; "
        "border: 1px solid rgba(0,0,0,0.1); overflow: hidden; box-shadow: 0 10px 25px rgba(0,0,0,0.1); "
        "font-family: sans-serif;\"><tr style=\"background-color: #f8f9fa;\">"
        "<td style=\"padding:20px;border-bottom:1px solid #eee;border-right:1px solid #eee;text-align:left;"
        "font-size:13pt;font-family:Segoe UI, sans-serif;color:#494949;font-weight:700;\">"
        "<span style=\"font-size:9pt;color:darkblue;font-weight:400;\"><sup>Чат</sup></span><br>");
    // The chat's name is shown as the user typed it, as text.
    html += HtmlEscapeText(chat->name);
    html += QStringLiteral("</td></tr></table><br><br>");

    html += QStringLiteral("<div ") + headingStyle_ + ModelsBlock(*chat) + QStringLiteral("</div>");

    QString prompt;
    // The whole prompt section is left out when the file cannot be loaded or holds no entry for
    // the chat's number.
    if (FindPrompt(*chat, prompt)) {
        QString rendered;
        // The prompt is converted to UTF-8 for the markdown renderer and back. Any std::exception
        // from that path falls back to HtmlLines of the raw prompt, so the page is still built.
        try {
            CMyMarkdown markdown;
            rendered = Utf8ToUtf16(markdown.Render(Utf16ToUtf8(prompt)));
        } catch (const std::exception&) {
            rendered = HtmlLines(prompt);
        }
        html += QStringLiteral("<div ") + headingStyle_ + QStringLiteral("Инструкции / Системный промпт</div><hr><div ")
                + listStyle_ + rendered + QStringLiteral("</div><br />");
    }
}

void ChatInfoPage::BuildPlainPage(std::int32_t chatId, QString& html)
{
    html = PanelPageHeader();
    // The styles are set before ModelsBlock runs, because ModelsBlock reads both members.
    listStyle_ = PlainListStyle();
    headingStyle_ = PlainHeadingStyle();
    const TreeChats::NodePtr chat = FindChat(chatId);
    // An unknown chat still gets the header and the closing tags, giving a complete page with an
    // empty body.
    if (chat) {
        html += QStringLiteral("<div ") + headingStyle_ + ModelsBlock(*chat) + QStringLiteral("</div>");
        QString prompt;
        if (FindPrompt(*chat, prompt)) {
            // Shown as the user wrote it, markup and all, so it must not be read as HTML.
            html += QStringLiteral("<div ") + headingStyle_
                    + QStringLiteral("Инструкции / Системный промпт</div><hr><div ") + listStyle_ + HtmlEscape(prompt)
                    + QStringLiteral("</div><br />");
        }
    }
    // Closes the body and html elements that PanelPageHeader left open.
    html += QStringLiteral("</body></html>");
}
