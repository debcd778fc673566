/*
 * Builds the context's two storage paths, each empty without folders or with an empty folder path,
 * and starts a job's row with the query, response and reasoning flags on.
 */
#include "service/query_job_state.h"

#include "core/app_folders.h"

QString QueryContext::ChatsFile() const
{
    // No separator is inserted between DataPath and "chats.dat".
    return folders && !folders->DataPath.isEmpty() ? folders->DataPath + QStringLiteral("chats.dat") : QString();
}

QString QueryContext::FilesFolder() const
{
    return folders && !folders->AssetsPath.isEmpty() ? folders->AssetsFolder() + QStringLiteral("/files") : QString();
}

QueryJob::QueryJob(std::int64_t recordId, QueryJobDocument* document, std::uint8_t mode)
    : mode(mode)
    , recordId(recordId)
    , document(document)
{
    row.inc_query = 1;
    row.inc_response = 1;
    row.show_reasoning = 1;
}
