/*
 * Keeps one window value for the whole process, initially zero.
 */
#include "extractdir/browse_owner.h"

static SysWindow ownerWindow;

SysWindow GetOwnerWindow() { return ownerWindow; }
void SetOwnerWindow(SysWindow window) { ownerWindow = window; }
