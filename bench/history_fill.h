#pragma once
// Stored queries of a realistic shape for the benchmarks: a few hundred characters of query, a few thousand of
// answer, Russian and English words.

#include "core/database.h"

#include <cstdint>
#include <string>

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

} // namespace bench
