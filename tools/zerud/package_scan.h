// The bounds the tool keeps where the stub reads as the format has it.
//
// The stub reads each string of a header a byte per call up to its zero
// byte, however far that is, and writes out whatever an implode stream
// decodes to. The tool reads packages from anywhere, so before the stub's
// stages read one it checks the package against its own declared sizes:
// every string of the archive header ends within headerSize, every string
// of a record header (with the record's tail) within recordHeaderSize, and
// the files unpack to no more than the header's unpackedSize. It reads in
// blocks, never more than a header's 16-bit size at a time.
//
// A file without an archive is refused as no package (a Windows program
// without one named as such: the stub would report error 5). Damage
// that is no matter of these bounds (a cut
// file, a bad record marker, a broken stream) ends the scan quietly: the
// stub's stages then meet it and report it as the stub would.
#pragma once

#include <stdint.h>

#include <string>

#include "archive/explode.h"
#include "platform/platform.h"

struct ExtractJob;

enum class BoundsScope {
  Everything,      // imploded streams decoded to count what they unpack to
  WithoutStreams,  // imploded streams counted as nothing: the texts and the stored sizes alone
};
// Checks the package open as `package`; imploded streams are decoded
// (nothing is written) as the scope says. False when a bound is broken,
// with the reason in words in *why. WithoutStreams is a quick look: what
// it passes, the whole scan may still refuse; what it refuses, the whole
// scan may refuse for an earlier reason, or not at all when it stops at a
// broken stream first.
// *step, when given, is set to where the broken bound lies in the stub's
// order (BoundsStep...).
bool CheckPackageBounds(SysFile package, BoundsScope scope, std::string* why, uint32_t* step = nullptr);

// Whether a record before the first broken bound (or any, in a sound
// package) is of the LZMA method, whose records of one block are decoded in
// order, one after the other.
bool PackageHoldsLzmaRecords(SysFile package);

// Steps in the order the stub takes them: the archive header, the
// integrity pass, then each record (its header, then its data); a finding
// at an earlier step is what the stub would meet first.
constexpr uint32_t BoundsStepHeader = 0;
constexpr uint32_t BoundsStepIntegrity = 1;
constexpr uint32_t BoundsStepNone = 0xFFFFFFFFu;  // nothing found
inline uint32_t BoundsStepOfRecord(uint32_t position) { return position + 1; }

enum class StreamOutcome {
  Decoded,   // *size holds what the stream decodes to
  TooLarge,  // it decodes to more than the limit; decoding stopped there
  ReadFailed,
  Broken,  // the decoder's result is in *result
};
// Decodes the implode stream at the file's position, counting its output
// and writing nothing; stops once more than `limit` bytes have come out.
// *systemError receives the last error of a failed read.
StreamOutcome MeasureStream(SysFile package, uint64_t limit, uint64_t* size, ExplodeResult* result,
                            uint32_t* systemError);
// The same at the job's reading position, through its read buffer
// (ArchiveRead).
StreamOutcome MeasureJobStream(ExtractJob* job, uint64_t limit, uint64_t* size, ExplodeResult* result,
                               uint32_t* systemError);
