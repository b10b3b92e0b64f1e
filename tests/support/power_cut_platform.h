#ifndef ECHOFORGE_TESTS_SUPPORT_POWER_CUT_PLATFORM_H_
#define ECHOFORGE_TESTS_SUPPORT_POWER_CUT_PLATFORM_H_

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/faulty_platform.h"

namespace echoforge::testing {

// A power cut at call `call` of a run, as a file system that keeps only
// what fsync promises leaves it (leveldb's fault-injection environment,
// "DropUnsyncedFileData", "DeleteFilesCreatedAfterLastDirSync"): the run is
// abandoned there, as FaultyPlatform's crash abandons it; then Cut() puts
// the files on the disk back to what a reboot may find. Each file keeps
// what its last sync covered, and of the writes and cuts after it the ones
// the kind of cut keeps; a name made since its directory was last synced
// may be gone, with what the file held.
class PowerCutPlatform : public FaultyPlatform {
 public:
  enum class Keep {
    kNothingUnsynced,  // the strictest: only what a sync covered
    kEverything,       // as after a kill: every write reached the disk
    kSome,             // any subset of the later writes and names (seeded)
  };

  PowerCutPlatform(Platform& base, int call)
      : FaultyPlatform(base, Fault(call, Fault::Kind::kCrash)) {}
  // Another fault than a cut at a call, such as a sync that fails; the
  // disk is then what the syncs that went through made durable.
  PowerCutPlatform(Platform& base, Fault fault) : FaultyPlatform(base, std::move(fault)) {}

  IoResult OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                        bool follow_links = true) override;
  IoResult CreateNew(const std::string& path, std::unique_ptr<File>* file) override;
  IoResult OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                            bool* created) override;
  IoResult MakeDirectory(const std::string& path) override;
  IoResult SyncDirectory(const std::string& path) override;
  IoResult OpenIn(Directory& dir, const std::string& name, const std::string& path, OpenMode mode,
                  std::unique_ptr<File>* file) override;
  IoResult CreateIn(Directory& dir, const std::string& name, const std::string& path,
                    std::unique_ptr<File>* file) override;
  IoResult MakeDirectoryIn(Directory& dir, const std::string& name,
                           const std::string& path) override;
  IoResult SyncHeld(Directory& dir, const std::string& path) override;
  // A rename is a name made: until its directory is synced, a cut may find
  // the old file at the new name and the new one at its old name.
  IoResult RenameIn(Directory& dir, const std::string& from, const std::string& to,
                    const std::string& from_path, const std::string& to_path) override;
  IoResult RemoveIn(Directory& dir, const std::string& name, const std::string& path) override;

  // What the disk holds after the cut; `seed` picks the subset of kSome.
  void Cut(Keep keep, unsigned seed = 0);

  // Seen by the files this platform opens.
  struct Op {
    bool truncate;
    uint64_t offset;  // of a write; the length a truncate leaves
    std::string bytes;
  };
  void Wrote(const std::string& path, Op op);
  void Synced(const std::string& path);
  // A sync that failed: the kernel may have dropped the pages it could not
  // write and marked them clean, so that no later sync writes them; the
  // file still reads as written until the cut.
  void SyncFailed(const std::string& path);
  void Track(const std::string& path, bool exists);

 private:
  IoResult Tracked(IoResult opened, const std::string& path, bool append,
                   std::unique_ptr<File>* file);
  void Named(const std::string& path);
  void DirectorySynced(const std::string& path);

  struct State {
    std::optional<std::string> durable;  // nothing: the file was not there
    std::vector<Op> since;
  };
  std::map<std::string, State> files_;
  std::vector<std::string> unsynced_names_;  // made since their directory's last sync
  struct Renamed {
    std::string from, to;
    std::optional<State> to_before;  // what stood at `to`, if it was followed
    State moved;
  };
  std::vector<Renamed> unsynced_renames_;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_POWER_CUT_PLATFORM_H_
