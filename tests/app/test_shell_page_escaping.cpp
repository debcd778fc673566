// Outside text in the page builders above the renderer: the request editor's side panel (file names, the system
// prompt, names from the catalogue) and the error page of a failed query (the service's texts, the model's
// name, the query). Each field gets each hostile text and must come out as text.
#include "compose/side_panel.h"
#include "core/model_entry.h"
#include "render/page_escaping_table.h"
#include "service/answer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ShellPageEscaping, SidePanel)
{
    auto panel = [](const QString& file, const QString& instruction, const QString& model) {
        ModelEntry entry;
        entry.name = model;
        entry.inputModalities = QStringLiteral("text"); // cannot take the picture: the panel names it
        return BuildPanelHtml(QStringLiteral("/home/user/") + file + QStringLiteral(".png"), instruction, {entry}, 3);
    };
    const std::vector<Field> fields = {
        // A file's name is what follows the path's last slash: some texts show only in part.
        {"file name", [&](const QString& s) { return panel(s, kHarmless, kHarmless); }, Shown::Derived},
        {"system prompt", [&](const QString& s) { return panel(kHarmless, s, kHarmless); }},
        {"model name", [&](const QString& s) { return panel(kHarmless, kHarmless, s); }},
    };
    for (const Field& field : fields)
        ExpectInert(field);
}

TEST(ShellPageEscaping, ErrorPageOfAQuery)
{
    struct Texts {
        QString message = kHarmless, code = kHarmless, upstream = kHarmless, model = kHarmless, query = kHarmless;
    };
    auto page = [](const Texts& t) {
        RouterAnswer answer;
        answer.status = AnswerStatus::HttpError;
        RouterError error;
        error.message = t.message.toStdString();
        error.code = t.code.toStdString();
        error.upstream_message = t.upstream.toStdString();
        error.upstream_http_code = 429;
        error.http_status = 429;
        answer.error = error;
        return BuildErrorPage(answer, QStringLiteral("maker/model"), t.query, t.model);
    };
    const std::vector<Field> fields = {
        {"message",
         [&](const QString& s) {
             Texts t;
             t.message = s;
             return page(t);
         },
         Shown::Derived},
        {"code",
         [&](const QString& s) {
             Texts t;
             t.code = s;
             return page(t);
         },
         Shown::Derived},
        {"provider's message",
         [&](const QString& s) {
             Texts t;
             t.upstream = s;
             return page(t);
         }},
        {"model name",
         [&](const QString& s) {
             Texts t;
             t.model = s;
             return page(t);
         }},
        {"query",
         [&](const QString& s) {
             Texts t;
             t.query = s;
             return page(t);
         }},
    };
    for (const Field& field : fields)
        ExpectInert(field);
}

} // namespace
