#pragma once
// Starting a program of the desktop (the opener of an exported file) from this process.

#include <QString>
#include <QStringList>

// Starts program (found on PATH when it names no folder) with the arguments exactly as given, no shell between,
// in a session of its own, and leaves it running; its end is reaped on a thread of its own. The process is
// spawned, never forked: a fork copies the page tables of this whole process, web engine included, and holds
// every thread of it that touches memory meanwhile (a quarter of a second). False when it could not be started.
bool StartDetachedProgram(const QString& program, const QStringList& arguments);
