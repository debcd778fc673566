#pragma once
// A model as the shell's model lists hold it: the one chosen for a query, or the one a chat's model card shows.

#include <QString>

#include <cstdint>

struct ModelEntry {
    std::int64_t id = 0; // row id in `models`
    QString name;
    QString prename;
    QString provider;
    QString model; // the service's model id, provider/model
    std::int32_t tokens = 0;
    float temperature = 0;
    float top_p = 0;
    double outputPrice = 0;
};
