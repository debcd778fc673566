#pragma once
// The profile the answer benches start the program on: stored answers in its database, and the web assets built
// beside the program.

#include "app/application.h"
#include "bench/history_fill.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

// Stores one query per answer, each as the service's reply is (the completion's JSON), in the database of a
// profile whose data root is made under root; returns that data root.
inline QString StoreAnswers(const QString& root, const std::vector<const std::string*>& answers)
{
    const QString data = root + QStringLiteral("/share");
    const QString folder = data + QStringLiteral("/Kelvatri/Quillora/data");
    QDir().mkpath(folder);
    Database db;
    openOrCreateDatabase(db, folder + QStringLiteral("/quillora.db"));
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (const std::string* answer : answers) {
        QueryRecord r = SampleQuery(0, now, 0);
        r.response = nlohmann::json{{"choices",
                                     nlohmann::json::array({{{"message", {{"role", "assistant"}, {"content", *answer}}},
                                                             {"finish_reason", "stop"}}})}}
                         .dump();
        r.response_edited = *answer;
        insertRecord(db, r);
    }
    return data;
}

// The last of the program's web asset folders that holds every one of files; empty (and said on stderr) when
// none does.
inline QString BuiltWebAssets(const QStringList& files)
{
    QString found;
    for (const QString& folder : DefaultWebAssetFolders()) {
        bool all = true;
        for (const QString& file : files)
            all = all && QFileInfo::exists(folder + u'/' + file);
        if (all)
            found = folder;
    }
    if (found.isEmpty())
        std::fprintf(stderr, "no built web assets beside the program (scripts/build fetches them): nothing ran\n");
    return found;
}

} // namespace bench
