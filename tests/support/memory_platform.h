#ifndef ECHOFORGE_TESTS_SUPPORT_MEMORY_PLATFORM_H_
#define ECHOFORGE_TESTS_SUPPORT_MEMORY_PLATFORM_H_

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "support/capture_platform.h"

namespace echoforge::testing {

// Files held in memory, so that a fuzzer never touches the disk. Any path
// that is not in `files` does not exist; the current directory is the
// only directory, and it can only be held open (as the journal holds its
// own), not listed. The console is captured.
class MemoryPlatform : public CapturePlatform {
 public:
  std::map<std::string, std::string> files;

  IoResult OpenExisting(const std::string& path, OpenMode, std::unique_ptr<File>* file,
                        bool = true) override {
    auto it = files.find(Key(path));
    if (it == files.end()) return IoResult::OsError(ENOENT);
    *file = std::make_unique<MemoryFile>(&it->second, IdentityOf(path), false);
    return IoResult::Ok();
  }
  IoResult CreateNew(const std::string& path, std::unique_ptr<File>* file) override {
    if (!files.try_emplace(Key(path)).second) return IoResult::OsError(EEXIST);
    return OpenExisting(path, OpenMode::kReadWrite, file);
  }
  IoResult OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                            bool* created) override {
    *created = files.try_emplace(Key(path)).second;
    auto it = files.find(Key(path));
    *file = std::make_unique<MemoryFile>(&it->second, IdentityOf(path), true);
    return IoResult::Ok();
  }
  IoResult Examine(const std::string& path, bool, FileFacts* facts) override {
    auto it = files.find(Key(path));
    if (it == files.end()) return IoResult::OsError(ENOENT);
    *facts = FileFacts{};
    facts->type = EntryType::kRegular;
    facts->identity = IdentityOf(path);
    facts->size = it->second.size();
    return IoResult::Ok();
  }
  IoResult Exists(const std::string& path, bool* exists) override {
    *exists = files.count(Key(path)) == 1;
    return IoResult::Ok();
  }
  IoResult AbsolutePath(const std::string& path, std::string* absolute) override {
    *absolute = path.starts_with("/") ? path : "/memory/" + path;
    return IoResult::Ok();
  }
  IoResult RealPath(const std::string& path, std::string* resolved) override {
    if (files.count(Key(path)) == 0) return IoResult::OsError(ENOENT);
    return AbsolutePath(path, resolved);
  }
  IoResult SyncDirectory(const std::string&) override { return IoResult::Ok(); }
  IoResult MayCreateIn(const std::string&) override { return IoResult::Ok(); }
  void Sleep(int) override {}
  void WatchInterrupts(bool) override {}
  int Interruption() override { return 0; }
  IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) override {
    if (!path.empty() && path != "./" && path != "/memory/") return IoResult::OsError(ENOENT);
    *dir = std::make_unique<Here>(*this);
    return IoResult::Ok();
  }
  IoResult MakeDirectory(const std::string&) override { return IoResult::OsError(EACCES); }
  IoResult ChangeDirectory(const std::string&) override { return IoResult::Ok(); }
  IoResult CurrentDirectory(std::string* path) override {
    *path = "/memory";
    return IoResult::Ok();
  }

 private:
  // The current directory is /memory: its files are named without it.
  static std::string Key(const std::string& path) {
    return path.starts_with("/memory/") ? path.substr(8) : path;
  }
  // One inode per name: the memory holds no links.
  FileIdentity IdentityOf(const std::string& path) {
    auto [it, added] = inodes_.try_emplace(Key(path), inodes_.size() + 1);
    return {1, it->second};
  }
  std::map<std::string, uint64_t> inodes_;

  // The current directory, held open: its names are those of `files`.
  class Here : public Directory {
   public:
    explicit Here(MemoryPlatform& memory) : memory_(memory) {}
    IoResult Next(DirEntry*, bool*) override { return IoResult::OsError(ENOSYS); }
    IoResult OpenFile(const DirEntry&, OpenMode, std::unique_ptr<File>*) override {
      return IoResult::OsError(ENOSYS);
    }
    IoResult Examine(const std::string& name, FileFacts* facts) override {
      return memory_.Examine(name, false, facts);
    }
    IoResult OpenExisting(const std::string& name, OpenMode mode,
                          std::unique_ptr<File>* file) override {
      return memory_.OpenExisting(name, mode, file);
    }
    IoResult CreateNew(const std::string& name, std::unique_ptr<File>* file) override {
      return memory_.CreateNew(name, file);
    }
    IoResult MakeDirectory(const std::string&) override { return IoResult::OsError(EACCES); }
    IoResult Facts(FileFacts* facts) override {
      *facts = FileFacts{};
      facts->type = EntryType::kDirectory;
      facts->identity = {1, 0};
      facts->ours = true;
      return IoResult::Ok();
    }
    IoResult Sync() override { return IoResult::Ok(); }
    IoResult MayCreate() override { return IoResult::Ok(); }

   private:
    MemoryPlatform& memory_;
  };

  class MemoryFile : public File {
   public:
    MemoryFile(std::string* data, FileIdentity identity, bool appending)
        : data_(data), identity_(identity), appending_(appending) {}
    IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
      *got = pos_ < data_->size() ? std::min(size, data_->size() - pos_) : 0;
      if (*got > 0) std::memcpy(buffer, data_->data() + pos_, *got);
      pos_ += *got;
      return IoResult::Ok();
    }
    IoResult Write(const uint8_t* data, std::size_t size) override {
      if (size == 0) return IoResult::Ok();
      if (appending_) pos_ = data_->size();
      if (data_->size() < pos_ + size) data_->resize(pos_ + size);
      std::memcpy(data_->data() + pos_, data, size);
      pos_ += size;
      return IoResult::Ok();
    }
    IoResult Seek(uint64_t offset) override {
      if (offset > (1u << 20)) return IoResult::OsError(EINVAL);
      pos_ = offset;
      return IoResult::Ok();
    }
    IoResult Size(uint64_t* size) override {
      *size = data_->size();
      return IoResult::Ok();
    }
    IoResult Truncate(uint64_t size) override {
      data_->resize(size);
      return IoResult::Ok();
    }
    IoResult Sync() override { return IoResult::Ok(); }
    IoResult Facts(FileFacts* facts) override {
      *facts = FileFacts{};
      facts->type = EntryType::kRegular;
      facts->identity = identity_;
      facts->size = data_->size();
      return IoResult::Ok();
    }
    IoResult Lock() override { return IoResult::Ok(); }
    IoResult Close() override { return IoResult::Ok(); }

   private:
    std::string* data_;
    const FileIdentity identity_;
    const bool appending_;
    std::size_t pos_ = 0;
  };
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_MEMORY_PLATFORM_H_
