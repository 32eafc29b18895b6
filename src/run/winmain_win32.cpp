// The stub's entry point.
//
// For now the stub creates no window and ends at once with exit code 0; the
// start-up sequence, the main window and the extraction run take its place.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
