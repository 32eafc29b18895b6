// Resource ids and the number loader; the text loader is per platform.
#include "ui/resources.h"

#include "ui/text_number.h"

int16_t LanguageBase = 0;

static SysModule appInstance;

SysModule GetAppInstance() { return appInstance; }
void SetAppInstance(SysModule instance) { appInstance = instance; }

SysOk LoadResNumber(SysModule instance, uint32_t id, uint32_t* number) {
  char text[10];
  if (!LoadResText(instance, id, text, sizeof text)) return 0;
  *number = ParseDecimalNumber(text);
  return 1;
}
