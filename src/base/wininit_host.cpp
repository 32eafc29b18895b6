// The host has no Windows directory: the fallback registration refuses.
#include "base/wininit_ini.h"

uint32_t RegisterInWinInitIni(const char*, const char*) { return 0; }
