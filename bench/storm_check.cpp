// zerud_storm_check PACKAGE: the yardstick for `zerud test`, as a whole
// process. It maps the package into memory, walks its records by the
// layout in base/format.h, explodes each imploded record with libstorm,
// and compares every file's CRC-32 (zlib's) with the record's. Nothing of
// the stub's code runs here, and nothing is checked beyond the file CRCs:
// what it costs is the floor for decoding and checking the same records.
//
// Exit status 0 when every CRC matches, 1 otherwise; scripts/bench times
// it next to `zerud test`.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "../tests/unit/storm_reference.h"
#include "base/format.h"

namespace {

struct Bytes {
  const uint8_t* bytes;
  size_t length;
  const uint8_t* data() const { return bytes; }
  size_t size() const { return length; }
};

// Mapped, not read: the yardstick should spend its time on the records.
bool MapFile(const char* path, Bytes* data) {
  const int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return false;
  void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return false;
  *data = Bytes{static_cast<const uint8_t*>(mapped), static_cast<size_t>(st.st_size)};
  return true;
}

uint32_t U32(const Bytes& data, size_t at) {
  uint32_t value;
  memcpy(&value, data.data() + at, 4);
  return value;
}

uint16_t U16(const Bytes& data, size_t at) {
  uint16_t value;
  memcpy(&value, data.data() + at, 2);
  return value;
}

size_t FindArchive(const Bytes& data) {
  for (size_t at = 0; at + 8 <= data.size(); at += 4)
    if (U32(data, at) == ArchiveMarkerWord1 && U32(data, at + 4) == ArchiveMarkerWord2) return at;
  return data.size();
}

// libstorm's input from the record's data, its output into the CRC.
struct Stream {
  const uint8_t* in;
  size_t left;
  uLong crc;
};

unsigned int ReadStream(char* buffer, unsigned int* size, void* param) {
  Stream& s = *static_cast<Stream*>(param);
  const size_t give = s.left < *size ? s.left : *size;
  memcpy(buffer, s.in, give);
  s.in += give;
  s.left -= give;
  return static_cast<unsigned int>(give);
}

void CrcOutput(char* buffer, unsigned int* size, void* param) {
  Stream& s = *static_cast<Stream*>(param);
  s.crc = crc32(s.crc, reinterpret_cast<const Bytef*>(buffer), *size);
}

uint32_t FileCrc(const uint8_t* data, uint32_t packedSize, uint16_t storage, std::vector<char>* work) {
  if (storage == StorageStored) return static_cast<uint32_t>(crc32(0, data, packedSize));
  Stream stream = {data, packedSize, crc32(0, nullptr, 0)};
  explode(ReadStream, CrcOutput, work->data(), &stream);
  return static_cast<uint32_t>(stream.crc);
}

}  // namespace

int main(int argc, char** argv) {
  Bytes data;
  if (argc != 2 || !MapFile(argv[1], &data)) {
    fprintf(stderr, "usage: zerud_storm_check PACKAGE (a readable file)\n");
    return 2;
  }
  const size_t marker = FindArchive(data);
  if (marker + sizeof(ArchiveFixedHeader) > data.size()) return 1;
  const uint32_t fileCount = U32(data, marker + offsetof(ArchiveFixedHeader, fileCount));
  size_t record = marker + U16(data, marker + offsetof(ArchiveFixedHeader, headerSize));
  std::vector<char> work(storm::kWorkBufferSize, 0);
  for (uint32_t i = 0; i < fileCount; i++) {
    if (record + RecordHeaderBase > data.size()) return 1;
    const uint16_t headerSize = U16(data, record + offsetof(RecordFixedHead, recordHeaderSize));
    const uint16_t storage = U16(data, record + offsetof(RecordFixedHead, storageMethod));
    const size_t tail = record + headerSize - sizeof(RecordFixedTail);
    const uint32_t packedSize = U32(data, tail + offsetof(RecordFixedTail, packedSize));
    const uint32_t fileCrc = U32(data, tail + offsetof(RecordFixedTail, fileCrc));
    if (record + headerSize + packedSize > data.size()) return 1;
    if (FileCrc(data.data() + record + headerSize, packedSize, storage, &work) != fileCrc) {
      fprintf(stderr, "record %u: CRC mismatch\n", i + 1);
      return 1;
    }
    record += headerSize + packedSize;
  }
  printf("%s: %u files\n", argv[1], fileCount);
  return 0;
}
