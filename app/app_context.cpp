/*
 * Builds the shared context by moving in the folder record and page sources.
 */
#include "app/app_context.h"

AppContext::AppContext(AppFolders folderRecord, PageSources sources)
    : folders(std::move(folderRecord))
    , pages(std::move(sources))
{
}
