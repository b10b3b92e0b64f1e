#ifndef ECHOFORGE_COMMON_END_MARK_H_
#define ECHOFORGE_COMMON_END_MARK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace echoforge {

// How far from a list's end an end-of-file mark still ends it.
inline constexpr std::size_t kMarkWindow = 128;

// Where text appended to a list begins: at the first end-of-file mark
// (^Z) among its last 128 bytes, which the new text replaces, or at its
// end. *size receives the file's length and *tail the bytes from *end to
// it, the mark and what follows. Reads only; the position is left
// undefined.
IoResult FindListEnd(File& file, uint64_t* end, uint64_t* size, std::vector<uint8_t>* tail);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_END_MARK_H_
