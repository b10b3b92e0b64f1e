#include "support/power_cut_platform.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteDisk(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The directory a name was made in, as SyncDirectory is given it.
std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return fs::path(p).parent_path().lexically_normal().string();
}

std::string Normal(const std::string& dir) {
  std::string d = dir.empty() ? "." : dir;
  while (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
  return fs::path(d).lexically_normal().string();
}

// Forwards to the file a FaultyPlatform opened and tells the power cut
// what reached the disk, and where.
class TrackingFile : public File {
 public:
  TrackingFile(PowerCutPlatform& owner, std::unique_ptr<File> base, std::string path, bool append)
      : owner_(owner), base_(std::move(base)), path_(std::move(path)), append_(append) {}

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    const IoResult r = base_->Read(buffer, size, got);
    if (r.ok()) pos_ += *got;
    return r;
  }
  IoResult Write(const uint8_t* data, std::size_t size) override {
    std::error_code ec;
    const uint64_t end = fs::file_size(path_, ec);
    const uint64_t at = append_ ? end : pos_;
    const IoResult r = base_->Write(data, size);
    if (r.ok()) {
      owner_.Wrote(path_, {false, at, std::string(reinterpret_cast<const char*>(data), size)});
      pos_ = at + size;
    }
    return r;
  }
  IoResult Seek(uint64_t offset) override {
    const IoResult r = base_->Seek(offset);
    if (r.ok()) pos_ = offset;
    return r;
  }
  IoResult Size(uint64_t* size) override { return base_->Size(size); }
  IoResult Truncate(uint64_t size) override {
    const IoResult r = base_->Truncate(size);
    if (r.ok()) owner_.Wrote(path_, {true, size, {}});
    return r;
  }
  IoResult Sync() override {
    const IoResult r = base_->Sync();
    if (r.ok()) {
      owner_.Synced(path_);
    } else {
      owner_.SyncFailed(path_);
    }
    return r;
  }
  IoResult Facts(FileFacts* facts) override { return base_->Facts(facts); }
  IoResult Lock() override { return base_->Lock(); }
  IoResult Close() override { return base_->Close(); }
  IoResult ChangeOwner(uint32_t user) override { return base_->ChangeOwner(user); }

 private:
  PowerCutPlatform& owner_;
  std::unique_ptr<File> base_;
  const std::string path_;
  const bool append_;
  uint64_t pos_ = 0;
};

}  // namespace

void PowerCutPlatform::Track(const std::string& path, bool exists) {
  if (files_.count(path)) return;
  // What was there before the run first touched it is durable.
  files_[path].durable = exists ? ReadDisk(path) : std::nullopt;
}

void PowerCutPlatform::Wrote(const std::string& path, Op op) {
  files_[path].since.push_back(std::move(op));
}

namespace {

// A file's content after `ops` on `content`, of which those `kept` says.
std::optional<std::string> Applied(std::optional<std::string> content,
                                   const std::vector<PowerCutPlatform::Op>& ops,
                                   const std::function<bool()>& kept) {
  for (const PowerCutPlatform::Op& op : ops) {
    if (!kept()) continue;
    std::string c = content.value_or("");
    if (op.truncate) {
      c.resize(op.offset, '\0');
    } else {
      // A write that lands beyond the end leaves zeros in between.
      if (c.size() < op.offset + op.bytes.size()) c.resize(op.offset + op.bytes.size(), '\0');
      c.replace(op.offset, op.bytes.size(), op.bytes);
    }
    content = c;
  }
  return content;
}

}  // namespace

// What the sync makes durable is what was written since the last one: the
// pages that a failed sync dropped are not among them.
void PowerCutPlatform::Synced(const std::string& path) {
  State& s = files_[path];
  s.durable = Applied(s.durable, s.since, [] { return true; });
  s.since.clear();
}

void PowerCutPlatform::SyncFailed(const std::string& path) { files_[path].since.clear(); }

void PowerCutPlatform::Named(const std::string& path) { unsynced_names_.push_back(path); }

IoResult PowerCutPlatform::Tracked(IoResult opened, const std::string& path, bool append,
                                   std::unique_ptr<File>* file) {
  if (opened.ok()) *file = std::make_unique<TrackingFile>(*this, std::move(*file), path, append);
  return opened;
}

IoResult PowerCutPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                        std::unique_ptr<File>* file, bool follow_links) {
  Track(path, true);
  return Tracked(FaultyPlatform::OpenExisting(path, mode, file, follow_links), path, false, file);
}

IoResult PowerCutPlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  const bool existed = fs::exists(fs::symlink_status(path));
  const IoResult r = FaultyPlatform::CreateNew(path, file);
  if (r.ok() && !existed) {
    files_.erase(path);
    Track(path, false);
    Named(path);
  }
  return Tracked(r, path, false, file);
}

IoResult PowerCutPlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                            bool* created) {
  const bool existed = fs::exists(fs::symlink_status(path));
  Track(path, existed);
  const IoResult r = FaultyPlatform::OpenForAppending(path, file, created);
  if (r.ok() && *created) Named(path);
  return Tracked(r, path, true, file);
}

IoResult PowerCutPlatform::MakeDirectory(const std::string& path) {
  const IoResult r = FaultyPlatform::MakeDirectory(path);
  if (r.ok()) Named(path);
  return r;
}

void PowerCutPlatform::DirectorySynced(const std::string& path) {
  const std::string dir = Normal(path);
  std::erase_if(unsynced_names_, [&](const std::string& name) { return Parent(name) == dir; });
  std::erase_if(unsynced_renames_, [&](const Renamed& r) { return Parent(r.to) == dir; });
}

IoResult PowerCutPlatform::RenameIn(Directory& dir, const std::string& from, const std::string& to,
                                    const std::string& from_path, const std::string& to_path) {
  const bool existed = fs::exists(fs::symlink_status(to_path));
  Track(to_path, existed);
  Track(from_path, true);
  const State before = files_[to_path];
  const IoResult r = FaultyPlatform::RenameIn(dir, from, to, from_path, to_path);
  if (r.ok()) {
    unsynced_renames_.push_back({from_path, to_path, before, files_[from_path]});
    files_[to_path] = files_[from_path];
    files_.erase(from_path);
  }
  return r;
}

IoResult PowerCutPlatform::RemoveIn(Directory& dir, const std::string& name,
                                    const std::string& path) {
  const IoResult r = FaultyPlatform::RemoveIn(dir, name, path);
  if (r.ok()) files_.erase(path);
  return r;
}

IoResult PowerCutPlatform::SyncDirectory(const std::string& path) {
  const IoResult r = FaultyPlatform::SyncDirectory(path);
  if (r.ok()) DirectorySynced(path);
  return r;
}

IoResult PowerCutPlatform::OpenIn(Directory& dir, const std::string& name, const std::string& path,
                                  OpenMode mode, std::unique_ptr<File>* file) {
  Track(path, true);
  return Tracked(FaultyPlatform::OpenIn(dir, name, path, mode, file), path, false, file);
}

IoResult PowerCutPlatform::CreateIn(Directory& dir, const std::string& name,
                                    const std::string& path, std::unique_ptr<File>* file) {
  const bool existed = fs::exists(fs::symlink_status(path));
  const IoResult r = FaultyPlatform::CreateIn(dir, name, path, file);
  if (r.ok() && !existed) {
    files_.erase(path);
    Track(path, false);
    Named(path);
  }
  return Tracked(r, path, false, file);
}

IoResult PowerCutPlatform::MakeDirectoryIn(Directory& dir, const std::string& name,
                                           const std::string& path) {
  const IoResult r = FaultyPlatform::MakeDirectoryIn(dir, name, path);
  if (r.ok()) Named(path);
  return r;
}

IoResult PowerCutPlatform::SyncHeld(Directory& dir, const std::string& path) {
  const IoResult r = FaultyPlatform::SyncHeld(dir, path);
  if (r.ok()) DirectorySynced(path);
  return r;
}

void PowerCutPlatform::Cut(Keep keep, unsigned seed) {
  std::mt19937 rng(seed);
  const auto kept = [&] {
    return keep == Keep::kEverything || (keep == Keep::kSome && (rng() & 1) != 0);
  };
  // A rename its directory's sync did not cover may be undone: the old
  // file back at the name, the new one at the name it had.
  for (auto it = unsynced_renames_.rbegin(); it != unsynced_renames_.rend(); ++it) {
    if (kept()) continue;
    if (it->to_before) {
      files_[it->to] = *it->to_before;
    } else {
      files_.erase(it->to);
      std::error_code ec;
      fs::remove(it->to, ec);
    }
    files_[it->from] = it->moved;
  }
  for (auto& [path, state] : files_) {
    const std::optional<std::string> content = Applied(state.durable, state.since, kept);
    if (content) {
      if (ReadDisk(path) != content) WriteDisk(path, *content);
    } else {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  // Names not yet durable go, with whatever they held: last made, first.
  for (auto it = unsynced_names_.rbegin(); it != unsynced_names_.rend(); ++it) {
    if (keep == Keep::kEverything || (keep == Keep::kSome && (rng() & 1) != 0)) continue;
    std::error_code ec;
    fs::remove_all(*it, ec);
  }
}

}  // namespace echoforge::testing
