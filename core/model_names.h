#pragma once
// The application's map from a model id to its display names, read by page builders on any thread and
// refilled from the `models` table after a catalogue update. Readers take a snapshot; a reload swaps in a
// complete new table, so no reader ever sees one half filled.

#include "core/db_connection.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct ModelNamePair {
    std::string name; // UTF-8
    std::string prename; // UTF-8
};

// Ordered by byte comparison of the UTF-8 model id.
using ModelNameTable = std::map<std::string, ModelNamePair>;

class ModelNameMap {
public:
    ModelNameMap();
    std::shared_ptr<const ModelNameTable> Snapshot() const;
    void Replace(ModelNameTable table);
    // False when the id is not in the map.
    bool Find(const std::string& model, ModelNamePair& names) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ModelNameTable> table_;
};

// Refills the map from "SELECT model, name, prename FROM models": rows with a NULL model are skipped, NULL
// names read as empty, a later row with the same id wins. Without a readable table the map becomes empty;
// nothing is shown.
void LoadModelNames(ModelNameMap& map, Database& db);

// prename + ": " + name, or the name alone when prename is empty; empty for an id the map lacks.
QString ModelDisplayName(const ModelNameMap& map, const std::string& model);
