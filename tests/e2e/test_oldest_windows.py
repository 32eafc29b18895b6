"""The oldest Windows the release stub runs on, as README states it: Windows
XP with Service Pack 1. The loader refuses a program that imports a
function its system's libraries do not export, so the import table of
zerud32.exe decides it: every function it imports must be among those the
libraries of Windows XP SP1 export (the list below, kept from the
platform's documentation, each function's "minimum supported client"),
and one of them must have come with SP1 itself (SetDllDirectoryA), or the
stub would run on an older Windows than README says. No program is
started."""

import unittest

import pe
import winenv


def both(*names):
    """The ANSI and the wide form of each function."""
    return {name + suffix for name in names for suffix in ("A", "W")}


# What the libraries of Windows XP SP1 export, of the functions a stub like
# this one uses or may come to use. A function of a later Windows (Vista's
# GetFinalPathNameByHandleW, GetFileInformationByHandleEx, AddMandatoryAce,
# GetTickCount64; XP SP2's IsWow64Process) is not here: importing it moves
# the oldest Windows, and README's sentence with it.
WINDOWS_XP_SP1 = {
    "KERNEL32.DLL": {
        "AssignProcessToJobObject", "AttachConsole", "CloseHandle", "CreateIoCompletionPort", "CreateJobObjectA",
        "CreateJobObjectW", "FreeConsole", "GetConsoleMode", "WriteConsoleW", "CreatePipe", "CreateThread", "DeleteCriticalSection", "DeviceIoControl",
        "DuplicateHandle", "EnterCriticalSection", "ExitProcess", "FileTimeToLocalFileTime",
        "FileTimeToSystemTime", "FindClose", "FlushFileBuffers", "FlushViewOfFile", "FreeLibrary",
        "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
        "GetExitCodeProcess", "GetFileInformationByHandle", "GetFileSize", "GetFileSizeEx", "GetFileTime",
        "GetFileType", "GetHandleInformation", "GetLastError", "GetLocalTime", "GetLogicalDrives",
        "GetNativeSystemInfo", "GetPriorityClass", "GetProcAddress", "GetProcessHeap",
        "GetQueuedCompletionStatus", "GetStdHandle", "GetSystemDefaultLCID", "GetSystemDefaultLangID",
        "GetSystemInfo", "GetSystemTime", "GetSystemTimeAsFileTime", "GetTickCount", "GetUserDefaultLCID",
        "GlobalAlloc", "GlobalFree", "LoadResource", "LockResource", "HeapAlloc", "HeapFree", "InitializeCriticalSection", "IsDBCSLeadByte",
        "IsDBCSLeadByteEx", "LeaveCriticalSection", "LocalAlloc", "LocalFree", "LocalReAlloc", "MapViewOfFile",
        "MulDiv", "MultiByteToWideChar", "OpenProcess", "QueryInformationJobObject", "QueryPerformanceCounter",
        "QueryPerformanceFrequency", "ReadFile", "ReleaseMutex", "ResetEvent", "ResumeThread",
        "SetEndOfFile", "SetErrorMode", "SetEvent", "SetFilePointer", "SetFilePointerEx", "SetFileTime",
        "SetHandleInformation", "SetInformationJobObject", "SetLastError", "SetPriorityClass",
        "SetUnhandledExceptionFilter", "SizeofResource", "Sleep", "SystemTimeToFileTime", "TerminateProcess", "UnmapViewOfFile",
        "VirtualAlloc", "VirtualFree", "WaitForMultipleObjects", "WaitForSingleObject", "WideCharToMultiByte",
        "WriteFile",
    } | both(
        "CompareString", "CopyFile", "CreateDirectory", "CreateDirectoryEx", "CreateEvent", "CreateFile",
        "CreateFileMapping", "CreateHardLink", "CreateMutex", "CreateProcess", "DeleteFile",
        "ExpandEnvironmentStrings", "FindFirstFile", "FindResource", "FindNextFile", "FormatMessage", "GetCommandLine",
        "GetCurrentDirectory", "GetDiskFreeSpace", "GetDiskFreeSpaceEx", "GetDriveType",
        "GetEnvironmentVariable", "GetFileAttributes", "GetFileAttributesEx", "GetFullPathName",
        "GetLongPathName", "GetModuleFileName", "GetModuleHandle", "GetModuleHandleEx", "GetShortPathName",
        "GetStartupInfo", "GetSystemDirectory", "GetTempFileName", "GetTempPath", "GetVersionEx",
        "GetVolumeInformation", "GetWindowsDirectory", "LoadLibrary", "LoadLibraryEx", "MoveFile", "MoveFileEx",
        "RemoveDirectory", "ReplaceFile", "SearchPath", "SetCurrentDirectory", "SetDllDirectory",
        "SetFileAttributes", "lstrcmp", "lstrcmpi", "lstrcpy", "lstrcpyn", "lstrlen"),
    "USER32.DLL": {
        "AllowSetForegroundWindow", "BeginPaint", "ClientToScreen", "DestroyCursor", "DestroyWindow", "EnableWindow",
        "EndDialog", "EndPaint", "EnumWindows", "FillRect", "GetClientRect", "GetDC", "GetDlgItem", "GetParent",
        "GetSysColor", "GetSysColorBrush", "GetSystemMetrics", "GetWindowRect", "GetWindowThreadProcessId",
        "InvalidateRect", "IsWindow", "IsWindowVisible", "KillTimer", "MoveWindow", "MsgWaitForMultipleObjects",
        "MsgWaitForMultipleObjectsEx", "PostQuitMessage", "ReleaseDC", "ScreenToClient", "SetCursor",
        "SetFocus", "SetForegroundWindow", "SetTimer", "SetWindowPos", "ShowWindow", "TranslateMessage",
        "UpdateWindow",
    } | both(
        "CallWindowProc", "CharNext", "CharUpper", "CharUpperBuff", "CreateWindowEx", "DefWindowProc",
        "DialogBoxParam", "DispatchMessage", "FindWindow", "GetDlgItemText", "GetMessage", "GetWindowLong",
        "GetWindowText", "GetWindowTextLength", "IsDialogMessage", "LoadBitmap", "LoadCursor", "LoadIcon",
        "LoadImage", "LoadString", "MessageBox", "PeekMessage", "PostMessage", "RegisterClass", "RegisterClassEx",
        "SendDlgItemMessage", "SendMessage", "SetDlgItemText", "SetWindowLong", "SetWindowText", "wsprintf",
        "wvsprintf"),
    "GDI32.DLL": {
        "BitBlt", "CreateBitmap", "CreateBrushIndirect", "CreateCompatibleBitmap", "CreateCompatibleDC",
        "CreatePatternBrush", "CreateRectRgn", "CreateSolidBrush", "DeleteDC", "DeleteObject", "FillRgn",
        "FrameRgn", "GetDeviceCaps", "GetStockObject", "PaintRgn", "PatBlt", "SelectObject", "SetBkColor",
        "SetBkMode", "SetTextColor",
    } | both("CreateFont", "CreateFontIndirect", "GetTextExtentPoint32", "GetTextMetrics", "TextOut"),
    "ADVAPI32.DLL": {
        "AddAccessAllowedAce", "AddAccessAllowedAceEx", "AddAce", "AllocateAndInitializeSid",
        "CheckTokenMembership", "CopySid", "CreateWellKnownSid", "EqualSid", "FreeSid", "GetAce", "GetLengthSid",
        "GetSecurityInfo", "GetSidSubAuthority", "GetSidSubAuthorityCount", "GetTokenInformation",
        "InitializeAcl", "InitializeSecurityDescriptor", "IsValidSid", "OpenProcessToken", "OpenThreadToken",
        "RegCloseKey", "SetSecurityDescriptorDacl", "SetSecurityInfo",
    } | both(
        "ConvertSecurityDescriptorToStringSecurityDescriptor", "ConvertSidToStringSid",
        "ConvertStringSecurityDescriptorToSecurityDescriptor", "ConvertStringSidToSid",
        "GetNamedSecurityInfo", "RegOpenKey", "RegOpenKeyEx", "RegQueryValue", "RegQueryValueEx", "RegSetValueEx",
        "SetEntriesInAcl", "SetNamedSecurityInfo"),
    "MSVCRT.DLL": {
        "_snprintf", "_stricmp", "_strnicmp", "_vsnprintf", "abort", "free", "malloc", "memchr", "memcmp",
        "memcpy", "memmove", "memset", "sprintf", "strcat", "strchr", "strcmp", "strcpy", "strlen", "strncmp",
        "strncpy", "strrchr", "strstr", "tolower", "toupper", "wcschr", "wcscmp", "wcscpy", "wcslen", "wcsncmp",
        "wcsrchr",
    },
    "SHELL32.DLL": {"CommandLineToArgvW"} | both("ShellExecute", "ShellExecuteEx", "SHGetFolderPath",
                                                 "SHGetSpecialFolderPath"),
    "COMDLG32.DLL": {"CommDlgExtendedError"} | both("GetOpenFileName"),
    "VERSION.DLL": both("GetFileVersionInfo", "GetFileVersionInfoSize", "VerQueryValue"),
}

# Of those, what Windows XP SP1 added: Windows 2000 and XP without a
# service pack do not export them.
NEW_IN_XP_SP1 = {"KERNEL32.DLL": both("SetDllDirectory")}


class OldestWindows(unittest.TestCase):
    def setUp(self):
        self.imports = pe.imports(winenv.stub_path("win32"))

    def test_every_import_of_the_stub_is_exported_by_windows_xp_sp1(self):
        self.assertIn("KERNEL32.DLL", self.imports)  # the table was read
        missing = {dll: sorted(set(functions) - WINDOWS_XP_SP1.get(dll, set()))
                   for dll, functions in self.imports.items()}
        self.assertEqual({dll: names for dll, names in missing.items() if names}, {})

    def test_one_import_came_with_xp_sp1_so_no_older_windows_starts_the_stub(self):
        newer = {name for dll, functions in self.imports.items() for name in functions
                 if name in NEW_IN_XP_SP1.get(dll, set())}
        self.assertTrue(newer, "the stub would run on a Windows older than XP SP1: README says otherwise")


if __name__ == "__main__":
    unittest.main()
