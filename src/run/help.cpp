#include "run/help.h"

#include <string.h>

#include "base/text.h"
#include "ui/resources.h"

// What a line says when its string is missing: the switch alone. One text
// of HelpLineCount zero-ended parts (a table of pointers would cost the stub
// relocations).
static const char kBareSwitches[] = "/Q\0/P\0/T DIR\0/L FILE\0/X DIR\0/A ARGS\0/D DIR\0/O DIR /S FILE\0/? /H";

static void AppendLine(char* text, uint32_t* used, const char* line) {
  AppendBounded(text, HelpTextSize, used, line);
  AppendBounded(text, HelpTextSize, used, "\r\n");
}

void ComposeHelpText(SysModule instance, char* text) {
  char line[256];
  uint32_t used = 0;
  text[0] = '\0';
  if (LoadResText(instance, LanguageBase + StrHelpHeading, line, sizeof line)) AppendLine(text, &used, line);
  const char* bare = kBareSwitches;
  for (uint32_t i = 0; i < HelpLineCount; i++, bare += strlen(bare) + 1) {
    if (!LoadResText(instance, LanguageBase + StrHelpFirstLine + i, line, sizeof line))
      CopyBounded(line, bare, sizeof line);
    AppendLine(text, &used, line);
  }
}
