#pragma once
// The models the next query goes to, and the request of one of them.

#include "core/model_entry.h"
#include "core/query_request.h"

#include <cstdint>
#include <vector>

// In the order of the chosen identifiers; filled by the request editor, read by the query-window commands.
// UI thread only.
using SelectedModels = std::vector<ModelEntry>;

// The request of one model of the selection: texts from the editor, the rest from the entry.
inline QueryRequest MakeQueryRequest(const ModelEntry& entry, int chatId, const QString& text,
                                     const QString& systemPrompt, const QString& attachments)
{
    QueryRequest r;
    r.chatId = chatId;
    r.text = text;
    r.model = entry.model;
    r.modelName = entry.name;
    r.modelPrename = entry.prename;
    r.inputModalities = entry.inputModalities;
    r.systemPrompt = systemPrompt;
    r.attachments = attachments;
    r.reasoningLevel = entry.reasoningLevel;
    r.maxTokens = entry.tokens;
    r.temperature = static_cast<double>(entry.temperature);
    r.topP = static_cast<double>(entry.top_p);
    r.outputPrice = entry.outputPrice;
    return r;
}
