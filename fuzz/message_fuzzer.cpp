// The evaluation of one message file's first 390 bytes.
#include <cstdint>
#include <cstdlib>

#include "sources/message_file_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  if (size > kMessageReadSize) size = kMessageReadSize;
  const MessageEvaluation e = EvaluateMessage(std::span(data, size));
  if (e.tag.size() > 16) std::abort();
  if (size < StoredMessageHeader::kSize && !e.tag.empty()) std::abort();
  return 0;
}
