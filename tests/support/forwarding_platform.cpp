#include "support/forwarding_platform.h"

#include <algorithm>

namespace echoforge::testing {
namespace {

using Act = Interception::Act;

class ForwardingFile : public File {
 public:
  ForwardingFile(ForwardingPlatform& owner, std::unique_ptr<File> base, std::string name)
      : owner_(owner), base_(std::move(base)), name_(std::move(name)) {}

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    const Interception i = owner_.Intercept("read " + name_, CallKind::kRead);
    if (i.act == Act::kFail) {
      *got = 0;
      return IoResult::OsError(i.error);
    }
    return base_->Read(buffer, i.act == Act::kShort ? size / 2 : size, got);
  }
  IoResult ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, std::size_t* got) override {
    const Interception i = owner_.Intercept("read " + name_, CallKind::kRead);
    if (i.act == Act::kFail) {
      *got = 0;
      return IoResult::OsError(i.error);
    }
    return base_->ReadAt(offset, buffer, i.act == Act::kShort ? size / 2 : size, got);
  }

  IoResult Write(const uint8_t* data, std::size_t size) override {
    const Interception i = owner_.Intercept("write " + name_, CallKind::kWrite);
    if (i.act == Act::kFail) return IoResult::OsError(i.error);
    if (i.act == Act::kPass) return base_->Write(data, size);
    if (IoResult r = base_->Write(data, size / 2); !r.ok()) return r;
    return IoResult::ShortWrite();
  }

  IoResult Seek(uint64_t offset) override {
    if (IoResult r = Other("seek "); !r.ok()) return r;
    return base_->Seek(offset);
  }
  IoResult Size(uint64_t* size) override {
    if (IoResult r = Other("size "); !r.ok()) return r;
    return base_->Size(size);
  }
  IoResult Truncate(uint64_t size) override {
    if (IoResult r = Other("truncate "); !r.ok()) return r;
    return base_->Truncate(size);
  }
  IoResult Sync() override {
    if (IoResult r = Other("sync "); !r.ok()) return r;
    return base_->Sync();
  }
  IoResult Facts(FileFacts* facts) override {
    if (IoResult r = Other("facts of "); !r.ok()) return r;
    return base_->Facts(facts);
  }
  IoResult Lock() override {
    const Interception i = owner_.Intercept("lock " + name_, CallKind::kOpen);
    if (i.act == Act::kFail) return IoResult::OsError(i.error);
    return base_->Lock();
  }
  IoResult Close() override {
    const IoResult closed = base_->Close();
    if (IoResult r = Other("close "); !r.ok()) return r;
    return closed;
  }
  IoResult ChangeOwner(uint32_t user) override {
    if (IoResult r = Other("give away "); !r.ok()) return r;
    return base_->ChangeOwner(user);
  }

 private:
  IoResult Other(const char* verb) {
    const Interception i = owner_.Intercept(verb + name_, CallKind::kOther);
    return i.act == Act::kFail ? IoResult::OsError(i.error) : IoResult::Ok();
  }

  ForwardingPlatform& owner_;
  std::unique_ptr<File> base_;
  std::string name_;
};

// Shows each file of a batch to Intercept as the calls a thread without
// a head reader would make ("open", "read", "close" of the file, in that
// order), after the batch: a failure or a short read then changes that
// file's outcome as it would have changed the call.
class ForwardingHeadReader : public HeadReader {
 public:
  ForwardingHeadReader(ForwardingPlatform& owner, std::unique_ptr<HeadReader> base, std::string dir,
                       std::size_t size)
      : owner_(owner), base_(std::move(base)), dir_(std::move(dir)), size_(size) {}

  void Read(std::span<Head> heads) override {
    base_->Read(heads);
    for (Head& head : heads) {
      const std::string name = dir_ + std::string(head.name);
      Interception i = owner_.Intercept("open " + name, CallKind::kOpen);
      if (i.act == Act::kFail) {
        head = Head{head.name, {}, IoResult::OsError(i.error)};
        continue;
      }
      if (!head.open.ok()) continue;
      i = owner_.Intercept("read " + name, CallKind::kRead);
      if (i.act == Act::kFail) {
        head.bytes = {};
        head.read = IoResult::OsError(i.error);
      } else if (i.act == Act::kShort) {
        head.bytes = head.bytes.first(std::min(head.bytes.size(), size_ / 2));
      }
      if (IoResult r = Other("close " + name); !r.ok()) head.close = r;
    }
  }

 private:
  IoResult Other(const std::string& call) {
    const Interception i = owner_.Intercept(call, CallKind::kOther);
    return i.act == Act::kFail ? IoResult::OsError(i.error) : IoResult::Ok();
  }

  ForwardingPlatform& owner_;
  std::unique_ptr<HeadReader> base_;
  std::string dir_;  // with its separator
  std::size_t size_;
};

class ForwardingDirectory : public Directory {
 public:
  ForwardingDirectory(ForwardingPlatform& owner, std::unique_ptr<Directory> base, std::string name)
      : owner_(owner), base_(std::move(base)), name_(std::move(name)) {}

  IoResult Next(DirEntry* entry, bool* found) override {
    const Interception i = owner_.Intercept("next entry of " + name_, CallKind::kRead);
    if (i.act == Act::kFail) {
      *found = false;
      return IoResult::OsError(i.error);
    }
    return base_->Next(entry, found);
  }

  IoResult OpenFile(const DirEntry& entry, OpenMode mode, std::unique_ptr<File>* file) override {
    const std::string name = Separated() + entry.name;
    const Interception i = owner_.Intercept("open " + name, CallKind::kOpen);
    if (i.act == Act::kFail) return IoResult::OsError(i.error);
    std::unique_ptr<File> opened;
    if (IoResult r = base_->OpenFile(entry, mode, &opened); !r.ok()) return r;
    *file = std::make_unique<ForwardingFile>(owner_, std::move(opened), name);
    return IoResult::Ok();
  }

  IoResult OpenHeadReader(std::size_t batch, std::size_t size,
                          std::unique_ptr<HeadReader>* reader) override {
    const Interception i = owner_.Intercept("open head reader " + name_, CallKind::kOpen);
    if (i.act == Act::kFail) return IoResult::OsError(i.error);
    std::unique_ptr<HeadReader> opened;
    if (IoResult r = base_->OpenHeadReader(batch, size, &opened); !r.ok()) return r;
    *reader = std::make_unique<ForwardingHeadReader>(owner_, std::move(opened), Separated(), size);
    return IoResult::Ok();
  }

  IoResult Examine(const std::string& name, FileFacts* facts) override {
    if (IoResult r = Other("examine " + Separated() + name); !r.ok()) return r;
    return base_->Examine(name, facts);
  }
  IoResult OpenExisting(const std::string& name, OpenMode mode,
                        std::unique_ptr<File>* file) override {
    return owner_.OpenIn(*base_, name, Separated() + name, mode, file);
  }
  IoResult CreateNew(const std::string& name, std::unique_ptr<File>* file) override {
    return owner_.CreateIn(*base_, name, Separated() + name, file);
  }
  IoResult MakeDirectory(const std::string& name) override {
    return owner_.MakeDirectoryIn(*base_, name, Separated() + name);
  }
  IoResult Facts(FileFacts* facts) override {
    if (IoResult r = Other("examine " + name_); !r.ok()) return r;
    return base_->Facts(facts);
  }
  IoResult Sync() override { return owner_.SyncHeld(*base_, name_); }
  IoResult MayCreate() override {
    if (IoResult r = Other("may create in " + name_); !r.ok()) return r;
    return base_->MayCreate();
  }
  IoResult Look(const std::string& name, FileStamp* stamp) override {
    if (IoResult r = Other("look at " + Separated() + name); !r.ok()) return r;
    return base_->Look(name, stamp);
  }
  IoResult Rename(const std::string& from, const std::string& to) override {
    return owner_.RenameIn(*base_, from, to, Separated() + from, Separated() + to);
  }
  IoResult Remove(const std::string& name) override {
    return owner_.RemoveIn(*base_, name, Separated() + name);
  }

 private:
  std::string Separated() const {
    return name_.empty() || name_.back() == '/' ? name_ : name_ + "/";
  }
  IoResult Other(const std::string& call) {
    const Interception i = owner_.Intercept(call, CallKind::kOther);
    return i.act == Act::kFail ? IoResult::OsError(i.error) : IoResult::Ok();
  }

  ForwardingPlatform& owner_;
  std::unique_ptr<Directory> base_;
  std::string name_;
};

}  // namespace

Interception ForwardingPlatform::Intercept(const std::string&, CallKind) { return {}; }

IoResult ForwardingPlatform::OpenIn(Directory& dir, const std::string& name,
                                    const std::string& path, OpenMode mode,
                                    std::unique_ptr<File>* file) {
  return Pass("open " + path, CallKind::kOpen,
              [&] { return Wrap(dir.OpenExisting(name, mode, file), path, file); });
}

IoResult ForwardingPlatform::CreateIn(Directory& dir, const std::string& name,
                                      const std::string& path, std::unique_ptr<File>* file) {
  return Pass("create " + path, CallKind::kOpen,
              [&] { return Wrap(dir.CreateNew(name, file), path, file); });
}

IoResult ForwardingPlatform::MakeDirectoryIn(Directory& dir, const std::string& name,
                                             const std::string& path) {
  return Pass("make directory " + path, CallKind::kOther, [&] { return dir.MakeDirectory(name); });
}

IoResult ForwardingPlatform::SyncHeld(Directory& dir, const std::string& path) {
  return Pass("sync directory " + path, CallKind::kOther, [&] { return dir.Sync(); });
}

IoResult ForwardingPlatform::RenameIn(Directory& dir, const std::string& from,
                                      const std::string& to, const std::string& from_path,
                                      const std::string& to_path) {
  return Pass("rename " + from_path + " to " + to_path, CallKind::kOther,
              [&] { return dir.Rename(from, to); });
}

IoResult ForwardingPlatform::RemoveIn(Directory& dir, const std::string& name,
                                      const std::string& path) {
  return Pass("remove " + path, CallKind::kOther, [&] { return dir.Remove(name); });
}

IoResult ForwardingPlatform::Wrap(IoResult opened, const std::string& path,
                                  std::unique_ptr<File>* file) {
  if (opened.ok()) *file = std::make_unique<ForwardingFile>(*this, std::move(*file), path);
  return opened;
}

IoResult ForwardingPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                          std::unique_ptr<File>* file, bool follow_links) {
  return Pass("open " + path, CallKind::kOpen, [&] {
    return Wrap(target_.OpenExisting(path, mode, file, follow_links), path, file);
  });
}

IoResult ForwardingPlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  return Pass("create " + path, CallKind::kOpen,
              [&] { return Wrap(target_.CreateNew(path, file), path, file); });
}

IoResult ForwardingPlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                              bool* created) {
  *created = false;
  return Pass("open for appending " + path, CallKind::kOpen,
              [&] { return Wrap(target_.OpenForAppending(path, file, created), path, file); });
}

IoResult ForwardingPlatform::OpenDirectory(const std::string& path,
                                           std::unique_ptr<Directory>* dir) {
  return Pass("open directory " + path, CallKind::kOpen, [&] {
    std::unique_ptr<Directory> opened;
    IoResult r = target_.OpenDirectory(path, &opened);
    if (r.ok()) *dir = std::make_unique<ForwardingDirectory>(*this, std::move(opened), path);
    return r;
  });
}

}  // namespace echoforge::testing
