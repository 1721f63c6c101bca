// The key-file custody of the in-memory folder, and what puts a changed
// key-store copy's seal and checksum right again, so that mutations reach the
// checks behind them instead of stopping at the tag or the checksum.
#ifndef QUELT_FUZZ_SEALED_COPY_H
#define QUELT_FUZZ_SEALED_COPY_H

#include "memory_files.h"

namespace fuzzing {

// The 32-byte key file that the sealed seeds are sealed under, and their custody text.
constexpr const char kKeyFilePath[] = "/custody/fuzz.key";
constexpr const char kCustody[] = "file:/custody/fuzz.key";

// The key file's bytes, and 32 other bytes that open none of the seeds.
Bytes KeyFileBytes();
Bytes OtherKeyFileBytes();

// Makes a copy's trailing SHA-256 match the bytes before it.
void FixChecksum(Bytes* copy);

// When the copy's flags say sealed: takes the bytes between its clear header
// and its tag as the ring in the clear, writes their length into the header,
// wraps a fixed ring key under the key file (when the header gives the
// wrapped key its 60 bytes) and seals the ring under it. Then fixes the
// checksum. False when the copy is not sealed or too short for its header;
// its checksum is fixed all the same.
bool Reseal(Bytes* copy);

}  // namespace fuzzing

#endif
