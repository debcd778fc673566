#pragma once
// The request editor's three texts per context (a chat, or 0 for single requests), kept in the context's row of
// the `chats` table: query_buffer (the text as last left), query_saved (put aside) and query_completed (the last
// confirmed request). Every operation loads the row (creating it when missing) and saves what it changes; when
// the row cannot be had it changes nothing.

#include "core/db_connection.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QueryBuffers {
public:
    // chatName gives the name a new row is created with (the chat's name, or empty).
    QueryBuffers(Database& db, std::function<QString(std::int64_t)> chatName);

    // The text the editor shows when the context is entered; empty when the row cannot be had.
    QString Load(std::int64_t context);
    // query_buffer := text.
    bool Store(std::int64_t context, const QString& text);
    // query_buffer := text; on a confirmed request longer than 5 characters also query_saved and query_completed.
    bool Save(std::int64_t context, const QString& text, bool confirmed);

    // Each returns the editor's new text, or nothing when the editor stays as it is.
    std::optional<QString> InsertTemplate(std::int64_t context, const QString& editorText, const QString& templateText);
    std::optional<QString> Clear(std::int64_t context, const QString& editorText);
    std::optional<QString> Restore(std::int64_t context, const QString& editorText);

private:
    Database& db_;
    std::function<QString(std::int64_t)> chatName_;
};

// A request text counts as real (is sent, is put aside) when it is longer than 5 UTF-16 units.
inline bool IsRealRequest(const QString& text) { return text.size() > 5; }
// True when the text, without the blanks around it, is 5 UTF-16 units or shorter: a request of only spaces and
// tabs, or one like "2+2?", that the editor does not send.
bool IsTooShortRequest(const QString& text);

// True when the text still holds a "[" followed (after blanks) by "*", or a "*" followed (after blanks) by "]".
bool HasTemplateMarkerLeft(const QString& text);
// True for a bare request to continue ("продолжи", "Продолжайте!" ...) that makes no sense outside a chat.
bool IsBareContinueRequest(const QString& text);
