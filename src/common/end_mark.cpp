#include "common/end_mark.h"

namespace echoforge {

IoResult CutAtEndMark(File& file) {
  constexpr uint64_t kMarkWindow = 128;
  uint64_t size = 0;
  if (IoResult r = file.Size(&size); !r.ok()) return r;
  const uint64_t window = size < kMarkWindow ? size : kMarkWindow;
  uint8_t tail[kMarkWindow];
  std::size_t got = 0;
  if (IoResult r = file.Seek(size - window); !r.ok()) return r;
  if (IoResult r = file.Read(tail, std::size_t(window), &got); !r.ok()) return r;
  for (std::size_t i = 0; i < got; ++i) {
    if (tail[i] == kEndOfFileMark) return file.Truncate(size - window + i);
  }
  return IoResult::Ok();
}

}  // namespace echoforge
