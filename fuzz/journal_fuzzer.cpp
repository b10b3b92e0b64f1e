// The journal a run left, as a crash or a damaged disk may leave it: decoding
// never goes beyond the bytes, and what decodes is what was encoded.
#include <cstdint>
#include <cstdlib>

#include "control/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  JournalRecord record;
  if (!DecodeJournalRecord(std::span(data, size), &record)) return 0;
  const std::vector<uint8_t> again = EncodeJournalRecord(record);
  // Bytes behind a whole record are the rest of a longer one written before.
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
