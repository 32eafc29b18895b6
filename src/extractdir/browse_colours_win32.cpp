/*
 * Turns numbers from string resources into a dialog's text background and brush, with light grey
 * as the fallback colour.
 */
#include "extractdir/browse_colours.h"

#include "ui/resources.h"

static const COLORREF kLightGrey = RGB(192, 192, 192);

static SysOk LoadColourPart(uint32_t offset, uint32_t* value) {
  return LoadResNumber(GetAppInstance(), LanguageBase + offset, value);
}

// Each part keeps only its low byte, so 256 counts as 0.
void ApplyBackgroundColour(HDC dc) {
  uint32_t red, green, blue;
  COLORREF colour = kLightGrey;
  // A colour is only taken whole: one missing part would give a colour
  // nobody chose.
  if (LoadColourPart(StrColourRed, &red) && LoadColourPart(StrColourGreen, &green) &&
      LoadColourPart(StrColourBlue, &blue))
    colour = RGB(red & 0xFF, green & 0xFF, blue & 0xFF);
  SetBkColor(dc, colour);
}

HBRUSH GetBackgroundBrush() {
  // Set beforehand because the load's result is not checked.
  uint32_t index = LTGRAY_BRUSH;
  LoadResNumber(GetAppInstance(), LanguageBase + StrBrushIndex, &index);
  return static_cast<HBRUSH>(GetStockObject(static_cast<int>(index)));
}

// The brush is a stock object, so the caller need not delete it.
HBRUSH ColourDialogItem(HDC dc) {
  ApplyBackgroundColour(dc);
  return GetBackgroundBrush();
}
