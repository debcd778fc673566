#pragma once
// The whole of a file as the test finds it. A file that cannot be read gives "<missing>", which no file of a test
// holds, so that a lost file never passes for an empty one.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
