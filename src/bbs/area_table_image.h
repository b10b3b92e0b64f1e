#ifndef ECHOFORGE_BBS_AREA_TABLE_IMAGE_H_
#define ECHOFORGE_BBS_AREA_TABLE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/area_table.h"
#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// A run of bytes of a table's image.
struct ImageRange {
  std::size_t offset;
  std::size_t size;
};

// A file of a table read again by its name when the commit is worked out,
// as it is now.
struct FileAgain {
  std::vector<uint8_t> bytes;  // all of it, where it still has the length loaded
  CommitFile described;        // its role, full path (links resolved) and identity
  bool changed = false;        // gone, replaced or of another length: not as loaded
};
// A read that fails otherwise is a stop.
Status ReadFileAgain(Platform& platform, FileRole role, const std::string& path, OpenMode mode,
                     std::size_t loaded_size, FileAgain* again);

// The refusal of a commit whose table changed since it was loaded.
Status TableChanged(const std::string& path);

// A patch of `file` at `offset` for area `area` (its index in the commit):
// `bytes` over what the place held, `prior`.
Change PatchChange(FileRole file, std::size_t offset, uint64_t size_before,
                   std::vector<uint8_t> prior, std::vector<uint8_t> bytes, uint16_t area);

// A table that is an image of the whole file, as the QuickBBS and
// RemoteAccess 1.x tables are: 200 names stored as counted strings, the
// answer for a tag (defined already in any ASCII letter case, or the lowest
// free slot) and the changes a filled slot makes. The layout is data of its
// kind; a file of another size is another layout or another product's
// file, and is refused.
class AreaTableImage final : public AreaTable {
 public:
  struct Layout {
    std::size_t image_size;
    std::size_t first_name;   // offset of slot 1's name
    std::size_t record_size;  // distance between two slots' names
    std::size_t name_capacity;
    const char* product;  // "QuickBBS", for the refusal line
    // A file made of whole records of this size may be the product's
    // other layout: the refusal says so in these words ("RemoteAccess
    // 2.x; ..."); 0: none.
    std::size_t other_record_size;
    const char* other_layout;
    // The bytes that filling the slot writes.
    std::vector<ImageRange> (*ranges)(AreaNumber slot);
    // Writes the slot's bytes into the image.
    void (*fill)(std::span<uint8_t> image, AreaNumber slot, std::string_view tag,
                 const NewAreaProfile& profile);
    // Reads the fields of a slot's record (at `record`), but its number and
    // name.
    void (*describe)(const uint8_t* record, SlotInfo* info);
  };

  // `mode` opens the table again for the commit: a dry run reads only.
  AreaTableImage(Layout layout, Platform& platform, OpenedFile file, OpenMode mode);

  Status Load() override;
  SlotAnswer FindSlot(const AreaTag& tag) const override;
  void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) override;
  Status Plan(Commit* commit) override;
  void Adopt(const Change& change) override;
  std::vector<SlotInfo> UsedSlots() const override;
  AreaNumber Slots() const override { return kAreaSlots; }
  int FreeSlots() const override;
  void Files(std::vector<RunFile>* files) const override {
    files->push_back(PlainFile(FileRole::kTable, path_, this, Change::Kind::kPatch, shown_));
  }
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status Close() override;
  const std::string& path() const { return path_; }

 private:
  // Brings the index of names up to the image.
  void Index();
  void NoteFilled(AreaNumber slot);
  // The refusal line for a file that load cannot use.
  Status Refuse(const std::string& reason) const;
  std::size_t RecordOffset(AreaNumber slot) const {
    return layout_.first_name + layout_.record_size * (slot - 1);
  }
  const uint8_t* Name(AreaNumber slot) const { return image_.data() + RecordOffset(slot); }

  const Layout layout_;
  Platform& platform_;
  std::unique_ptr<File> file_;
  const std::string path_;
  const std::string shown_;  // as the control file names it
  const OpenMode mode_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> loaded_;  // the image as the file held it
  std::vector<AreaNumber> filled_;
  // Find slot runs once per message: a scan of 200 entries each time would
  // cost more than the message's own reading. The names, as views of the
  // image (which never moves after load), and the lowest free slot give the
  // scan's answer directly.
  CaseBlindNames names_;
  AreaNumber lowest_free_ = 0;  // 0: none
};

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_AREA_TABLE_IMAGE_H_
