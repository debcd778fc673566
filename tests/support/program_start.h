#pragma once
// The program itself, started as a user would start it on a temporary home of its own: its folders under that
// home and a service address where nothing answers. For test programs that define QUILLORA_TEST_PROGRAM.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// extra: variables of this start only (the light view, the display platform).
inline void StartProgramAtHome(QProcess& program, const QString& home, const QProcessEnvironment& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/share");
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("QUILLORA_SERVICE_URL", "http://127.0.0.1:9");
    env.insert(extra);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUILLORA_TEST_PROGRAM), {});
}
