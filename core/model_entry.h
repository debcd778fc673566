#pragma once
// A model as the shell's model lists hold it: the one chosen for a query, or the one a chat's model card shows.
// Member-wise copy; a move leaves the source's texts empty.

#include <QString>

#include <cstdint>

struct ModelEntry {
    std::int64_t id = 0; // row id in `models`
    QString name; // the choice dialogs put "prename: name" here for their lists
    QString prename;
    QString provider;
    QString model; // the service's model id, provider/model
    QString inputModalities; // models.input_modalities as stored
    QString searchKey; // the choice dialogs' normalised search key
    std::int32_t context = 0;
    std::int32_t reasoningLevel = -1; // -1 no reasoning setting, 0 off, 1..5 effort
    std::int32_t tokens = 0; // the answer token limit (models.tokens)
    float temperature = 0;
    float top_p = 0;
    double outputPrice = 0; // above 0: a paid model
};
