#pragma once

/// Measures the program itself while it idles in the tray without a model loaded: the time from
/// its start to its tray icon, its resident memory and its threads, for a first start (the
/// onboarding opens) and an everyday start. Needs a display; starts a tray host of its own.
///
///     dictane-engine-benchmark --idle [--runs 5] [--program PATH]
int runIdleBenchmark(int argc, char **argv);
