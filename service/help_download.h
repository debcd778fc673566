#pragma once
// The help page with its download: the local copy in help.html of the data folder, replaced by the service's
// page when the service reports a newer Last-Modified time than the one kept in pos::kHelpDownloadedAt.

#include <QString>

#include <string>

class ServiceSession;
class SettingsTree;

// "<service root>/img/": the image path of the service's help page, rewritten to the local assets host.
QString HelpImagePrefix(const std::string& serviceBaseUrl);

// download false: the local page (see ReadLocalHelpPage). download true: the newer page when there is one,
// after it was saved; empty when there is no newer page or it could not be downloaded or saved, in which case
// help.html and pos::kHelpDownloadedAt are left as they were. The date is stored only after the whole page was
// written.
// settings and session may be null (no stored date; no download).
QString HelpPage(bool download, const QString& dataFolder, SettingsTree* settings, ServiceSession* session);
