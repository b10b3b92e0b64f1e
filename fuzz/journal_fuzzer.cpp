// A journal planted beside the table, or left so by a damaged disk: whatever
// its commit holds (the input is its body; the head is made to fit), a run
// that finds it writes nothing outside the files its control file names,
// and in those only where a run of its own could have: the slots of the
// areas the journal names, and behind the ends of the lists, the folder
// file and the Tosscan files.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "bbs/qbbs_table.h"
#include "commit/journal.h"
#include "common/bytes.h"
#include "control/run.h"
#include "support/memory_platform.h"

namespace {

using echoforge::testing::MemoryPlatform;

std::string Pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + std::size_t(seed)) % 251);
  return s;
}

// Old content stands in front of what is there now, but for a tail of at
// most `tail` bytes that an append may replace.
bool KeptInFront(const std::string& old, const std::string& now, std::size_t tail) {
  const std::size_t keep = old.size() > tail ? old.size() - tail : 0;
  return now.size() >= keep && now.compare(0, keep, old, 0, keep) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  MemoryPlatform platform;
  std::string table = Pattern(QbbsConfig::kImageSize, 1);
  for (std::size_t slot = 1; slot <= QbbsKind().slots; ++slot) {
    table[QbbsConfig::kEntries + QbbsAreaEntry::kSize * (slot - 1)] = slot <= 2 ? 4 : 0;
  }
  std::string index = Pattern(22, 3);
  index[4] = 12;
  index[5] = 0;
  platform.files = {
      {"echoforg.ctl",
       "Dbridge: /bbs/\r\nQbbs: /bbs/config.bbs\r\nFd-Version: 1.99b\r\nFroDo: /bbs/folder.fd\r\n"
       "Tosscan: /bbs/ts/\r\nAreas: /bbs/areas.lst\r\nDutchie: /bbs/dutchie.lst\r\n"
       "Dutpath: /bbs/dut/\r\nDutcommand: -p\r\n"},
      {"/bbs/dbridge.aa1", ""},
      {"/bbs/config.bbs", table},
      {"/bbs/folder.fd", Pattern(2 * 122 + 5, 2)},
      {"/bbs/ts/areafile.fd", Pattern(4 + 650, 4)},
      {"/bbs/ts/areafile.fdx", index},
      {"/bbs/areas.lst", "  1   OLD                1/1\r\n\x1a"},
      {"/bbs/dutchie.lst", "old\r\n"},
      {"/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"},
      {"/etc/crontab", "# m h dom mon dow command\n"},
  };
  // The head and CRC of a journal of ours, around the input as the body.
  Commit empty;
  std::vector<uint8_t> journal = EncodeJournal(empty);
  journal.resize(16);
  journal.insert(journal.end(), data, data + size);
  PutLe32(&journal[8], uint32_t(size));
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  PutLe32(&journal[12], ~crc);
  platform.files["/bbs/config.bbs-journal"] = std::string(journal.begin(), journal.end());
  const std::map<std::string, std::string> before = platform.files;
  Commit recorded;
  const bool decodes = DecodeJournal(journal, &recorded) == JournalContent::kCommit;

  (void)RunEchoforge(platform, RunOptions{});

  for (const auto& [name, content] : before) {
    const std::string& now = platform.files[name];
    if (name == "/bbs/config.bbs") {
      // Only the entries and area bytes of the slots the journal names.
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (now[i] == content[i]) continue;
        bool in_slot = false;
        for (const CommitArea& a : recorded.areas) {
          if (a.number < 1 || a.number > QbbsKind().slots) continue;
          const std::size_t entry = QbbsConfig::kEntries + QbbsAreaEntry::kSize * (a.number - 1);
          in_slot = in_slot || (i >= entry && i < entry + QbbsAreaEntry::kSize) ||
                    i == QbbsConfig::kAreaBytes + (a.number - 1);
        }
        if (!decodes || !in_slot) std::abort();
      }
      if (now.size() != content.size()) std::abort();
    } else if (name == "/bbs/folder.fd") {
      // Records behind the last whole one, over the torn tail.
      if (now != content && (!KeptInFront(content, now, 5) || (now.size() - 2 * 122) % 122 != 0)) {
        std::abort();
      }
    } else if (name == "/bbs/ts/areafile.fd") {
      if (!KeptInFront(content, now, 0)) std::abort();
    } else if (name == "/bbs/ts/areafile.fdx") {
      // The head but its length field, and the entries it held, stay: the
      // area file's one record is deleted (bit 4 of its byte 102), so an
      // index rebuilt from the records holds no entry to write over them.
      if (now.size() < 22 || now.compare(0, 4, content, 0, 4) != 0 ||
          now.compare(6, 16, content, 6, 16) != 0) {
        std::abort();
      }
    } else if (name == "/bbs/areas.lst" || name == "/bbs/dutchie.lst") {
      if (!KeptInFront(content, now, 1)) std::abort();
    } else if (name != "/bbs/config.bbs-journal") {
      if (now != content) std::abort();  // a file no run of this control file writes
    }
  }
  for (const auto& [name, content] : platform.files) {
    if (!before.count(name)) std::abort();  // nothing made
  }
  return 0;
}
