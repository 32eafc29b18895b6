// Command-line options: /D cleanup directory, /N start hidden (no effect
// beyond its default), /O source directory, /S source package; for runs with
// nobody at the screen /Q quiet, /P progress only, /T extraction directory,
// /L log file; for administrators /A arguments for the target, /X extract
// only, /? and /H the switches.
#include "run/options.h"
#include "base/text.h"

#include <string.h>

static char registryCleanupDir[OptionBufferSize];
static char registrySourcePackage[OptionBufferSize];
static char derivedSourceDir[OptionBufferSize];

void FormatOptionKeyName(char* keyName, const char* number) {
  static const char kPrefix[] = "Vandrel\\Link\\Option_";
  size_t prefixLength = sizeof kPrefix - 1;
  memcpy(keyName, kPrefix, prefixLength);
  size_t room = OptionKeyNameSize - prefixLength - 1;
  size_t length = strlen(number);
  if (length > room) length = room;
  memcpy(keyName + prefixLength, number, length);
  keyName[prefixLength + length] = '\0';
}

char* CommandLineAfterProgramName(char* wholeCommandLine) {
  char* at = wholeCommandLine;
  if (*at == '"') {
    // A quoted name ends at its closing quote, whatever follows it.
    while (*++at && *at != '"') {
    }
    if (*at == '"') ++at;
  } else {
    while (static_cast<unsigned char>(*at) > ' ') ++at;
  }
  while (*at && static_cast<unsigned char>(*at) <= ' ') ++at;
  return at;
}

static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\0'; }

// A slash starts an option when the character two places on is a blank, a
// tab or the end of the text. The slash is then overwritten with a zero,
// which ends the value of the option before it.
static void SplitOptions(char* text) {
  size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) {
    // A slash that is the last character has no letter: it stays in the value.
    if (text[i] != '/' || i + 1 >= length || !IsSeparator(text[i + 2])) continue;
    // With the end of the text as separator the value is the empty text there.
    const char* value = text[i + 2] == '\0' ? text + i + 2 : text + i + 3;
    switch (UpperAscii(text[i + 1])) {
      case 'D': CurrentOptions.cleanupDir = value; break;
      case 'O': CurrentOptions.sourceDir = value; break;
      case 'S': CurrentOptions.sourcePackage = value; break;
      case 'Q': CurrentOptions.quiet = 1; break;
      case 'P': CurrentOptions.progressOnly = 1; break;
      case 'T': CurrentOptions.targetDir = value; break;
      case 'L': CurrentOptions.logPath = value; break;
      case 'X':
        CurrentOptions.extractOnly = 1;
        CurrentOptions.extractOnlyDir = value;
        break;
      case 'H':
      case '?': CurrentOptions.showHelp = 1; break;
      case 'A':
        // The rest of the line is the target's, as it stands: a slash in
        // it (/norestart) is the target's switch, not the stub's.
        CurrentOptions.addedArguments = value;
        text[i] = '\0';
        return;
      default: break;  // N and unknown letters change nothing
    }
    text[i] = '\0';
  }
}

// Deployment tools quote paths with blanks (/T "C:\Program Files\Acme"):
// the blanks after the value and one pair of surrounding quotes go. Only
// the paths of the new options (/T, /L, /X) are so treated; /D /N /O /S keep
// their values exactly, and /A's arguments are the target's to read.
static const char* Unquote(const char* value) {
  // A piece of the writable command line; the empty default is never written.
  char* text = const_cast<char*>(value);
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = '\0';
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    text[length - 1] = '\0';
    return text + 1;
  }
  return text;
}

// A deployment tool may write /T C:/Program Files/Acme: the slashes are
// separators there, as Windows reads them, and the stub's paths use the
// backslash.
static void SlashesAsBackslashes(const char* value) {
  for (char* at = const_cast<char*>(value); *at; at++)
    if (*at == '/') *at = '\\';
}

static const char* ReplaceFromRegistry(const char* value, const char* number, char* buffer) {
  if (strncmp(value, number, 4) != 0) return value;
  ReadOptionFromRegistry(buffer, number, OptionBufferSize);
  return buffer;
}

// Copies the package path and cuts it at its last separator, so that the
// last component and the separator before it go. A path too long for the
// buffer gives no directory: a cut copy would name the wrong one.
static void DeriveSourceDir(const char* sourcePackage) {
  size_t length = strlen(sourcePackage);
  if (length > OptionBufferSize - 1) return;
  memcpy(derivedSourceDir, sourcePackage, length);
  derivedSourceDir[length] = '\0';
  for (size_t k = length; k-- > 0;) {
    if (derivedSourceDir[k] == '\\' || derivedSourceDir[k] == '/') {
      derivedSourceDir[k] = '\0';
      break;
    }
  }
  CurrentOptions.sourceDir = derivedSourceDir;
}

void ParseCommandLine(char* commandLine) {
  registryCleanupDir[0] = registrySourcePackage[0] = derivedSourceDir[0] = '\0';
  CurrentOptions = DefaultLaunchOptions;
  SplitOptions(commandLine);
  CurrentOptions.targetDir = Unquote(CurrentOptions.targetDir);
  SlashesAsBackslashes(CurrentOptions.targetDir);
  CurrentOptions.logPath = Unquote(CurrentOptions.logPath);
  CurrentOptions.extractOnlyDir = Unquote(CurrentOptions.extractOnlyDir);
  CurrentOptions.cleanupDir = ReplaceFromRegistry(CurrentOptions.cleanupDir, "0001", registryCleanupDir);
  CurrentOptions.sourcePackage =
      ReplaceFromRegistry(CurrentOptions.sourcePackage, "0002", registrySourcePackage);
  if (CurrentOptions.sourcePackage[0] != '\0' && CurrentOptions.sourceDir[0] == '\0')
    DeriveSourceDir(CurrentOptions.sourcePackage);
}
