#pragma once
// The help page as the program keeps it: help.html in the data folder, with the service's image addresses
// pointed at the local assets host. The download of a newer copy lives in service/help_download.h.

#include <QString>

// Where help images are shown from.
inline const QString kLocalHelpImagePrefix = QStringLiteral("https://appassets/img/");

// Replaces every occurrence of serviceImagePrefix ("https://<service host>/img/") by kLocalHelpImagePrefix.
// An empty prefix changes nothing.
QString RewriteHelpImageLinks(QString html, const QString& serviceImagePrefix);

// The help page read from helpFile with the image links rewritten. A file that cannot be opened gives
// "Не удалось открыть файл"; one that cannot be read gives "Сбой получения локального файла".
QString ReadLocalHelpPage(const QString& helpFile, const QString& serviceImagePrefix);

// The help file inside a data folder (with or without a trailing '/').
QString HelpFilePath(const QString& dataFolder);
