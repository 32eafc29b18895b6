// The directory browser on Windows.
#include "extractdir/browse_dialog.h"

#include <commdlg.h>
#include <stddef.h>
#include <string.h>

#include "extractdir/browse_colours.h"
#include "extractdir/browse_owner.h"
#include "extractdir/browse_path.h"
#include "platform/system_library.h"
#include "ui/resources.h"

// The request goes in its old size (OPENFILENAME_SIZE_VERSION_400A), the
// one every version of the dialog understands: up to the template name.
#ifndef _WIN64
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == 76,
              "the old-size open-file request is 76 bytes");
#endif

char BrowsedPathText[SysPathChars];

static const char kDummyFileName[] = "false.fil";
// OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE, and not the
// explorer style: only the old style takes a template with these controls.
static const DWORD kRequestFlags = OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE;

typedef BOOL(WINAPI* GetOpenFileNameAFunction)(LPOPENFILENAMEA request);
typedef DWORD(WINAPI* CommDlgExtendedErrorFunction)();

struct CommonDialogLibrary {
  GetOpenFileNameAFunction getOpenFileName;
  CommDlgExtendedErrorFunction extendedError;
};

// comdlg32 is loaded at the first browse and kept for the process.
static const CommonDialogLibrary* LoadCommonDialogLibrary() {
  static CommonDialogLibrary library;
  if (library.getOpenFileName) return &library;
  HMODULE module = LoadSystemLibrary("comdlg32.dll");
  if (!module) return nullptr;
  library.getOpenFileName = SystemFunction<GetOpenFileNameAFunction>(module, "GetOpenFileNameA");
  library.extendedError = SystemFunction<CommDlgExtendedErrorFunction>(module, "CommDlgExtendedError");
  if (!library.getOpenFileName || !library.extendedError) {
    library.getOpenFileName = nullptr;
    return nullptr;
  }
  return &library;
}

// The dialog shows the path box's directory as if a file there had been
// chosen: the dummy file is kept in the hidden file list and name box.
static void RecordPathBox(HWND dialog) {
  HWND pathBox = GetDlgItem(dialog, BrowserPathBox);
  if (!pathBox || !GetWindowTextA(pathBox, BrowsedPathText, SysPathChars)) BrowsedPathText[0] = '\0';
  if (SendDlgItemMessageA(dialog, BrowserFileList, LB_GETCOUNT, 0, 0) == 0)
    SendDlgItemMessageA(dialog, BrowserFileList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kDummyFileName));
  SendDlgItemMessageA(dialog, BrowserFileList, LB_SETSEL, 1, 1);
  SendDlgItemMessageA(dialog, BrowserFileNameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kDummyFileName));
}

// The open-file dialog may measure the items of its directory and drive
// lists by its folder and drive pictures alone; at a larger display scale
// the dialog's font is taller than they are, and the items take its height.
static void FitListItems(HWND dialog) {
  HDC dc = GetDC(dialog);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics;
  if (GetTextMetricsA(dc, &metrics)) {
    HWND directories = GetDlgItem(dialog, BrowserDirectoryList);
    if (SendMessageA(directories, LB_GETITEMHEIGHT, 0, 0) < metrics.tmHeight)
      SendMessageA(directories, LB_SETITEMHEIGHT, 0, metrics.tmHeight);
    HWND drives = GetDlgItem(dialog, BrowserDriveList);
    if (SendMessageA(drives, CB_GETITEMHEIGHT, 0, 0) < metrics.tmHeight)
      SendMessageA(drives, CB_SETITEMHEIGHT, 0, metrics.tmHeight);
  }
  SelectObject(dc, previous);
  ReleaseDC(dialog, dc);
}

UINT_PTR CALLBACK BrowserHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_INITDIALOG:
      FitListItems(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        // A follow-up command that nothing here waits for; when it comes
        // back to this hook it falls through as not handled.
        PostMessageA(dialog, WM_COMMAND, 3, 1);
      } else if (LOWORD(wParam) == BrowserPathBox && HIWORD(wParam) == EN_UPDATE) {
        RecordPathBox(dialog);
      }
      return FALSE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // Edit boxes and list boxes keep the platform's colours.
      return reinterpret_cast<UINT_PTR>(ColourDialogItem(reinterpret_cast<HDC>(wParam)));
    default:
      return FALSE;
  }
}

static void FillRequest(OPENFILENAMEA* request, char* file, char* initialDirectory) {
  memset(request, 0, sizeof *request);
  request->lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request->hwndOwner = static_cast<HWND>(GetOwnerWindow());
  request->hInstance = static_cast<HINSTANCE>(GetAppInstance());
  request->lpstrFile = file;
  request->nMaxFile = SysPathChars;
  request->lpstrInitialDir = initialDirectory[0] ? initialDirectory : nullptr;
  request->Flags = kRequestFlags;
  request->lpfnHook = BrowserHook;
  request->lpTemplateName = MAKEINTRESOURCEA(static_cast<WORD>(LanguageBase + DlgChooseDirectory));
}

// Shows the dialog; a failure other than the user's cancel (such as a
// start-up file name the dialog refuses) earns one more try without it.
static SysOk ShowBrowser(const CommonDialogLibrary* library, OPENFILENAMEA* request) {
  if (library->getOpenFileName(request)) return 1;
  if (library->extendedError() == 0) return 0;
  request->lpstrFile[0] = '\0';
  return library->getOpenFileName(request) ? 1 : 0;
}

SysOk BrowseForDirectory(char* path, uint32_t size) {
  const CommonDialogLibrary* library = LoadCommonDialogLibrary();
  if (!library) return 0;

  char file[SysPathChars];
  size_t length = strlen(path);
  file[0] = '\0';
  if (length < SysPathChars) memcpy(file, path, length + 1);
  char initialDirectory[SysPathChars];
  NearestExistingDirectory(initialDirectory, file);

  OPENFILENAMEA request;
  FillRequest(&request, file, initialDirectory);
  // A text left from an earlier browse must not pass for this one's.
  BrowsedPathText[0] = '\0';
  if (!ShowBrowser(library, &request)) return 0;

  if (!ReconstructBrowsedPath(file, BrowsedPathText, SysPathChars)) return 0;
  length = strlen(file);
  if (length >= size) return 0;
  memcpy(path, file, length + 1);
  return 1;
}
