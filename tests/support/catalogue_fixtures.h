#pragma once
// models.json texts as the maker's service publishes them: a handful of realistic models and a generated
// catalogue of any size, for the catalogue parse, rebuild and page tests and the benchmark.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// A complete, valid record: prices as text numbers, modalities as comma-separated text.
nlohmann::json CatalogueRecord(std::int64_t id, const std::string& model);

// Eight models that between them cover every series kind, data type and category case the page groups by.
std::vector<nlohmann::json> SampleCatalogueRecords();

// `count` distinct models with varied series, modalities, categories, dates, sizes and prices.
std::vector<nlohmann::json> GeneratedCatalogueRecords(int count);

// The root object: exported_at, count and the records.
std::string CatalogueJson(std::int64_t exportedAt, const std::vector<nlohmann::json>& records);

struct sqlite3;

// Creates `models` when missing (as the catalogue page does) and inserts the records as they stand, without
// the parse's derived values: for page tests that need exact rows. Returns false on any SQLite failure.
bool FillModelsTable(sqlite3* db, const std::vector<nlohmann::json>& records);
