// Where a list's end-of-file mark is, for the append that replaces it.
#include "common/end_mark.h"

namespace echoforge {

IoResult FindListEnd(File& file, uint64_t* end, uint64_t* size, std::vector<uint8_t>* tail) {
  if (IoResult r = file.Size(size); !r.ok()) return r;
  const uint64_t window = *size < kMarkWindow ? *size : kMarkWindow;
  uint8_t last[kMarkWindow];
  std::size_t got = 0;
  if (IoResult r = file.Seek(*size - window); !r.ok()) return r;
  // One Read may deliver less than asked, so this repeats until the window is full or a read
  // brings nothing.
  while (got < window) {
    std::size_t n = 0;
    if (IoResult r = file.Read(last + got, std::size_t(window) - got, &n); !r.ok()) return r;
    if (n == 0) break;
    got += n;
  }
  *end = *size;
  tail->clear();
  for (std::size_t i = 0; i < got; ++i) {
    // i counts from the window's start: in a 129-byte file the window starts at offset 1, so a
    // mark at i = 0 gives *end = 1.
    if (last[i] == kEndOfFileMark) {
      *end = *size - window + i;
      tail->assign(last + i, last + got);
      break;
    }
  }
  return IoResult::Ok();
}

}  // namespace echoforge
