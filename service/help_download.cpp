/*
 * Returns the help page, either from the local help.html or, when a download is asked for, from
 * the service. A downloaded page is saved first and then has its image links rewritten. The
 * service's Last-Modified time is compared with the time kept in the settings, and the settings
 * are updated only after the file was replaced.
 */
#include "service/help_download.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "render/help_page.h"
#include "service/service_session.h"

#include <QSaveFile>

#include <cstdint>

namespace {

QString ImagePrefixOf(const ServiceSession* session)
{
    // Without a session the default service address supplies the prefix.
    return HelpImagePrefix(session ? session->BaseUrl() : ServiceBaseUrl());
}

// Replaces the file whole or not at all.
bool WriteHelpFile(const QString& path, const std::string& body)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write discards the temporary file, so help.html keeps its old content.
    if (file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString HelpImagePrefix(const std::string& serviceBaseUrl)
{
    // No base address gives no prefix rather than a bare "/img/".
    if (serviceBaseUrl.empty())
        return {};
    return Utf8ToUtf16(serviceBaseUrl) + QStringLiteral("/img/");
}

QString HelpPage(bool download, const QString& dataFolder, SettingsTree* settings, ServiceSession* session)
{
    const QString helpFile = HelpFilePath(dataFolder);
    if (!download)
        return ReadLocalHelpPage(helpFile, ImagePrefixOf(session));
    if (!session)
        return {};

    const std::int64_t stored = settings ? settings->Int(pos::kHelpDownloadedAt, 0) : 0;
    const std::int64_t remote = session->GetHelpLastModified();
    // Equal times also skip the download: with stored 100 and remote 100 nothing is fetched.
    if (remote <= stored)
        return {};

    // Empty for anything but a whole reply with status 200.
    const std::string body = session->DownloadHelpPage();
    if (body.empty())
        return {};
    if (!WriteHelpFile(helpFile, body))
        return {};
    if (settings)
        settings->SetInt(pos::kHelpDownloadedAt, remote);
    return RewriteHelpImageLinks(Utf8ToUtf16(body), ImagePrefixOf(session));
}
