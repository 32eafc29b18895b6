// A private directory under the temporary path, and its removal.
#pragma once

#include <string>

// Creates a fresh directory (zerud-XXXXXX under $TMPDIR or /tmp).
bool MakeScratchDirectory(std::string* path);
// Removes `path` and everything below it; true when all is gone.
bool RemoveTree(const std::string& path);
