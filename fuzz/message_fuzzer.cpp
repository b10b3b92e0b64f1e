// The evaluation of one message file's first 390 bytes.
#include <cstdint>
#include <cstdlib>

#include "sources/message_file_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  if (size > kMessageReadSize) size = kMessageReadSize;
  const MessageEvaluation e = EvaluateMessage(std::span(data, size));
  if (size < StoredMessageHeader::kSize && !e.tag.empty()) std::abort();
  // The tag is one line's worth behind the prefix, without blanks around it.
  if (e.tag.size() > kMessageReadSize - StoredMessageHeader::kSize - 5) std::abort();
  if (!e.tag.empty() && (e.tag.front() == ' ' || e.tag.back() == ' ' || e.tag.back() == '\t')) {
    std::abort();
  }
  for (char c : e.tag) {
    if (c == '\r' || c == '\n' || c == '\0') std::abort();
  }
  return 0;
}
