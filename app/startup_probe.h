#pragma once
// Start-up timing for the benchmarks in bench/. With QUILLORA_STARTUP_PROBE=1 in the environment the first page
// that finishes loading prints "startup-probe <steady clock ns> <peak kB> <PSS kB>", then, once its first frame
// has been presented, "startup-probe-painted <ns> <the process's own peak kB> <peak kB> <PSS kB>", then, once every
// row of a long table is in the page, "startup-probe-rows <ns> <PSS kB>", then scrolls to the page's end and prints
// "startup-probe-scrolled <ns> <PSS kB>" when that has been painted, and quits the program. The memory is of the
// process and all its descendants unless said: the sum of their peak resident sets (which counts pages they share
// once per process) and the sum of their proportional set sizes (which shares them out). Off otherwise.

#include <sys/types.h>

class QWebEnginePage;

bool StartupProbeEnabled();

// Puts the probe's questions (quillora/startup-probe.js) on every document the page loads; nothing when the probe
// is off.
void StartupProbePage(QWebEnginePage* page);

// Reports and quits, once per process; nothing when the probe is off.
void StartupProbeLoaded(QWebEnginePage* page);

// Sum of the peak resident memory (VmHWM) of a process and all its descendants, in kB.
long ProcessTreePeakKb(pid_t root);
// Sum of the proportional set size (Pss of smaps_rollup) of a process and all its descendants, in kB.
long ProcessTreePssKb(pid_t root);
