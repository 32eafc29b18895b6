#include "base/launch_options.h"

// Zero until ParseCommandLine fills it at start-up, before anything reads
// it: with no initialised data at all the stub needs no .data section.
LaunchOptions CurrentOptions;
