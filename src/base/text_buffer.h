// Heap text buffers: a block holding one zero-terminated text, grown as
// needed. The archive's strings and each record's file name live in them.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// `text` is 0 while nothing is held.
struct TextBuffer {
  char* text;
  uint32_t capacity;  // bytes allocated for `text`
};

// A text buffer starts at this capacity and grows as AppendText says.
constexpr uint32_t TextBufferInitialSize = 1024;
// Appends `text`: in place while it fits (length L < capacity C - text length
// K), else after growing the block to C + L + 5 bytes. 0 when the block
// cannot grow; the buffer is unchanged then.
SysOk AppendText(TextBuffer* buffer, const char* text);
// Appends textLength bytes to a buffer whose text is *length bytes long,
// under AppendText's growth rule, and advances *length.
SysOk AppendBytes(TextBuffer* buffer, uint32_t* length, const char* text, uint32_t textLength);
// Frees the block, if any, and marks the buffer empty.
void ReleaseText(TextBuffer* buffer);
