/*
 * Maps an asset address's path to a real file under a root, refusing paths that climb out of it; a
 * symbolic link may lead only into the web assets folder, which is stored canonical behind a mutex
 * so any thread may set or read it.
 */
#include "platform/asset_path.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex webAssetsMutex;
QString webAssets;

} // namespace

void SetLinkedWebAssetsFolder(const QString& folder)
{
    // Canonical here so the later prefix test compares like with like; a missing folder yields
    // empty, meaning none.
    const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    QMutexLocker lock(&webAssetsMutex);
    webAssets = canonical;
}

QString LinkedWebAssetsFolder()
{
    QMutexLocker lock(&webAssetsMutex);
    return webAssets;
}

QString ResolveAssetPath(const QString& root, const QString& urlPath)
{
    if (root.isEmpty() || urlPath.contains(QChar(u'\0')) || urlPath.contains(u'\\'))
        return {};
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return {};
    // The trailing slash stops a sibling such as root2 passing as inside root.
    const QString inside = canonicalRoot + u'/';
    const QString path = QDir::cleanPath(inside + urlPath);
    if (!path.startsWith(inside))
        return {};
    const QString canonical = QFileInfo(path).canonicalFilePath(); // resolves symbolic links too
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return {};
    // Checked again after links are resolved, since a link may point elsewhere.
    if (canonical.startsWith(inside))
        return canonical;
    const QString webAssets = LinkedWebAssetsFolder();
    if (!webAssets.isEmpty() && canonical.startsWith(webAssets + u'/'))
        return canonical;
    return {};
}
