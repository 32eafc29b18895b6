// The data stage of LZMA records (StorageLzma, base/format.h): the record's
// share of its solid block's stream decoded into its output file, through
// one window for the whole block.
#pragma once

#include "base/extract_job.h"
#include "platform/platform.h"

// Decodes the record's data into outputHandle and checks its CRC. A record
// that starts a block allocates the block's window (its dictionary size,
// one heap block) and fresh state; a later record of the block goes on from
// where the record before it ended; the block's last record frees the
// window. Reports 39 when the record's bytes run out early, 40 for any
// other corrupt data (also a record that goes on a block when none is open,
// and a block whose coder does not end as its flush leaves it), 11 when the
// window cannot be had, 35 for a wrong CRC, 4 and 34 for failed reads and
// writes.
SysOk LzmaData(SysWindow owner, ExtractJob* job);
// Frees the window of the open block, if any: the walk's end, in every case.
void ReleaseLzmaBlock();
