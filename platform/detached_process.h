#pragma once
// Starting a program of the desktop (the opener of an exported file or of a link) from this process.

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// Starts program (found on PATH when it names no folder) with the arguments exactly as given, no shell between,
// in a session of its own, and leaves it running; its end is reaped from the application's event loop. The process is
// spawned, never forked: a fork copies the page tables of this whole process, web engine included, and holds
// every thread of it that touches memory meanwhile (a quarter of a second). False when it could not be started.
bool StartDetachedProgram(const QString& program, const QStringList& arguments);

// Starts the program as StartDetachedProgram does and tells how it ended: finished(exit code, or -1 when a signal
// ended it) runs on context's thread when the program ends within watchMs. A program still running then (an opener
// that waits for the viewer it started) is left running and reaped later, with nothing reported; so is one whose
// context went away first. False when it could not be started.
bool StartWatchedProgram(const QString& program, const QStringList& arguments, QObject* context, int watchMs,
                         std::function<void(int exitCode)> finished);
