/*
 * Loads the help page from a file as UTF-8 and points the service's image addresses at the local
 * assets host; a failure to open or read comes back as the page text itself instead of an
 * exception.
 */
#include "render/help_page.h"

#include "core/text_utils.h"

#include <QDir>
#include <QFile>

QString RewriteHelpImageLinks(QString html, const QString& serviceImagePrefix)
{
    if (serviceImagePrefix.isEmpty() || html.isEmpty())
        return html;
    return replace_substr(std::move(html), serviceImagePrefix, kLocalHelpImagePrefix);
}

QString ReadLocalHelpPage(const QString& helpFile, const QString& serviceImagePrefix)
{
    QFile file(helpFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть файл");
    const QByteArray bytes = file.readAll();
    // readAll alone cannot tell a failed read from an empty file; the error state after it can.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Сбой получения локального файла");
    return RewriteHelpImageLinks(Utf8ToUtf16(std::string_view(bytes.constData(), bytes.size())), serviceImagePrefix);
}

QString HelpFilePath(const QString& dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("help.html")); }
