// The tool's services that are the same on every system, built from the
// per-system ones (tool_system_host.cpp, tool_system_win32.cpp).
#include "tool_system.h"

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
  InputFile input;
  if (!OpenInputFile(path, &input, why)) return false;
  data->clear();
  constexpr size_t kBlock = 1 << 16;
  bool ok = true;
  for (size_t got = kBlock; ok && got == kBlock;) {
    const size_t start = data->size();
    data->resize(start + kBlock);
    ok = ReadInputFile(&input, data->data() + start, kBlock, &got, why);
    data->resize(start + (ok ? got : 0));
  }
  CloseInputFile(&input);
  return ok;
}
