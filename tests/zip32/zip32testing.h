// SPDX-License-Identifier: MIT
#ifndef PARCELWRIGHT_ZIP32TESTING_H
#define PARCELWRIGHT_ZIP32TESTING_H

#include <cstddef>
#include <cstdint>

// The build's settings as tests set them. Linking this fixture replaces zip32's own
// packLimit, chunkedDeflate, chunkSize, unnamedTemporaryFiles and beforeVerify, which give the
// program's fixed answers; until a test sets one, it gives the same answer.
namespace zip32 {

void setPackLimit(uint64_t limit);
void setChunkedDeflate(bool on);
// 0: ChunkedDeflate's default.
void setChunkSize(size_t bytes);
// Off: the hidden-name path that file systems without unnamed files take.
void setUnnamedTemporaryFiles(bool allowed);
// Corrupts a new archive between its writing and its check, through the descriptor the check
// reads; null for none.
using BeforeVerifyHook = void (*)(int archiveFd);
void setBeforeVerifyHook(BeforeVerifyHook hook);

} // namespace zip32

#endif
