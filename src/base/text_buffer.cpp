#include "base/text_buffer.h"

#include <string.h>

#include "base/extract_job.h"

SysOk AppendBytes(TextBuffer* buffer, uint32_t* length, const char* text, uint32_t textLength) {
  uint32_t capacity = buffer->capacity;
  if (textLength >= capacity - *length) {
    // Grown by the text and a few bytes more, so that a run of single
    // characters does not reallocate at every one of them.
    uint32_t grown = capacity + textLength + 5;
    if (grown < capacity) return 0;  // beyond 32 bits: no such block
    char* block = static_cast<char*>(SysReAlloc(buffer->text, grown));
    if (!block) return 0;
    buffer->text = block;
    buffer->capacity = grown;
  }
  memcpy(buffer->text + *length, text, textLength);
  *length += textLength;
  buffer->text[*length] = 0;
  return 1;
}

SysOk AppendText(TextBuffer* buffer, const char* text) {
  uint32_t length = static_cast<uint32_t>(strlen(buffer->text));
  return AppendBytes(buffer, &length, text, static_cast<uint32_t>(strlen(text)));
}

void ReleaseText(TextBuffer* buffer) {
  SysFree(buffer->text);
  buffer->text = nullptr;
  buffer->capacity = 0;
}

void ReleaseJobTexts(ExtractJob* job) {
  ReleaseText(&job->titleText);
  ReleaseText(&job->internetInfoUrl);
  ReleaseText(&job->browserInfoUrl);
  ReleaseText(&job->defaultDirectory);
  ReleaseText(&job->targetArguments);
  ReleaseText(&job->fileName);
}
