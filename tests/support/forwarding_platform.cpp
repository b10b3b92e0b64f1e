#include "support/forwarding_platform.h"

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

 private:
  IoResult Other(const char* verb) {
    const Interception i = owner_.Intercept(verb + name_, CallKind::kOther);
    return i.act == Act::kFail ? IoResult::OsError(i.error) : IoResult::Ok();
  }

  ForwardingPlatform& owner_;
  std::unique_ptr<File> base_;
  std::string name_;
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

  IoResult OpenFile(const DirEntry& entry, OpenMode mode,
                    std::unique_ptr<File>* file) override {
    const bool separated = name_.empty() || name_.back() == '/';
    const std::string name = name_ + (separated ? "" : "/") + entry.name;
    const Interception i = owner_.Intercept("open " + name, CallKind::kOpen);
    if (i.act == Act::kFail) return IoResult::OsError(i.error);
    std::unique_ptr<File> opened;
    if (IoResult r = base_->OpenFile(entry, mode, &opened); !r.ok()) return r;
    *file = std::make_unique<ForwardingFile>(owner_, std::move(opened), name);
    return IoResult::Ok();
  }

 private:
  ForwardingPlatform& owner_;
  std::unique_ptr<Directory> base_;
  std::string name_;
};

}  // namespace

Interception ForwardingPlatform::Intercept(const std::string&, CallKind) { return {}; }

IoResult ForwardingPlatform::Wrap(IoResult opened, const std::string& path,
                                  std::unique_ptr<File>* file) {
  if (opened.ok()) *file = std::make_unique<ForwardingFile>(*this, std::move(*file), path);
  return opened;
}

IoResult ForwardingPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                          std::unique_ptr<File>* file, bool follow_links) {
  const Interception i = Intercept("open " + path, CallKind::kOpen);
  if (i.act == Act::kFail) return IoResult::OsError(i.error);
  return Wrap(target_.OpenExisting(path, mode, file, follow_links), path, file);
}

IoResult ForwardingPlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  const Interception i = Intercept("create " + path, CallKind::kOpen);
  if (i.act == Act::kFail) return IoResult::OsError(i.error);
  return Wrap(target_.CreateNew(path, file), path, file);
}

IoResult ForwardingPlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                              bool* created) {
  *created = false;
  const Interception i = Intercept("open for appending " + path, CallKind::kOpen);
  if (i.act == Act::kFail) return IoResult::OsError(i.error);
  return Wrap(target_.OpenForAppending(path, file, created), path, file);
}

IoResult ForwardingPlatform::OpenDirectory(const std::string& path,
                                           std::unique_ptr<Directory>* dir) {
  const Interception i = Intercept("open directory " + path, CallKind::kOpen);
  if (i.act == Act::kFail) return IoResult::OsError(i.error);
  std::unique_ptr<Directory> opened;
  if (IoResult r = target_.OpenDirectory(path, &opened); !r.ok()) return r;
  *dir = std::make_unique<ForwardingDirectory>(*this, std::move(opened), path);
  return IoResult::Ok();
}

}  // namespace echoforge::testing
