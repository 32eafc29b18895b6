// The dependency file of `zerud pack --depfile`: a rule in Make's syntax
// naming the package and every file and directory the pack read, as a
// compiler's -MD -MP writes one, so that a build system packs again when any
// of them changes, or when a file is added to or removed from a packed
// directory (a directory's time changes with its entries).
#pragma once

#include <string>
#include <vector>

// `path` written for Make (and for Ninja and CMake, which read the same):
// '$' doubled, '#' and blanks escaped with a backslash, the backslashes
// before a blank doubled. False for a path no Make syntax can hold (a line
// break).
bool MakeEscaped(const std::string& path, std::string* escaped);

// "PACKAGE: INPUT..." and an empty rule for every input (a removed input is
// then no error to Make, only a reason to pack again). False, with the path
// that cannot be written, when one of them holds a line break.
bool DependencyRules(const std::string& package, const std::vector<std::string>& inputs, std::string* text,
                     std::string* unwritable);

// Writes `text` through a temporary file renamed into place.
bool WriteDependencyFile(const std::string& path, const std::string& text, std::string* why);
