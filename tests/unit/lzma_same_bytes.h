// A corpus made from nothing but arithmetic, and the CRC-32 of the LZMA
// records the packer writes for it: the host tests and the Windows tests
// (x86_64 and i686, under Wine) code it with the same encoder and compare
// with the one value, which is how the bytes are shown to be the same on
// every build the tool has. A change to the encoder or its settings that
// changes the bytes changes this value, in one place, for all of them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pack/lzma_encoder.h"

namespace lzma_same_bytes {

typedef std::vector<uint8_t> Bytes;

// A small generator, the same on every compiler (no <random>).
struct Generator {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

// Words, an x86 program (PE headers, calls and jumps among other bytes),
// noise, zeros and a few small files, in pack order.
inline std::vector<Bytes> Corpus() {
  Generator g{2026};
  std::vector<Bytes> files;
  static const char* const words[] = {"block ", "stub ", "record ", "window ", "the ", "of ", "\r\n", "LZMA "};
  Bytes text;
  while (text.size() < 120000) {
    const char* word = words[g.Next() % 8];
    while (*word) text.push_back(static_cast<uint8_t>(*word++));
  }
  files.push_back(text);
  Bytes program(90000, 0xCC);
  program[0] = 'M', program[1] = 'Z', program[0x3C] = 0x80, program[0x3D] = program[0x3E] = program[0x3F] = 0;
  program[0x80] = 'P', program[0x81] = 'E', program[0x82] = program[0x83] = 0, program[0x84] = 0x4C, program[0x85] = 1;
  for (size_t at = 0x400; at + 5 < program.size(); at += 2 + g.Next() % 11) {
    program[at] = g.Next() % 3 == 0 ? 0xE8 : static_cast<uint8_t>(g.Next());
    const uint32_t target = (g.Next() % 40) * 0x1000 - static_cast<uint32_t>(at);
    if (program[at] == 0xE8)
      for (int k = 0; k < 4; k++) program[at + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
  }
  files.push_back(program);
  Bytes noise(30000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(g.Next());
  files.push_back(noise);
  files.push_back(Bytes(70000, 0));
  files.push_back(Bytes());
  for (int i = 0; i < 40; i++) {
    const std::string small = "small file " + std::to_string(i * 7919 % 1000) + " of a few that are alike\r\n";
    files.push_back(Bytes(small.begin(), small.end()));
  }
  return files;
}

// The settings the value is for: several blocks, a small dictionary.
inline LzmaSettings Settings() {
  LzmaSettings settings;
  settings.level = 9;
  settings.dictionary = 1u << 16;
  settings.solidBlock = 100000;
  return settings;
}

// Every record's data, block by block, in one CRC-32 (reflected 0xEDB88320).
inline uint32_t RecordsCrc(const std::vector<Bytes>& files, const LzmaSettings& settings, std::string* error) {
  std::vector<uint64_t> sizes;
  for (const Bytes& file : files) sizes.push_back(file.size());
  const std::vector<size_t> starts = LzmaBlockStarts(sizes, settings.solidBlock);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t b = 0; b < starts.size(); b++) {
    const size_t end = b + 1 < starts.size() ? starts[b + 1] : files.size();
    std::vector<LzmaBlockFile> block;
    for (size_t i = starts[b]; i < end; i++) block.push_back(LzmaBlockFile{files[i].data(), files[i].size()});
    std::vector<std::vector<uint8_t>> records;
    if (!EncodeLzmaBlock(block, settings, &records, error)) return 0;
    for (const std::vector<uint8_t>& record : records)
      for (uint8_t byte : record) {
        crc ^= byte;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      }
  }
  return ~crc;
}

// What every build writes for Corpus() with Settings().
constexpr uint32_t kRecordsCrc = 0x1CD71BDEu;

}  // namespace lzma_same_bytes
