/*
 * Keeps the request editor's per-context texts in the database. Each public call loads or creates
 * the context's row through Bring, changes some of query_buffer, query_saved and query_completed,
 * and saves the row; when the row cannot be loaded or created, it gives up without changing
 * anything. IsRealRequest's length rule decides whether the editor's text is worth putting aside
 * in query_saved. The free functions at the end judge request text on its own, without the
 * database.
 */
#include "compose/query_buffers.h"

#include "core/chat_record.h"

#include <QStringList>

QueryBuffers::QueryBuffers(Database& db, std::function<QString(std::int64_t)> chatName)
    : db_(db)
    , chatName_(std::move(chatName))
{
}

namespace {

// A new row gets the name chatName gives for the context, or an empty name when no function was
// supplied.
bool Bring(Database& db, const std::function<QString(std::int64_t)>& chatName, std::int64_t context, ChatRecord& row)
{
    return row.LoadOrCreate(db, context, chatName ? chatName(context) : QString());
}

} // namespace

QString QueryBuffers::Load(std::int64_t context)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return {};
    // The buffer comes first, then the text put aside, then the last confirmed request, so a
    // buffer emptied by Clear shows the earlier texts next time.
    if (!row.query_buffer.isEmpty())
        return row.query_buffer;
    if (!row.query_saved.isEmpty())
        return row.query_saved;
    return row.query_completed;
}

bool QueryBuffers::Store(std::int64_t context, const QString& text)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return false;
    row.query_buffer = text;
    return row.Save(db_);
}

bool QueryBuffers::Save(std::int64_t context, const QString& text, bool confirmed)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return false;
    row.query_buffer = text;
    if (confirmed && IsRealRequest(text)) {
        row.query_saved = text;
        row.query_completed = text;
    }
    return row.Save(db_);
}

std::optional<QString> QueryBuffers::InsertTemplate(std::int64_t context, const QString& editorText,
                                                    const QString& templateText)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return std::nullopt;
    if (IsRealRequest(editorText))
        row.query_saved = editorText;
    row.query_buffer = templateText;
    if (!row.Save(db_))
        return std::nullopt;
    return templateText;
}

std::optional<QString> QueryBuffers::Clear(std::int64_t context, const QString& editorText)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return std::nullopt;
    if (IsRealRequest(editorText))
        row.query_saved = editorText;
    row.query_buffer.clear();
    if (!row.Save(db_))
        return std::nullopt;
    return QString();
}

std::optional<QString> QueryBuffers::Restore(std::int64_t context, const QString& editorText)
{
    ChatRecord row;
    if (!Bring(db_, chatName_, context, row))
        return std::nullopt;
    // Swaps between the two kept texts: with query_saved "abc def" and query_completed "tell me
    // more", showing the first gives the second and back; short or empty editor text gets
    // query_saved, or query_completed when nothing is put aside.
    QString shown;
    if (editorText == row.query_saved)
        shown = row.query_completed;
    else if (editorText == row.query_completed)
        shown = row.query_saved;
    else if (IsRealRequest(editorText))
        return std::nullopt; // the user's own text stays
    else
        shown = row.query_saved.isEmpty() ? row.query_completed : row.query_saved;
    row.query_buffer = shown;
    if (!row.Save(db_))
        return std::nullopt;
    return shown;
}

bool HasTemplateMarkerLeft(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Unlike ScanAllMarkers, half a marker counts: "[ *" or "* ]" alone is enough, and the
        // skipped blanks may include line breaks.
        if (c != u'[' && c != u'*')
            continue;
        qsizetype j = i + 1;
        while (j < n && text.at(j).isSpace())
            ++j;
        if (j < n && ((c == u'[' && text.at(j) == u'*') || (c == u'*' && text.at(j) == u']')))
            return true;
    }
    return false;
}

bool IsTooShortRequest(const QString& text) { return !IsRealRequest(text.trimmed()); }

bool IsBareContinueRequest(const QString& text)
{
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    QString s = text.toUpper();
    // Only space, tab, LF and CR are stripped, and punctuation only at the end: "  Продолжайте!\n"
    // is upper-cased, stripped to "ПРОДОЛЖАЙТЕ!", loses the "!" and matches, while "...продолжи"
    // keeps its dots and does not.
    qsizetype b = 0;
    while (b < s.size() && isBlank(s.at(b)))
        ++b;
    s = s.mid(b);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    while (!s.isEmpty() && QStringLiteral(".,:!?").contains(s.back()))
        s.chop(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    static const QStringList words
        = {QStringLiteral("ПРОДОЛЖИ"), QStringLiteral("ПРОДОЛЖИТЕ"), QStringLiteral("ПРОДОЛЖАЙ"),
           QStringLiteral("ПРОДОЛЖАЙТЕ"), QStringLiteral("ПРОДОЛЖИТЬ")};
    return words.contains(s);
}
