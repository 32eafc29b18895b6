// The certificate table of a code-signed package.
//
// A signer (signtool, osslsigncode) appends its signature to the end of the
// file as a certificate table, after padding the file with zero bytes to a
// multiple of 8, and points data directory 4 (security) of the PE optional
// header at it: the table's file offset and size. The signature covers every
// byte of the file except the PE checksum, that directory entry and the
// table itself, so the archive stays covered by it; the integrity pass of a
// package packed to be signed stops its CRC where a real table begins.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

struct CertificateTable {
  uint32_t offset;  // file offset of the table
  uint32_t size;    // its length in bytes
};

// The DOS header's bytes that are read: "MZ" at 0, the PE headers' file
// offset (e_lfanew) at 0x3C.
constexpr uint32_t DosHeaderBytes = 64;
// From the PE signature to the end of the security entry of a PE32+
// optional header, the longer of the two kinds.
constexpr uint32_t PeHeadersBytes = 176;

// The file offset of the PE headers from the first DosHeaderBytes bytes of
// a file; false when they are not a DOS header.
bool PeHeadersOffset(const uint8_t* dosHeader, uint32_t* offset);

// The security entry of the PE headers in `headers` (`length` bytes from the
// "PE\0\0" signature on). False when they are not PE32 or PE32+ headers, when
// the optional header has no entry 4, or when that entry is empty.
bool ParseSecurityEntry(const uint8_t* headers, uint32_t length, CertificateTable* table);

// Where the integrity region of a package that may be signed
// (ArchiveMayBeSigned) ends, when it is signed: the offset of a certificate
// table that a signer made. The table ends the file, starts on a multiple
// of 8 and is filled by one entry, a PKCS #7 signature of the current
// revision, up to a multiple of 8; the `fileCount` records from
// `regionStart` on end at or before it, with only the signer's zero bytes
// between. *padding is the count of the bytes between (at most 7), which
// the integrity pass requires to be zero: the region matches archiveCrc
// without any number of them, up to all. False when any of the rest fails
// or a read fails: the region then runs to the end of the file. Reads
// through the seam without reporting anything; leaves the last error as it
// was and the file position anywhere.
bool FindSignedRegionEnd(SysFile file, uint32_t regionStart, uint32_t fileCount, uint32_t* regionEnd,
                         uint32_t* padding);
