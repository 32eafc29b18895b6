// Windows only: the information dialogs shown when components are missing,
// and their link, a static control that shows the package's address in blue
// underlined text and opens it when clicked.
#pragma once

#include <windows.h>

#include "platform/platform.h"
#include "ui/resources.h"  // InfoLinkId: the link control in both dialogs

// The dialog procedure of both information dialogs (DlgInternetInfo and
// DlgBrowserInfo plus LanguageBase). Its creation parameter is the address
// text. Continue (id 2, also Escape and the close box) ends it with 2,
// Cancel (id 1, also Enter at first) with 1.
INT_PTR CALLBACK InfoDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Makes `control` a link: LinkStaticProc becomes its window procedure, the
// previous one is kept in the control's user data. 1 when done.
SysOk SubclassLinkStatic(HWND control);

// The link's window procedure: paints the window text as a link, shows the
// hand pointer, opens the address when the button goes down on it.
LRESULT CALLBACK LinkStaticProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
