// The QuickBBS 2.6x board records and area bytes, field by field.
#include "bbs/qbbs_table.h"

#include <algorithm>

#include "commit/journal.h"
#include "common/bytes.h"

namespace echoforge {

void FillQbbsEntry(std::span<uint8_t, QbbsAreaEntry::kSize> e, std::string_view tag,
                   const NewAreaProfile& p) {
  using E = QbbsAreaEntry;
  PutCounted(&e[E::kName], tag, E::kNameCapacity);
  e[E::kType] = p.type;
  e[E::kKinds] = p.kinds;
  e[E::kCombined] = p.combined ? 1 : 0;
  e[E::kAliases] = p.aliases ? 1 : 0;
  PutLe16(&e[E::kReadLevel], p.readlevel);
  std::copy(p.read_flags.begin(), p.read_flags.end(), &e[E::kReadFlags]);
  PutLe16(&e[E::kWriteLevel], p.writelevel);
  std::copy(p.write_flags.begin(), p.write_flags.end(), &e[E::kWriteFlags]);
  PutLe16(&e[E::kSysopLevel], p.sysoplevel);
  std::copy(p.sysop_flags.begin(), p.sysop_flags.end(), &e[E::kSysopFlags]);
}

namespace {

void Describe(const uint8_t* e, SlotInfo* info) {
  using E = QbbsAreaEntry;
  info->type = e[E::kType];
  info->control_type = info->type;
  info->kinds = e[E::kKinds];
  info->readlevel = GetLe16(&e[E::kReadLevel]);
  info->writelevel = GetLe16(&e[E::kWriteLevel]);
  info->sysoplevel = GetLe16(&e[E::kSysopLevel]);
}

// The board entry and the board's area byte.
std::vector<ImageRange> RangesOf(AreaNumber slot) {
  return {{QbbsConfig::kEntries + QbbsAreaEntry::kSize * (slot - 1), QbbsAreaEntry::kSize},
          {QbbsConfig::kAreaBytes + (slot - 1), 1}};
}

void Fill(std::span<uint8_t> image, AreaNumber slot, std::string_view tag,
          const NewAreaProfile& profile) {
  FillQbbsEntry(image.subspan(QbbsConfig::kEntries + QbbsAreaEntry::kSize * (slot - 1))
                    .first<QbbsAreaEntry::kSize>(),
                tag, profile);
  // The new board uses the main address.
  image[QbbsConfig::kAreaBytes + (slot - 1)] = 0;
}

std::unique_ptr<AreaTable> MakeTable(TableSetup& setup) {
  return std::make_unique<AreaTableImage>(
      AreaTableImage::Layout{QbbsConfig::kImageSize, QbbsConfig::kEntries + QbbsAreaEntry::kName,
                             QbbsAreaEntry::kSize, QbbsAreaEntry::kNameCapacity, "QuickBBS", 0, "",
                             RangesOf, Fill, Describe},
      setup.platform, std::move(setup.files[0]), setup.mode);
}

const TableKind kKind = {.name = "QuickBBS",
                         .key = "Qbbs:",
                         .slots = kAreaSlots,
                         .size = QbbsConfig::kImageSize,
                         .journal_version = kJournalLayout,
                         .make = MakeTable};

}  // namespace

const TableKind& QbbsKind() { return kKind; }

}  // namespace echoforge
