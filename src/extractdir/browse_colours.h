// The light grey look of the directory browser, and of the main window's
// class background, from numbers in the string table.
#pragma once

#include <windows.h>

// Sets the text background colour of `dc` from strings 164 to 166 (red,
// green, blue), or light grey when any of them is missing.
void ApplyBackgroundColour(HDC dc);
// The stock brush whose index is string 163, or the light grey brush.
HBRUSH GetBackgroundBrush();
// For the colour messages of a dialog: the text background of `dc` set, and
// the brush to paint the item's background with.
HBRUSH ColourDialogItem(HDC dc);
