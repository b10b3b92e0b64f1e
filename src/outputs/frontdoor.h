#ifndef ECHOFORGE_OUTPUTS_FRONTDOOR_H_
#define ECHOFORGE_OUTPUTS_FRONTDOOR_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/counted_string.h"
#include "outputs/area_output.h"
#include "outputs/entry_reading.h"
#include "outputs/output_kind.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// FrontDoor's folder file, by "Fd-Version:" and "FroDo:": one record per
// new area.
const OutputKind& FrontDoorKind();

// Which FolderRecord layout the folder file holds: "1.99" or 1.99b to 2.x.
enum class FrontDoorLayout { kNone, k199, k199b };

// What the control file's FrontDoor lines set. "FroDo:" names the folder
// file only behind an "Fd-Version:" it knows, whose layout it takes then.
struct FrontDoorConfig : OutputConfig {
  CountedString<5> version;  // empty matches no version
  FrontDoorLayout layout = FrontDoorLayout::kNone;
  bool Take(std::size_t key, std::string_view value, std::string* named) override;
};

// A FrontDoor folder record. The two layouts agree up to the flags; behind
// them the 1.99 layout has a block of zeros where 1.99b keeps the password.
struct FolderRecord {
  static constexpr std::size_t kLeadBlock = 0;  // 65 bytes: the folder path, empty
  static constexpr std::size_t kTagBlock = 65;  // 41 bytes: the title, zero-filled
  static constexpr std::size_t kTagBlockSize = 41;
  static constexpr std::size_t kOrigin = 106;  // the index of the origin line
  static constexpr std::size_t kFlags = 107;   // FolderFlags, 32-bit
  struct Tail {
    std::size_t size;
    std::size_t password;  // 32-bit checksum; 0: the layout has no such field
    std::size_t users;     // 32-bit set of the users with access
    std::size_t address;   // the index of the network address
    std::size_t board;     // 16-bit area number
  };
  static constexpr Tail k199{135, 0, 128, 132, 133};
  static constexpr Tail k199b{122, 111, 115, 119, 120};
  static constexpr uint32_t kNoPassword = 0xFFFFFFFF;
  static constexpr uint32_t kSysopOnly = 1;  // the first user
};

struct FolderFlag {
  static constexpr uint32_t kOriginLines = 0x00000002;
  static constexpr uint32_t kExportAllowed = 0x00000004;
  static constexpr uint32_t kPrivate = 0x00000010;
  static constexpr uint32_t kNetmail = 0x08000000;
  static constexpr uint32_t kHudsonBase = 0x10000000;  // the folder lives in the message base
  static constexpr uint32_t kLocal = 0x40000000;
  static constexpr uint32_t kEchomail = 0x80000000;
};

// The folder file, by its role's number in the journal.
inline constexpr FileRole kFolderFile = FileRole(2);

std::size_t FolderRecordSize(FrontDoorLayout layout);

// The FolderFlags for a board Type. Both BBS tables take Type 4 and above
// as echomail; Type 1 is a netmail board, as the mail processor writes it.
uint32_t FolderFlags(uint8_t type);

// One FolderRecord in the given layout.
std::vector<uint8_t> BuildFolderRecord(FrontDoorLayout layout, std::string_view tag,
                                       AreaNumber number, uint8_t type, uint8_t origin);

// The folder records in the layout. Ours: a record that is, byte for byte,
// the one a run writes for its title and board with the flags of one of
// the Types and an Origin of 0 to 9 (those differ between runs as the
// control file changed). A record without a title is no entry; any other
// is hand-made (FrontDoor's own setup writes its password, users and
// paths).
std::vector<ListEntry> ReadFolderRecords(std::span<const uint8_t> bytes, FrontDoorLayout layout);

// What the control file sets for the folder records.
struct FolderSettings {
  FrontDoorLayout layout;
  uint8_t type;    // "Type:", which gives the flags
  uint8_t origin;  // "Origin:"
};

// Appends one folder record per new area behind the last whole record.
class FrontDoorOutput : public AreaOutput {
 public:
  FrontDoorOutput(Platform& platform, OpenedFile folders, FolderSettings settings, OpenMode mode)
      : platform_(platform), folders_(platform, std::move(folders), mode), settings_(settings) {}

  // The flags of the Type the area has in the table.
  Status PlanEntries(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override {
    files->push_back(
        PlainFile(kFolderFile, folders_.path(), this, Change::Kind::kAppend, folders_.shown()));
  }
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status ReadBack(std::unique_ptr<EntryReading>* reading) override;
  Status Close() override { return folders_.Close(); }

 private:
  Platform& platform_;
  ReopenedFile folders_;
  const FolderSettings settings_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_FRONTDOOR_H_
