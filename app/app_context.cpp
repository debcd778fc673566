#include "app/app_context.h"

AppContext::AppContext(AppFolders folderRecord)
    : folders(std::move(folderRecord))
    , pages(DefaultPageSources())
{
}
