// Whose rights a run works with (run_rights.h says why).
#include "control/run_rights.h"

#include <array>

#include "commit/journal.h"
#include "common/area_types.h"
#include "common/file_helpers.h"
#include "control/data_files.h"
#include "control/dos_paths.h"

namespace echoforge {
namespace {

constexpr int kLockPollMs = 100;

// Who but root can change a control file of root's, or "".
std::string WhoCanChange(Platform& platform, const FileFacts& file, const FileFacts& dir) {
  if (file.anyone_may_write) return "every user";
  if (file.group_may_write) return "the group " + Quoted(platform.GroupName(file.group));
  // A directory's owner may replace any name in it, sticky or not.
  if (!dir.ours) return Quoted(platform.UserName(dir.owner));
  if (!dir.sticky && dir.anyone_may_write) return "every user";
  if (!dir.sticky && dir.group_may_write)
    return "the group " + Quoted(platform.GroupName(dir.group));
  return "";
}

// A file that an earlier run as root made and the owner may have: root's,
// regular, with no other name.
bool Givable(const FileFacts& f) { return f.type == EntryType::kRegular && f.ours && f.links == 1; }

// Where such a file of `path` is and what it is, when it stands in a
// directory of `owner`'s; *dir stays null otherwise.
void FindGivable(Platform& platform, const std::string& path, uint32_t owner,
                 std::unique_ptr<Directory>* dir, std::string* name, FileFacts* facts) {
  const std::string dir_path = DirectoryPart(platform, path);
  *name = path.substr(dir_path.size());
  FileFacts where;
  if (name->empty() || !platform.OpenDirectory(dir_path, dir).ok() || !(*dir)->Facts(&where).ok() ||
      where.owner != owner || !(*dir)->Examine(*name, facts).ok() || !Givable(*facts)) {
    dir->reset();
  }
}

// Gives an earlier root run's journal or log to the owner, by the file
// opened and checked, never by its name: the owner could put another file
// (a second name of one of root's) there in between.
bool GiveToOwner(Platform& platform, const std::string& path, uint32_t owner, bool journal,
                 int lock_wait_ms) {
  std::unique_ptr<Directory> dir;
  std::string name;
  FileFacts named;
  FindGivable(platform, path, owner, &dir, &name, &named);
  std::unique_ptr<File> file;
  if (!dir || !dir->OpenExisting(name, OpenMode::kReadWrite, &file).ok()) return false;
  if (journal) {
    // Under its lock: a run as root of an earlier version may be at work.
    IoResult r = file->Lock();
    for (int waited = 0; r.code == EWOULDBLOCK && waited < lock_wait_ms; waited += kLockPollMs) {
      platform.Sleep(kLockPollMs);
      r = file->Lock();
    }
    if (!r.ok()) return false;
  }
  FileFacts opened;
  if (!file->Facts(&opened).ok() || !Givable(opened) || opened.identity != named.identity) {
    return false;
  }
  if (journal) {
    // Empty, or a journal of echoforge's of any version: nothing else.
    std::array<uint8_t, 16> head{};
    std::size_t got = 0;
    if (!file->Read(head.data(), head.size(), &got).ok()) return false;
    Commit unused;
    if (got > 0 &&
        DecodeJournal(std::span(head.data(), got), &unused) == JournalContent::kForeign) {
      return false;
    }
  }
  return file->ChangeOwner(owner).ok();
}

}  // namespace

Status TakeOwnersRights(Platform& platform, const Settings& settings, bool writes, int lock_wait_ms,
                        Rights* rights) {
  *rights = Rights();
  if (!platform.IsSuperuser()) return Status::Ok();
  const FileFacts& control = settings.control_facts;
  const std::string control_name = Quoted(settings.control_name);
  if (control.ours) {
    FileFacts dir;
    if (IoResult r = platform.Examine(".", true, &dir); !r.ok()) {
      return Status::Refuse("I can`t use " + control_name +
                            ": its directory cannot be looked at (" + ErrorText(r) +
                            "). Nothing is changed.");
    }
    if (const std::string who = WhoCanChange(platform, control, dir); !who.empty()) {
      return Status::Refuse("I can`t use " + control_name + ": " + who +
                            " can change it. Nothing is changed.");
    }
    return Status::Ok();
  }
  const uint32_t owner = control.owner;
  const std::string user = platform.UserName(owner);
  // What an earlier run as root left in the owner's tree, while this run is
  // still root. Paths that cannot be placed are left: the run refuses them
  // itself, with its own line.
  std::vector<std::pair<std::string, bool>> left;  // path, is the journal
  PathMapper mapper(platform, settings.drives);
  std::string name, path, real;
  if (const NamedFile* table = settings.TableLine();
      table != nullptr && MapNamedFile(mapper, table->value, &name, &path).ok() && !path.empty() &&
      platform.RealPath(path, &real).ok()) {
    left.emplace_back(JournalPath(real), true);
  }
  if (!settings.log.empty() && MapNamedFile(mapper, settings.log, &name, &path).ok() &&
      !path.empty()) {
    left.emplace_back(path, false);
  }
  for (const auto& [file, journal] : left) {
    if (writes) {
      if (GiveToOwner(platform, file, owner, journal, lock_wait_ms)) {
        rights->notes.push_back("Gave " + Quoted(file) + ", made by an earlier run as root, to " +
                                Quoted(user));
      }
      continue;
    }
    std::unique_ptr<Directory> dir;
    std::string in_dir;
    FileFacts facts;
    FindGivable(platform, file, owner, &dir, &in_dir, &facts);
    if (dir && journal) {
      rights->journal_unread = true;
      rights->notes.push_back("The journal " + Quoted(file) +
                              " is root's, made by an earlier run as root: a run that writes "
                              "gives it to " +
                              Quoted(user) + " first; this one leaves it unread");
    }
  }
  std::string became;
  if (IoResult r = platform.BecomeUser(owner, control.group, &became); !r.ok()) {
    return Status::Refuse("I can`t work as " + Quoted(user) + ", the owner of " + control_name +
                          ": " + ErrorText(r) + ". Nothing is changed.");
  }
  rights->working_as = "Working as " + Quoted(became) + ", the owner of " + control_name + ".";
  return Status::Ok();
}

}  // namespace echoforge
