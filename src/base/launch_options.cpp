#include "base/launch_options.h"

LaunchOptions CurrentOptions = {"", 1, "", ""};
