// Fitting a recorded commit to this run's files, classifying its places
// and making it; the power-cut argument is at the head of commit.h.
#include "commit/commit.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/file_helpers.h"

namespace echoforge {

PlaceState ClassifyPlace(const Change& c, const std::vector<uint8_t>& ours, uint64_t size,
                         std::span<const uint8_t> now) {
  const std::vector<uint8_t>& prior = c.prior;
  bool mine_only = false;  // a byte that only this change writes
  bool all_mine = true;
  // A byte where nothing stood before may read as 0: a length that a cut
  // kept without the bytes written into it.
  const auto old = [&](std::size_t i, uint8_t b) {
    return i < prior.size() ? b == prior[i] : b == 0;
  };
  if (c.kind == Change::Kind::kAppend) {
    if (size < c.offset) return PlaceState::kChanged;
    const uint64_t held = size - c.offset;
    if (held > std::max(ours.size(), prior.size()) || now.size() != held) {
      return PlaceState::kChanged;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
      const bool mine = i < ours.size() && now[i] == ours[i];
      const bool was = old(i, now[i]);
      if (!mine && !was) return PlaceState::kChanged;
      all_mine = all_mine && mine;
      mine_only = mine_only || (mine && !was);
    }
    if (held == ours.size() && all_mine) return PlaceState::kMade;
    if (size == c.size_before && !mine_only) return PlaceState::kAsBefore;
    return PlaceState::kPartly;
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (c.offset + i >= size) {
      all_mine = false;
      continue;
    }
    if (i >= now.size()) return PlaceState::kChanged;
    const bool mine = now[i] == ours[i];
    const bool was = old(i, now[i]);
    if (!mine && !was) return PlaceState::kChanged;
    all_mine = all_mine && mine;
    mine_only = mine_only || (mine && !was);
  }
  if (all_mine) return PlaceState::kMade;
  return mine_only ? PlaceState::kPartly : PlaceState::kAsBefore;
}

bool FitCommit(Platform& platform, const std::string& table, AreaNumber slots,
               std::span<const RunFile> files, Commit* commit, std::string* why) {
  if (commit->table != table) {
    *why = "it was written for the table " + Quoted(commit->table);
    return false;
  }
  if (commit->areas.empty()) {
    *why = "it names no area";
    return false;
  }
  std::vector<bool> numbers(std::size_t(slots) + 1, false);
  for (const CommitArea& a : commit->areas) {
    if (a.number < 1 || a.number > slots || numbers[a.number] || a.tag.empty() ||
        a.tag.size() > 22) {
      *why = "it names an area that no run makes";
      return false;
    }
    numbers[a.number] = true;
  }
  std::vector<const RunFile*> owner(256, nullptr);
  for (CommitFile& f : commit->files) {
    const RunFile* run = nullptr;
    for (const RunFile& r : files) {
      if (r.role == f.role) run = &r;
    }
    FileFacts recorded, named;
    const bool same = run != nullptr && owner[uint8_t(f.role)] == nullptr &&
                      platform.Examine(f.path, true, &recorded).ok() &&
                      platform.Examine(run->path, true, &named).ok() &&
                      recorded.identity == named.identity;
    if (!same) {
      *why = "it changes " + Quoted(f.path) + ", which this run's control file does not name";
      return false;
    }
    owner[uint8_t(f.role)] = run;
    f.path = run->path;
    f.identity = named.identity;
  }
  // Behind each role's last change, by role; the table's first.
  std::vector<std::size_t> behind(256, 0);
  std::size_t first_slot = commit->changes.size();
  for (std::size_t i = 0; i < commit->changes.size(); ++i) {
    behind[uint8_t(commit->changes[i].file)] = i + 1;
    if (commit->changes[i].file == FileRole::kTable) first_slot = std::min(first_slot, i);
  }
  for (std::size_t i = 0; i < commit->changes.size(); ++i) {
    const Change& c = commit->changes[i];
    const RunFile* run = owner[uint8_t(c.file)];
    const CommitFile* file = commit->File(c.file);
    const auto refuse = [&](const std::string& what) {
      *why = "a change of " + Quoted(file != nullptr ? file->path : "?") + " " + what;
      return false;
    };
    if (run == nullptr || file == nullptr) return refuse("names no file of the journal");
    if (c.kind != run->takes) return refuse("is of a kind that file never takes");
    // 3. What a change needs is made before it.
    if (run->needs != RunFile::Needs::kNothing && run->on != c.file &&
        behind[uint8_t(run->on)] > i) {
      return refuse("comes before a change it needs");
    }
    // 3. A file of slots before the table, whose slots need it.
    if (run->of_slots && c.file != FileRole::kTable && first_slot < i) {
      return refuse("comes behind the table's changes");
    }
    if (c.pieces.empty()) return refuse("writes nothing");
    for (const Piece& p : c.pieces) {
      if (p.area != kEveryArea && p.area >= commit->areas.size()) {
        return refuse("names no area of the journal");
      }
    }
    if (const std::string wrong = run->rules->CheckChange(c, *commit); !wrong.empty()) {
      return refuse(wrong);
    }
  }
  return true;
}

namespace {

// Puts back what a change's place held (best effort: the journal has the
// change made again anyway).
void Restore(File& file, const Change& c);

constexpr std::size_t kRoles = 256;

// The files of a commit as it is made, each opened when its first change
// comes and synced when its last is made.
class Maker {
 public:
  Maker(Platform& platform, const Commit& commit, std::span<const RunFile> files, Outcome* outcome,
        OpenMode mode, bool write_made = false)
      : platform_(platform), commit_(commit), out_(*outcome), mode_(mode), write_made_(write_made) {
    for (const RunFile& f : files) runs_[uint8_t(f.role)] = &f;
  }

  Status SlotsTaken();
  Status MakeAll();
  Status ClassifyAll(std::vector<PlaceState>* states);

 private:
  struct OpenFile {
    std::unique_ptr<File> file;
    IoResult failed = IoResult::Ok();  // why it could not be opened: its entries are lost
    bool replaced = false;             // the name now leads to another file
    bool touched = false;
    bool all_lost = false;     // none of its changes was made: another program changed it
    std::vector<bool> unmade;  // per area: its change here could not be made
  };
  // The directory a role's directories are made in, held once opened.
  struct HeldDirectory {
    std::unique_ptr<Directory> dir;
    bool tried = false;
    std::string failed;   // why it cannot be had
    bool stands = false;  // a directory of the commit stands in it, made now or before
  };

  Status Open(FileRole role, OpenFile** open);
  // Reads the place and tells what it holds.
  Status Classify(OpenFile& f, const Change& c, const std::vector<uint8_t>& ours,
                  PlaceState* state);
  Status Write(OpenFile& f, const Change& c, const std::vector<uint8_t>& ours);
  Status MakeDirectory(const Change& c);
  // The directory that the role's directories are made in, opened once and
  // held, so that every name is made and looked at in the directory the
  // commit was worked out for, whatever its path leads to meanwhile. Null,
  // with *why, when it cannot be had (gone, another user's link on its
  // path, another directory now); a stop when it cannot be opened for now.
  Status Held(FileRole role, Directory** dir, std::string* why);
  Status SyncFile(FileRole role);
  // Takes back what the file holds of the commit's changes, for entries
  // that another file's part of could not be made.
  Status TakeBack(FileRole role);
  void Lose(const Change& c, Outcome::Lost::Why why, const std::string& detail);
  // What the run says of the file; a commit file no run file names stands
  // on its own.
  RunFile::Needs NeedsOf(FileRole role) const {
    return runs_[uint8_t(role)] != nullptr ? runs_[uint8_t(role)]->needs : RunFile::Needs::kNothing;
  }
  FileRole On(FileRole role) const { return runs_[uint8_t(role)]->on; }
  // The table's file, or one whose places are part of its slots.
  bool OfSlots(FileRole role) const {
    return role == FileRole::kTable ||
           (runs_[uint8_t(role)] != nullptr && runs_[uint8_t(role)]->of_slots);
  }
  FileRole ToldAs(FileRole role) const {
    return runs_[uint8_t(role)] != nullptr ? runs_[uint8_t(role)]->told_as : role;
  }
  // Whether the area's change of the file could not be made.
  bool Unmade(FileRole role, uint16_t area) const {
    const std::vector<bool>& unmade = files_[uint8_t(role)].unmade;
    return area < unmade.size() && unmade[area];
  }
  void SetUnmade(FileRole role, uint16_t area) {
    std::vector<bool>& unmade = files_[uint8_t(role)].unmade;
    unmade.resize(commit_.areas.size(), false);
    unmade[area] = true;
  }
  const std::string& PathOf(FileRole role) const { return commit_.File(role)->path; }
  // The file as the report names it: as the control file writes it.
  const std::string& ShownOf(FileRole role) const {
    return runs_[uint8_t(role)] != nullptr ? runs_[uint8_t(role)]->Shown() : PathOf(role);
  }

  Platform& platform_;
  const Commit& commit_;
  Outcome& out_;
  const OpenMode mode_;
  const bool write_made_;  // step 5: a place found made is written again
  const RunFile* runs_[kRoles] = {};
  OpenFile files_[kRoles];
  HeldDirectory held_[kRoles];
};

Status Maker::Open(FileRole role, OpenFile** open) {
  OpenFile& f = files_[uint8_t(role)];
  *open = &f;
  if (f.file || !f.failed.ok() || f.replaced) return Status::Ok();
  const CommitFile& named = *commit_.File(role);
  const IoResult r = platform_.OpenExisting(named.path, mode_, &f.file);
  if (r.code == ENOENT) {
    f.failed = r;
    return Status::Ok();
  }
  EF_TRY(Status::Check(r, "opening", named.path));
  FileFacts facts;
  EF_TRY(Status::Check(f.file->Facts(&facts), "looking at", named.path));
  if (named.identity != FileIdentity{} && facts.identity != named.identity) f.replaced = true;
  return Status::Ok();
}

Status Maker::Classify(OpenFile& f, const Change& c, const std::vector<uint8_t>& ours,
                       PlaceState* state) {
  const std::string& path = PathOf(c.file);
  uint64_t size = 0;
  EF_TRY(Status::Check(f.file->Size(&size), "reading the length of", path));
  // Of an append, no more than the most it can hold and still be ours.
  const uint64_t room =
      c.kind == Change::Kind::kAppend ? std::max(ours.size(), c.prior.size()) + 1 : ours.size();
  const uint64_t have = size > c.offset ? std::min(size - c.offset, room) : 0;
  std::vector<uint8_t> now(have);
  if (have > 0) EF_TRY(Status::Check(f.file->Seek(c.offset), "reading", path));
  EF_TRY(Status::Check(ReadFully(*f.file, now.data(), now.size()), "reading", path));
  *state = ClassifyPlace(c, ours, size, now);
  return Status::Ok();
}

Status Maker::Write(OpenFile& f, const Change& c, const std::vector<uint8_t>& ours) {
  File& file = *f.file;
  IoResult r = file.Seek(c.offset);
  if (r.ok()) r = file.Write(ours.data(), ours.size());
  if (r.ok() && c.kind == Change::Kind::kAppend) r = file.Truncate(c.offset + ours.size());
  if (r.ok()) return Status::Ok();
  // A failed write leaves no torn entry for another program to read: the
  // place gets what it held back. The journal makes it again later.
  Restore(file, c);
  return Status::Stop(r, "writing", PathOf(c.file));
}

void Restore(File& file, const Change& c) {
  if (!file.Seek(c.offset).ok() || !file.Write(c.prior.data(), c.prior.size()).ok()) return;
  if (c.kind == Change::Kind::kAppend || c.offset + c.Bytes().size() > c.size_before) {
    (void)file.Truncate(std::max<uint64_t>(c.size_before, c.offset + c.prior.size()));
  }
}

void Maker::Lose(const Change& c, Outcome::Lost::Why why, const std::string& detail) {
  const FileRole told_as = ToldAs(c.file);
  for (uint16_t a : commit_.AreasOf(c)) {
    const bool told = std::any_of(out_.lost.begin(), out_.lost.end(), [&](const Outcome::Lost& l) {
      return l.area == a && l.file == told_as;
    });
    if (!told) out_.lost.push_back({a, told_as, why, detail});
  }
}

// A directory that can never be made loses its entry; one that cannot be
// made now (a full disk, an I/O error, no permission) stops the run, and the
// journal has the next run make it.
bool NeverMade(IoResult r) {
  return r.own != IoResult::Own::kNone || r.code == ENOENT || r.code == ENOTDIR ||
         r.code == EEXIST || r.code == EINVAL || r.code == ENAMETOOLONG || r.code == ELOOP;
}

Status Maker::Held(FileRole role, Directory** dir, std::string* why) {
  HeldDirectory& held = held_[uint8_t(role)];
  if (!held.tried) {
    held.tried = true;
    const CommitFile& named = *commit_.File(role);
    const IoResult r = platform_.OpenDirectory(named.path, &held.dir);
    FileFacts facts;
    if (!r.ok()) {
      held.dir.reset();
      if (!NeverMade(r)) return Status::Stop(r, "opening the directory", named.path);
      held.failed = "could not be made (" + ErrorText(r, named.path) + ")";
    } else if (IoResult f = held.dir->Facts(&facts); !f.ok()) {
      return Status::Stop(f, "looking at", named.path);
    } else if (named.identity != FileIdentity{} && facts.identity != named.identity) {
      held.dir.reset();
      held.failed = "could not be made (" + Quoted(ShownOf(role)) +
                    " is another directory than the one the commit was worked out for)";
    }
  }
  *dir = held.dir.get();
  *why = held.failed;
  return Status::Ok();
}

Status Maker::MakeDirectory(const Change& c) {
  const uint16_t area = c.pieces.front().area;
  const std::string name(c.pieces.front().bytes.begin(), c.pieces.front().bytes.end());
  const std::string path = PathOf(c.file) + name;
  const auto lose = [&](const std::string& why) {
    SetUnmade(c.file, area);
    out_.lost.push_back({area, ToldAs(c.file), Outcome::Lost::Why::kNoDirectory,
                         "its directory " + Quoted(ShownOf(c.file) + name) + " " + why});
    return Status::Ok();
  };
  Directory* dir = nullptr;
  std::string unheld;
  EF_TRY(Held(c.file, &dir, &unheld));
  if (dir == nullptr) return lose(unheld);
  HeldDirectory& held = held_[uint8_t(c.file)];
  FileFacts facts;
  IoResult r = dir->Examine(name, &facts);
  if (r.ok()) {
    // Made by the run this commit comes from, or planted in its way. Found
    // made counts too: the run that made it may not have synced it.
    if (facts.type == EntryType::kDirectory && facts.ours) {
      held.stands = true;
      return Status::Ok();
    }
    return lose("is taken by something this run did not make");
  }
  if (r.code != ENOENT) {
    if (NeverMade(r)) return lose("could not be made (" + ErrorText(r) + ")");
    return Status::Stop(r, "looking at", path);
  }
  r = dir->MakeDirectory(name);
  if (!r.ok()) {
    if (NeverMade(r)) return lose("could not be made (" + ErrorText(r) + ")");
    return Status::Stop(r, "making the directory", path);
  }
  // What stands at the name now must be the directory just made, not a
  // link put there in between.
  r = dir->Examine(name, &facts);
  if (!r.ok() || facts.type != EntryType::kDirectory || !facts.ours) {
    return lose("was replaced as it was made");
  }
  held.stands = true;
  out_.written[area] = true;
  return Status::Ok();
}

Status Maker::TakeBack(FileRole role) {
  const CommitFile& named = *commit_.File(role);
  std::unique_ptr<File> file;
  EF_TRY(Status::Check(platform_.OpenExisting(named.path, mode_, &file), "opening", named.path));
  for (const Change& c : commit_.changes) {
    if (c.file != role) continue;
    OpenFile f;
    f.file = std::move(file);
    PlaceState state;
    const std::vector<uint8_t> ours = c.Bytes();
    EF_TRY(Classify(f, c, ours, &state));
    file = std::move(f.file);
    if (state == PlaceState::kMade || state == PlaceState::kPartly) Restore(*file, c);
  }
  const IoResult synced = file->Sync();
  EF_TRY(Status::Check(synced, "writing", named.path));
  return Status::Check(file->Close(), "closing", named.path);
}

Status Maker::SyncFile(FileRole role) {
  OpenFile& f = files_[uint8_t(role)];
  if (!f.file) return Status::Ok();
  const IoResult synced = f.touched ? f.file->Sync() : IoResult::Ok();
  const IoResult closed = f.file->Close();
  f.file.reset();
  EF_TRY(Status::Check(synced, "writing", PathOf(role)));
  return Status::Check(closed, "closing", PathOf(role));
}

Status Maker::SlotsTaken() {
  for (const Change& c : commit_.changes) {
    if (!OfSlots(c.file)) continue;
    OpenFile* f;
    EF_TRY(Open(c.file, &f));
    PlaceState state = PlaceState::kChanged;
    if (f->file && !f->replaced) EF_TRY(Classify(*f, c, c.Bytes(), &state));
    if (state == PlaceState::kChanged) {
      for (uint16_t a : commit_.AreasOf(c)) {
        if (std::find(out_.slot_taken.begin(), out_.slot_taken.end(), a) == out_.slot_taken.end()) {
          out_.slot_taken.push_back(a);
        }
      }
    }
  }
  return Status::Ok();
}

Status Maker::MakeAll() {
  const std::vector<Change>& all = commit_.changes;
  for (std::size_t i = 0, j; i < all.size(); i = j) {
    const FileRole role = all[i].file;
    for (j = i; j < all.size() && all[j].file == role;) ++j;
    if (all[i].kind == Change::Kind::kMakeDirectory) {
      for (std::size_t k = i; k < j; ++k) EF_TRY(MakeDirectory(all[k]));
      // 3. The names are durable before the lines that name them are written.
      const HeldDirectory& held = held_[uint8_t(role)];
      if (held.stands && held.dir) {
        EF_TRY(Status::Check(held.dir->Sync(), "syncing the directory", PathOf(role)));
      }
      continue;
    }
    const RunFile::Needs needs = NeedsOf(role);
    // 3. Whole or not at all: nothing of the file without every change of
    // the one it needs (whose loss is told already).
    if (needs == RunFile::Needs::kEveryChange && files_[uint8_t(On(role))].all_lost) continue;
    // The record's slots are written with the commit itself (Journal::Write,
    // step 2); only a commit found in the journal makes them again.
    if (role == FileRole::kAreasRecord && !write_made_) continue;
    // What each change of the file writes, worked out before any is written.
    struct Planned {
      Change kept;
      std::vector<uint8_t> ours;
      PlaceState state = PlaceState::kChanged;
    };
    std::vector<Planned> planned;
    OpenFile* f;
    EF_TRY(Open(role, &f));
    bool changed = false;
    for (std::size_t k = i; k < j; ++k) {
      Planned p{all[k], {}, PlaceState::kChanged};
      // 3. An area's piece goes with its change of the file it needs (the
      // line of an area whose directory could not be made).
      if (needs == RunFile::Needs::kEachArea) {
        std::erase_if(p.kept.pieces, [&](const Piece& piece) {
          return piece.area != kEveryArea && Unmade(On(role), piece.area);
        });
      }
      if (p.kept.pieces.empty()) continue;
      p.ours = p.kept.Bytes();
      if (f->file && !f->replaced) {
        EF_TRY(Classify(*f, all[k], p.ours, &p.state));
        if (p.state == PlaceState::kChanged && p.kept.pieces.size() != all[k].pieces.size()) {
          // An earlier try made the piece whose need is missing now.
          Planned whole{all[k], all[k].Bytes(), PlaceState::kChanged};
          EF_TRY(Classify(*f, all[k], whole.ours, &whole.state));
          if (whole.state != PlaceState::kChanged) p = std::move(whole);
        }
      }
      changed = changed || p.state == PlaceState::kChanged;
      planned.push_back(std::move(p));
    }
    // A slot taken since SlotsTaken looked: nothing more is written, and
    // the commit is worked out again.
    if (changed && OfSlots(role)) {
      for (const Planned& p : planned) {
        if (p.state == PlaceState::kChanged) out_.slot_taken.push_back(p.kept.pieces.front().area);
      }
      return SyncFile(role);
    }
    // Of a file one of whose places someone else changed, nothing is
    // written: its changes belong together (an index's entries and length).
    if (changed) {
      for (const Planned& p : planned) {
        if (!f->file) {
          Lose(p.kept, Outcome::Lost::Why::kGone, ErrorText(f->failed));
        } else {
          Lose(p.kept, Outcome::Lost::Why::kChanged, "");
        }
      }
      f->all_lost = true;
      EF_TRY(SyncFile(role));
      // 3. Whole or not at all: what it needs goes with it.
      if (needs == RunFile::Needs::kEveryChange) EF_TRY(TakeBack(On(role)));
      continue;
    }
    std::vector<const Planned*> written;
    for (const Planned& p : planned) {
      f->touched = true;
      const bool made = p.state == PlaceState::kMade;
      if (made && !write_made_) continue;
      if (made) {
        // 5. The same bytes again: the cache may show them while the disk
        // has none of them.
        if (Status s = Write(*f, p.kept, p.ours); !s.ok()) return s;
        continue;
      }
      if (Status s = Write(*f, p.kept, p.ours); !s.ok()) {
        // A file holds all of its changes or none: another program reading
        // it before the journal has them made again sees no half of them.
        for (auto w = written.rbegin(); w != written.rend(); ++w) Restore(*f->file, (*w)->kept);
        return s;
      }
      written.push_back(&p);
      for (uint16_t a : commit_.AreasOf(p.kept)) out_.written[a] = true;
    }
    // 3. Each file is durable before the next is written.
    EF_TRY(SyncFile(role));
  }
  return Status::Ok();
}

Status Maker::ClassifyAll(std::vector<PlaceState>* states) {
  states->clear();
  for (const Change& c : commit_.changes) {
    PlaceState state = PlaceState::kChanged;
    if (c.kind == Change::Kind::kMakeDirectory) {
      Directory* dir = nullptr;
      std::string unheld;
      EF_TRY(Held(c.file, &dir, &unheld));
      const std::string name(c.pieces.front().bytes.begin(), c.pieces.front().bytes.end());
      FileFacts facts;
      const IoResult r = dir != nullptr ? dir->Examine(name, &facts) : IoResult::OsError(ENOTDIR);
      if (r.code == ENOENT) state = PlaceState::kAsBefore;
      if (r.ok() && facts.type == EntryType::kDirectory && facts.ours) state = PlaceState::kMade;
    } else {
      OpenFile* f;
      EF_TRY(Open(c.file, &f));
      if (f->file && !f->replaced) EF_TRY(Classify(*f, c, c.Bytes(), &state));
    }
    states->push_back(state);
  }
  for (OpenFile& f : files_) {
    if (f.file) (void)f.file->Close();
  }
  return Status::Ok();
}

}  // namespace

Status ClassifyCommit(Platform& platform, const Commit& commit, std::vector<PlaceState>* states) {
  Outcome unused;
  Maker maker(platform, commit, {}, &unused, OpenMode::kReadOnly);
  return maker.ClassifyAll(states);
}

Status MakeCommit(Platform& platform, Journal& journal, const Commit& commit,
                  std::span<const RunFile> files, Outcome* outcome, bool from_journal) {
  *outcome = Outcome{};
  outcome->written.assign(commit.areas.size(), false);
  Maker maker(platform, commit, files, outcome, OpenMode::kReadWrite, from_journal);
  // Every slot first: an area whose slot was taken must not get a single
  // entry, and the others' entries are worked out again without it.
  EF_TRY(maker.SlotsTaken());
  if (!outcome->slot_taken.empty()) return Status::Ok();
  EF_TRY(maker.MakeAll());
  if (!outcome->slot_taken.empty()) return Status::Ok();
  // 4. Every file is durable: the commit is done.
  return journal.Clear();
}

}  // namespace echoforge
