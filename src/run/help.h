// The switches, as /? and /H show them: in a message box, or written to
// the console of the program that started the package.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The heading, then one line per switch, from the string table of the
// chosen language: StrHelpHeading, then HelpLineCount strings from
// StrHelpFirstLine on.
constexpr uint32_t HelpLineCount = 9;
// Room for the whole text.
constexpr uint32_t HelpTextSize = 2048;

// The text of the switches into `text` (HelpTextSize bytes): the heading
// and each line ended by "\r\n". A missing line is its switch alone, a
// missing heading left out.
void ComposeHelpText(SysModule instance, char* text);

// Shows the text: written to the console of the program that started the
// package when there is one, else, unless /Q forbids every window, in a
// message box captioned `caption`. Extracts nothing; the exit code is 0.
uint32_t ShowHelp(SysModule instance, const char* caption);
