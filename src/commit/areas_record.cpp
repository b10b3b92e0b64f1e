// The record of echoforge's areas, field by field as areas_record.h lays it
// out, and the commit's patches of it.
#include "commit/areas_record.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/bytes.h"

namespace echoforge {
namespace {

using L = AreasRecordLayout;
constexpr std::array<uint8_t, 4> kMagic = {'E', 'F', 'R', 'A'};
constexpr uint16_t kVersion = 1;
constexpr std::size_t kVersionAt = 4, kSlotsAt = 8, kCompleteAt = 10;

}  // namespace

bool AreasRecord::StartsWith(std::span<const uint8_t> bytes) {
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

bool AreasRecord::Decode(std::span<const uint8_t> bytes, AreasRecord* record) {
  if (!StartsWith(bytes) || bytes.size() < L::kSize) return false;
  if (GetLe16(&bytes[kVersionAt]) != kVersion || GetLe16(&bytes[kSlotsAt]) != kAreaSlots) {
    return false;
  }
  AreasRecord r;
  r.complete_ = bytes[kCompleteAt] == 1;
  for (AreaNumber slot = 1; slot <= kAreaSlots; ++slot) {
    const uint8_t* e = &bytes[L::EntryAt(slot)];
    const uint8_t whose = e[L::kWhose];
    const std::size_t length = e[L::kTag];
    if (whose > uint8_t(Whose::kSysop) || length > L::kTagCapacity) return false;
    r.slots_[slot] = {Whose(whose), std::string(e + L::kTag + 1, e + L::kTag + 1 + length)};
  }
  *record = std::move(r);
  return true;
}

std::array<uint8_t, L::kEntry> AreasRecord::EncodeEntry(const RecordedArea& area) {
  std::array<uint8_t, L::kEntry> e{};
  const std::size_t length = std::min(area.tag.size(), L::kTagCapacity);
  e[L::kWhose] = uint8_t(area.whose);
  e[L::kTag] = uint8_t(length);
  std::copy_n(area.tag.begin(), length, e.begin() + L::kTag + 1);
  return e;
}

std::vector<uint8_t> AreasRecord::Encode() const {
  std::vector<uint8_t> out(L::kSize, 0);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  PutLe16(&out[kVersionAt], kVersion);
  PutLe16(&out[kSlotsAt], kAreaSlots);
  out[kCompleteAt] = complete_ ? 1 : 0;
  for (AreaNumber slot = 1; slot <= kAreaSlots; ++slot) {
    const auto e = EncodeEntry(slots_[slot]);
    std::copy(e.begin(), e.end(), out.begin() + std::ptrdiff_t(L::EntryAt(slot)));
  }
  return out;
}

Whose AreasRecord::Of(AreaNumber slot, std::string_view tag) const {
  if (slot < 1 || slot > kAreaSlots) return Whose::kNotKnown;
  const RecordedArea& r = slots_[slot];
  return EqualsIgnoringCase(r.tag, tag) ? r.whose : Whose::kNotKnown;
}

void PlanAreasRecord(const AreasRecord& now, const std::string& journal, Whose whose,
                     const std::vector<uint16_t>& areas, Commit* commit) {
  bool any = false;
  for (const uint16_t a : areas) {
    const CommitArea& area = commit->areas[a];
    Change c;
    c.kind = Change::Kind::kPatch;
    c.file = FileRole::kAreasRecord;
    c.offset = L::EntryAt(area.number);
    c.size_before = L::kSize;
    const auto prior = AreasRecord::EncodeEntry(now.at(area.number));
    c.prior.assign(prior.begin(), prior.end());
    const auto bytes = AreasRecord::EncodeEntry({whose, area.tag});
    c.pieces.push_back({a, {bytes.begin(), bytes.end()}});
    commit->changes.push_back(std::move(c));
    any = true;
  }
  if (any && commit->File(FileRole::kAreasRecord) == nullptr) {
    commit->files.push_back({FileRole::kAreasRecord, journal, {}});
  }
}

std::string AreasRecordRules::CheckChange(const Change& c, const Commit& commit) const {
  if (c.pieces.size() != 1 || c.pieces[0].area == kEveryArea) return "records no one area";
  const CommitArea& area = commit.areas[c.pieces[0].area];
  if (c.offset != L::EntryAt(area.number)) return "records an area in another slot";
  const std::vector<uint8_t>& b = c.pieces[0].bytes;
  if (b.size() != L::kEntry || b[L::kWhose] == uint8_t(Whose::kNotKnown) ||
      b[L::kWhose] > uint8_t(Whose::kSysop)) {
    return "records no whole slot";
  }
  const auto want = AreasRecord::EncodeEntry({Whose(b[L::kWhose]), area.tag});
  if (!std::equal(want.begin(), want.end(), b.begin())) return "records another tag";
  if (c.prior.size() != L::kEntry) return "records no whole slot";
  return "";
}

}  // namespace echoforge
