// --check and --repair: every output's entries held up against the table,
// and the repair's entries worked out as a run works them out.
#include "control/check.h"

#include <algorithm>

#include "common/ascii.h"

namespace echoforge {
namespace {

std::string Label(AreaNumber number, std::string_view tag) {
  return "Area " + std::to_string(number) + " " + VisibleTag(tag);
}

// The role the report names an output's lost entries by: its first file's.
FileRole EntryRole(const AreaOutput& output) {
  std::vector<RunFile> files;
  output.Files(&files);
  return files.front().told_as;
}

}  // namespace

// Lines are gathered under the area's number. An area of the table with any line here no longer
// counts as agreeing, whatever the line says.
void AreaCheck::AreaLine(AreaNumber number, const std::string& tag, const std::string& text) {
  area_lines_[number].push_back(Label(number, tag) + ": " + text);
}

bool AreaCheck::IsOurs(const SlotInfo& slot, bool any_entry_of_ours, bool* recorded) const {
  *recorded = false;
  if (setup_.record == nullptr) return any_entry_of_ours;
  switch (setup_.record->Of(slot.number, slot.name)) {
    case Whose::kEchoforge:
      // Recorded in its own slot; one the editor moved is recorded again.
      *recorded = setup_.record->At(slot.number, slot.name, Whose::kEchoforge);
      return true;
    case Whose::kSysop: return false;
    case Whose::kNotKnown: break;
  }
  // A record kept since the tree's first run names every area of ours.
  return !setup_.record->complete() && any_entry_of_ours;
}

Status AreaCheck::Check(const std::vector<SlotInfo>& slots, const Commit* pending,
                        const std::string& journal) {
  const std::size_t n = outputs_.size();
  readings_.clear();
  readings_.resize(n);
  for (std::size_t k = 0; k < n; ++k) EF_TRY(outputs_[k]->ReadBack(&readings_[k]));
  slots_ = slots;

  counts_ = Counts{};
  counts_.areas = int(slots.size());
  for (const auto& reading : readings_) {
    const std::vector<ListEntry>& entries = reading->entries();
    counts_.hand_made += int(
        std::count_if(entries.begin(), entries.end(), [](const ListEntry& e) { return !e.ours; }));
  }
  std::vector<CheckedArea> table;
  for (const SlotInfo& s : slots) table.push_back({s.number, s.name});

  area_lines_.clear();
  file_lines_.clear();
  needs_.clear();
  reassigned_.clear();
  for (const SlotInfo& s : slots) {
    std::vector<std::vector<const ListEntry*>> ours(n), hand(n);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      for (const ListEntry& e : readings_[k]->entries()) {
        if (!NamesArea(e, s.number, s.name)) continue;
        (e.ours ? ours : hand)[k].push_back(&e);
        any = any || e.ours;
      }
    }
    // Whose the area is: the record's word, the sysop's (--adopt,
    // --disown), or for an area the record says nothing of, its entries'.
    bool recorded = false;
    bool mine = IsOurs(s, any, &recorded);
    if (mine && setup_.disown.count(AsciiLowered(s.name)) == 1) {
      reassigned_.push_back({s, Whose::kSysop});
      mine = false;
    } else if (!recorded && setup_.adopt.count(AsciiLowered(s.name)) == 1) {
      reassigned_.push_back({s, Whose::kEchoforge});
      mine = recorded = true;
    }
    if (!mine) {
      ++counts_.sysops;
      continue;
    }
    Need need;
    need.slot = s;
    need.recorded = recorded;
    bool lacks = false;
    for (std::size_t k = 0; k < n; ++k) {
      Finding finding;
      readings_[k]->Judge({s.number, s.name}, ours[k], hand[k], &finding);
      for (const std::string& line : finding.lines) AreaLine(s.number, s.name, line);
      counts_.doubled += finding.doubled;
      Lack& lack = need.lacks.emplace_back(std::move(finding.lack));
      lacks = lacks || lack.missing;
      // A name no run makes an area of makes no file name either.
      if (lack.missing && lack.unmendable.empty() && !IsAcceptableTag(s.name)) {
        lack.unmendable = "its name is no area tag (" + TagRefusal(s.name) + ")";
      }
    }
    if (lacks) {
      ++counts_.missing;
      needs_.push_back(std::move(need));
    }
  }
  // What each output makes of the areas that lack its entry, once every
  // area is judged.
  std::vector<CheckedArea> lacking_areas;
  for (const Need& need : needs_) lacking_areas.push_back({need.slot.number, need.slot.name});
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<std::pair<const CheckedArea*, Lack*>> lacking;
    for (std::size_t i = 0; i < needs_.size(); ++i) {
      if (needs_[i].lacks[k].missing) lacking.push_back({&lacking_areas[i], &needs_[i].lacks[k]});
    }
    readings_[k]->Conclude(table, lacking);
  }

  // Entries of ours that name no area of the table.
  for (const auto& reading : readings_) {
    for (const ListEntry& e : reading->entries()) {
      if (!e.ours || std::any_of(slots.begin(), slots.end(), [&](const SlotInfo& s) {
            return NamesArea(e, s.number, s.name);
          })) {
        continue;
      }
      ++counts_.no_area;
      std::string line = Quoted(reading->file()) + " " + std::string(reading->Place()) + " " +
                         std::to_string(e.place) + ": " +
                         (e.number != 0 ? "Area " + std::to_string(e.number) + " " : "") +
                         VisibleTag(e.tag) + " is not in the table";
      std::vector<std::string> there;
      for (const SlotInfo& s : slots) {
        if (e.number != 0 && s.number == e.number) {
          there.push_back("its Area " + std::to_string(s.number) + " is " + VisibleTag(s.name));
        }
        if (NamesTag(e, s.name)) {
          there.push_back("it has " + VisibleTag(s.name) + " as Area " + std::to_string(s.number));
        }
      }
      for (std::size_t i = 0; i < there.size(); ++i) line += (i == 0 ? " (" : "; ") + there[i];
      if (!there.empty()) line += ")";
      file_lines_.push_back(line);
    }
  }
  for (const auto& reading : readings_) reading->FileLines(&file_lines_, &counts_.not_whole);
  if (pending != nullptr) {
    const std::string what = pending->IsRepair() ? "the repair of area " : "area ";
    for (const CommitArea& a : pending->areas) {
      AreaLine(a.number, a.tag,
               "the next run finishes " + what + VisibleTag(a.tag) + ", which the journal " +
                   Quoted(journal) + " holds");
    }
  }

  lines_.clear();
  int disagreeing = 0;
  for (const auto& [number, lines] : area_lines_) {
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    disagreeing += int(std::any_of(slots.begin(), slots.end(),
                                   [&, n = number](const SlotInfo& s) { return s.number == n; }));
  }
  lines_.insert(lines_.end(), file_lines_.begin(), file_lines_.end());
  counts_.agree = counts_.areas - disagreeing - counts_.sysops;
  return Status::Ok();
}

std::string AreaCheck::Summary() const {
  const auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string summary =
      count(counts_.areas, "area", "areas") + " checked: " + std::to_string(counts_.agree) +
      " agree, " + std::to_string(counts_.missing) + " with missing entries, " +
      (counts_.sysops > 0 ? std::to_string(counts_.sysops) + " the sysop's, " : std::string()) +
      count(counts_.no_area, "entry", "entries") + " naming no area, " +
      std::to_string(counts_.doubled) + " doubled";
  if (counts_.not_whole > 0) summary += ", " + std::to_string(counts_.not_whole) + " not whole";
  if (counts_.hand_made > 0) {
    summary += "; " + count(counts_.hand_made, "entry", "entries") + " not made by echoforge";
  }
  return summary;
}

Status AreaCheck::PlanRepair(AreaTable& table, const std::vector<AreaNumber>& leave, Commit* commit,
                             std::vector<RepairEntry>* entries, LostEntries* lost,
                             std::vector<std::string>* notes) const {
  const std::size_t n = outputs_.size();
  const auto left = [&](AreaNumber number) {
    return std::find(leave.begin(), leave.end(), number) != leave.end();
  };
  std::vector<const Need*> mended;
  for (const Need& need : needs_) {
    if (left(need.slot.number)) continue;
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
      const Lack& m = need.lacks[k];
      if (!m.missing) continue;
      if (m.unmendable.empty()) {
        any = true;
      } else {
        notes->push_back("No entry for " + VisibleTag(need.slot.name) + " in " + Quoted(m.file) +
                         ": " + m.unmendable);
      }
    }
    if (any) mended.push_back(&need);
  }
  const auto listed = [](const std::vector<const Need*>& needs, AreaNumber number) {
    return std::any_of(needs.begin(), needs.end(),
                       [&](const Need* m) { return m->slot.number == number; });
  };
  // An output whose entries a repair makes anew (an index rebuilt) gives an
  // entry to every area of the table that has one there: each is an area
  // of the repair.
  std::vector<Need> served;
  std::vector<bool> rebuilds(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<std::pair<AreaNumber, RepairHint>> serves;
    std::string none;
    rebuilds[k] = readings_[k]->Rebuilds(&serves, &none);
    if (!rebuilds[k]) continue;
    const std::size_t before = served.size();
    for (const auto& serve : serves) {
      const AreaNumber number = serve.first;
      const auto slot = std::find_if(slots_.begin(), slots_.end(),
                                     [&](const SlotInfo& s) { return s.number == number; });
      const bool already = std::any_of(served.begin(), served.end(),
                                       [&](const Need& s) { return s.slot.number == number; });
      if (slot == slots_.end() || left(number) || listed(mended, number) || already) continue;
      Need& need = served.emplace_back();
      need.slot = *slot;
      need.lacks.assign(n, Lack{});
      need.lacks[k].missing = true;
      need.lacks[k].hint = serve.second;
    }
    if (mended.empty() && served.size() == before) notes->push_back(none);
  }
  for (const Need& need : served) mended.push_back(&need);
  // Areas the sysop adopts or gives up: their record changes, with their
  // slots guarding it as a repair's do; an adopted one's entries are its
  // need's.
  std::vector<Need> reassigned;
  if (!setup_.record_file.empty()) {
    for (const auto& [slot, whose] : reassigned_) {
      if (left(slot.number) || listed(mended, slot.number)) continue;
      Need& need = reassigned.emplace_back();
      need.slot = slot;
      need.lacks.assign(n, Lack{});
    }
  }
  for (const Need& need : reassigned) mended.push_back(&need);
  std::stable_sort(mended.begin(), mended.end(),
                   [](const Need* a, const Need* b) { return a->slot.number < b->slot.number; });
  const auto serving = [&](const Need* need) {
    return need >= served.data() && need < served.data() + served.size();
  };
  if (mended.empty()) return Status::Ok();
  // The node that sent a tag is not kept anywhere but in the lists; the
  // D'Bridge list gives 0/0 as well.
  for (const Need* need : mended)
    commit->areas.push_back({need->slot.name, need->slot.number, FeedNode{}});
  // The slots as they are: the commit then finds one a sysop's editor
  // changes meanwhile, and makes nothing.
  EF_TRY(table.Plan(commit));
  RepairEntry rebuilt_entry;
  for (std::size_t k = 0; k < n; ++k) {
    Commit fresh;
    fresh.table = commit->table;
    std::vector<uint16_t> index;  // fresh area -> commit area
    std::vector<RepairHint> hints;
    for (std::size_t a = 0; a < mended.size(); ++a) {
      const Lack& m = mended[a]->lacks[k];
      if (!m.missing || !m.unmendable.empty()) continue;
      index.push_back(uint16_t(a));
      fresh.areas.push_back(commit->areas[a]);
      RepairHint hint = m.hint;
      const SlotInfo& slot = mended[a]->slot;
      hint.type = slot.control_type;
      hint.days = slot.days;
      hint.maxi = slot.maxi;
      hints.push_back(std::move(hint));
    }
    // A rebuild is planned also for none of the areas: its entries are of
    // every area.
    if (index.empty() && !rebuilds[k]) continue;
    LostEntries lost_here;
    EF_TRY(outputs_[k]->PlanEntries(&fresh, hints, &lost_here));
    std::vector<bool> is_lost(index.size(), false);
    for (LostEntry& l : lost_here) {
      is_lost[l.area] = true;
      l.area = index[l.area];
      lost->push_back(std::move(l));
    }
    std::vector<Mend> mends;
    Rebuilt whole;
    readings_[k]->Describe(fresh, hints, &mends, &whole);
    for (Change& c : fresh.changes) {
      for (Piece& p : c.pieces) {
        if (p.area != kEveryArea) p.area = index[p.area];
      }
      commit->changes.push_back(std::move(c));
    }
    for (CommitFile& f : fresh.files) commit->files.push_back(std::move(f));
    const FileRole role = EntryRole(*outputs_[k]);
    if (!whole.done.empty()) {
      // Listed first; lost with the entries of the first area it serves.
      rebuilt_entry = {index.empty() ? uint16_t(0) : index.front(), role, whole.done, whole.would};
    }
    for (std::size_t i = 0; i < index.size(); ++i) {
      // The areas a rebuild serves have no line of their own.
      if (is_lost[i] || !mends[i].told || serving(mended[index[i]])) continue;
      const std::string label =
          Label(commit->areas[index[i]].number, commit->areas[index[i]].tag) + ": ";
      // What is written, and what is made: "wrote ..." and "would write ...".
      const std::string& made = mends[i].made;
      const std::string& written = mends[i].written;
      std::string done, would;
      if (!made.empty()) {
        done = "made " + made;
        would = "would make " + made;
      }
      if (!written.empty()) {
        done += (done.empty() ? "wrote " : " and wrote ") + written;
        would += (would.empty() ? "would write " : " and write ") + written;
      }
      entries->push_back({index[i], role, label + done, label + would});
    }
  }
  // The record: an area the sysop adopts or gives up gets their word; one of
  // ours that it does not name yet (a tree older versions worked in) is
  // recorded as echoforge's with the entries the repair gives it.
  if (!setup_.record_file.empty()) {
    const AreasRecord none;
    const AreasRecord& now = setup_.record != nullptr ? *setup_.record : none;
    for (std::size_t a = 0; a < mended.size(); ++a) {
      const SlotInfo& slot = mended[a]->slot;
      Whose whose = Whose::kNotKnown;
      for (const auto& [s, w] : reassigned_) {
        if (s.number == slot.number) whose = w;
      }
      const bool asked = whose != Whose::kNotKnown;
      if (!asked && !serving(mended[a]) && !mended[a]->recorded) whose = Whose::kEchoforge;
      if (whose == Whose::kNotKnown || now.At(slot.number, slot.name, whose)) continue;
      PlanAreasRecord(now, setup_.record_file, whose, {uint16_t(a)}, commit);
      if (!asked) continue;
      const std::string label = Label(slot.number, slot.name) + ": ";
      const std::string as = whose == Whose::kEchoforge ? "echoforge's" : "the sysop's";
      entries->push_back({uint16_t(a), FileRole::kAreasRecord, label + "recorded as " + as,
                          label + "would be recorded as " + as, false});
    }
  }
  // Reported area by area, as the check's lines are.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const RepairEntry& a, const RepairEntry& b) { return a.area < b.area; });
  if (!rebuilt_entry.done.empty()) entries->insert(entries->begin(), std::move(rebuilt_entry));
  return Status::Ok();
}

}  // namespace echoforge
