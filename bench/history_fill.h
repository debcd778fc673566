#pragma once
// Stored queries of a realistic shape for the benchmarks: a few hundred characters of query, a few thousand of
// answer, Russian and English words.

#include "core/database.h"
#include "core/db_connection.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

inline std::string Filler(int seed, std::size_t size)
{
    static const char* const words[] = {"модель", "запрос", "ответ",   "таблица", "function", "value",
                                        "данные", "пример", "context", "вопрос",  "формула",  "список"};
    std::string text;
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % 12];
        text += (state >> 8) % 9 == 0 ? '\n' : ' ';
    }
    return text;
}

// The i-th of a history's queries, made about ten minutes apart back from now.
inline QueryRecord SampleQuery(int i, std::int64_t now, std::int32_t chat)
{
    static const char* const models[] = {"GPT-4o", "Claude Sonnet", "Gemini Pro", "DeepSeek", "Llama 3"};
    QueryRecord r;
    r.created = now - static_cast<std::int64_t>(i) * 617;
    r.idchat = chat;
    r.prompt_tokens = 100 + i % 900;
    r.completion_tokens = 500 + i % 3000;
    r.model_name = models[i % 5];
    r.model_prename = "Provider";
    r.name = i % 4 == 0 ? Filler(i, 80) : std::string();
    r.query = Filler(i + 1, 700);
    r.query_edited = r.query;
    r.response = Filler(i + 2, 4000);
    r.response_edited = r.response;
    return r;
}

// A database at path holding count sample queries in one transaction; each answer cut to answerChars (the
// journal lists queries, so long answers only make its file long).
inline void FillSampleHistory(const QString& path, int count, std::size_t answerChars = std::string::npos)
{
    Database db;
    openOrCreateDatabase(db, path);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        QueryRecord r = SampleQuery(i, now, 0);
        r.response.resize(std::min(r.response.size(), answerChars));
        insertRecord(db, r);
    }
    sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
}

// The baseline of the history benches: the journal's columns read straight from SQLite, in its order, with
// nothing built from them. The number of rows read; bytes gets the text read, so that nothing is skipped.
inline int BareHistorySelect(sqlite3* db, std::size_t& bytes)
{
    SqliteStatement st(db, "SELECT id, created, name, query, prompt_tokens, completion_tokens, "
                           "model_name, model_prename, idchat FROM queries ORDER BY created DESC;");
    int rows = 0;
    while (st.Step() == SQLITE_ROW) {
        for (int col : {2, 3, 6, 7}) {
            sqlite3_column_text(st.get(), col);
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(st.get(), col));
        }
        bytes += static_cast<std::size_t>(st.ColumnInt64(0) + st.ColumnInt64(1) + st.ColumnInt(4) + st.ColumnInt(5)
                                          + st.ColumnInt(8));
        ++rows;
    }
    return rows;
}

} // namespace bench
