// zerud_storm_check PACKAGE: what checking a package costs with Debian's
// libstorm, as a whole process for scripts/bench to set beside `zerud
// test`: every record's data exploded by libstorm (stored data as it is)
// and its CRC compared with the record's fileCrc. The package is read with
// one read and walked with the format's own structs; nothing is written.
// Exit status 0 when every CRC matches.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "base/format.h"
#include "../tests/unit/storm_reference.h"

namespace {

struct Stream {
  const uint8_t* next;
  size_t left;
  uLong crc;
};

unsigned int ReadStream(char* buffer, unsigned int* size, void* param) {
  Stream& stream = *static_cast<Stream*>(param);
  const size_t give = *size < stream.left ? *size : stream.left;
  memcpy(buffer, stream.next, give);
  stream.next += give;
  stream.left -= give;
  return static_cast<unsigned int>(give);
}

void CrcOutput(char* buffer, unsigned int* size, void* param) {
  Stream& stream = *static_cast<Stream*>(param);
  stream.crc = crc32(stream.crc, reinterpret_cast<const Bytef*>(buffer), *size);
}

bool ReadPackage(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  fseek(file, 0, SEEK_END);
  bytes->resize(static_cast<size_t>(ftell(file)));
  fseek(file, 0, SEEK_SET);
  const bool read = fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  fclose(file);
  return read;
}

// The archive header: the first multiple of 4 holding the two marker words.
size_t FindHeader(const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at + sizeof(ArchiveFixedHeader) <= bytes.size(); at += 4) {
    uint32_t words[2];
    memcpy(words, bytes.data() + at, sizeof words);
    if (words[0] == ArchiveMarkerWord1 && words[1] == ArchiveMarkerWord2) return at;
  }
  return bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> bytes;
  if (argc != 2 || !ReadPackage(argv[1], &bytes)) {
    fprintf(stderr, "usage: zerud_storm_check PACKAGE\n");
    return 2;
  }
  size_t at = FindHeader(bytes);
  if (at == bytes.size()) return 1;
  ArchiveFixedHeader header;
  memcpy(&header, bytes.data() + at, sizeof header);
  at += header.headerSize;
  std::vector<char> work(storm::kWorkBufferSize, 0);
  for (uint32_t n = 0; n < header.fileCount; ++n) {
    RecordFixedHead head;
    RecordFixedTail tail;
    if (at + sizeof head > bytes.size()) return 1;
    memcpy(&head, bytes.data() + at, sizeof head);
    if (head.recordHeaderSize < sizeof head + sizeof tail || at + head.recordHeaderSize > bytes.size()) return 1;
    memcpy(&tail, bytes.data() + at + head.recordHeaderSize - sizeof tail, sizeof tail);
    at += head.recordHeaderSize;
    if (at + tail.packedSize > bytes.size()) return 1;
    Stream stream{bytes.data() + at, tail.packedSize, crc32(0, nullptr, 0)};
    if (head.storageMethod == StorageImploded) {
      if (explode(ReadStream, CrcOutput, work.data(), &stream) != 0) return 1;
    } else {
      stream.crc = crc32(stream.crc, stream.next, tail.packedSize);
    }
    if (stream.crc != tail.fileCrc) {
      fprintf(stderr, "record %u: CRC mismatch\n", n + 1);
      return 1;
    }
    at += tail.packedSize;
  }
  return 0;
}
