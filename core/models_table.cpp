#include "core/models_table.h"

std::string ModelsTableSql(bool includedDefaultsToOne)
{
    std::string sql =
        "CREATE TABLE IF NOT EXISTS models ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "model TEXT NOT NULL, "
        "last_modified INTEGER, "
        "included INTEGER NOT NULL CHECK (included IN (0,1))";
    if (includedDefaultsToOne)
        sql += " DEFAULT 1";
    sql +=
        ", "
        "name TEXT, prename TEXT, provider_short TEXT, provider TEXT, created INTEGER, "
        "description_origin TEXT, description_ru TEXT, context INTEGER, max_output INTEGER, "
        "input_price REAL, output_price REAL, search_price REAL, cache_read_price REAL, cache_write_price REAL, "
        "input_audio_price REAL, input_audio_cache_price REAL, "
        "input_modalities TEXT, output_modalities TEXT, series TEXT, category TEXT, supported_parameters TEXT, "
        "tokens INTEGER, temperature REAL, top_p REAL, frequency_penalty REAL, "
        "model_author TEXT, comment TEXT, level_reasoning INTEGER)";
    return sql;
}
