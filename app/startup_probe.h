#pragma once
// Start-up timing for the benchmarks in bench/. With QUILLORA_STARTUP_PROBE=1 in the environment the first page
// that finishes loading prints one line, "startup-probe <steady clock ns> <peak kB of the process tree>", and
// quits the program. Off otherwise.

#include <sys/types.h>

bool StartupProbeEnabled();

// Prints the probe line and quits, once per process; nothing when the probe is off.
void StartupProbeLoaded();

// Sum of the peak resident memory (VmHWM) of a process and all its descendants, in kB.
long ProcessTreePeakKb(pid_t root);
