/*
 * Forwards platform, file and directory calls to a wrapped base and makes one chosen call fail.
 * Calls pass through FaultyPlatform::Hit, which records them in one list and says whether this is
 * the one to fail. Opened files and directories are wrapped in turn and report to the same owner,
 * so the numbering runs across all of them in the order the calls are made. A test can therefore
 * run once without a fault to count the calls, then again with a fault at a chosen number.
 */
#include "common/faulty_platform.h"

namespace echoforge {
namespace {

// Only Read and Write ask this; the other calls have no byte count to halve and return the
// injected error for either kind of fault.
bool Shorts(const FaultyPlatform& p) { return p.fault().kind == Fault::Kind::kShort; }

// Holds a reference to the platform that counts its calls, so that platform must outlive the file.
class FaultyFile : public File {
 public:
  FaultyFile(FaultyPlatform& owner, std::unique_ptr<File> base, std::string name)
      : owner_(owner), base_(std::move(base)), name_(std::move(name)) {}

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    if (owner_.Hit("read " + name_, CallKind::kRead)) {
      if (!Shorts(owner_)) {
        *got = 0;
        return owner_.Injected();
      }
      // The caller sees success with fewer bytes and has to read on. A request for 1 byte becomes
      // one for 0.
      return base_->Read(buffer, size / 2, got);
    }
    return base_->Read(buffer, size, got);
  }

  IoResult Write(const uint8_t* data, std::size_t size) override {
    if (owner_.Hit("write " + name_, CallKind::kWrite)) {
      if (!Shorts(owner_)) return owner_.Injected();
      // Half of the data really reaches the file before the failure is reported, so a caller's
      // clean-up has a torn write to deal with: of 5 bytes, 2 are written. An error of the base
      // itself takes precedence over the short count.
      if (IoResult r = base_->Write(data, size / 2); !r.ok()) return r;
      return IoResult::ShortWrite();
    }
    return base_->Write(data, size);
  }

  IoResult Seek(uint64_t offset) override {
    if (owner_.Hit("seek " + name_, CallKind::kOther)) return owner_.Injected();
    return base_->Seek(offset);
  }
  IoResult Size(uint64_t* size) override {
    if (owner_.Hit("size " + name_, CallKind::kOther)) return owner_.Injected();
    return base_->Size(size);
  }
  IoResult Truncate(uint64_t size) override {
    if (owner_.Hit("truncate " + name_, CallKind::kOther)) return owner_.Injected();
    return base_->Truncate(size);
  }
  IoResult Sync() override {
    if (owner_.Hit("sync " + name_, CallKind::kOther)) return owner_.Injected();
    return base_->Sync();
  }
  IoResult Close() override {
    // A failed close has still ended the file, as close(2) has.
    const IoResult r = base_->Close();
    // The base is closed before the call is counted, so an injected failure leaves no open handle
    // behind. The injected error then replaces whatever the base returned.
    if (owner_.Hit("close " + name_, CallKind::kOther)) return owner_.Injected();
    return r;
  }

 private:
  FaultyPlatform& owner_;
  std::unique_ptr<File> base_;
  std::string name_;
};

// Like FaultyFile, this must not outlive the platform it refers to.
class FaultyDirectory : public Directory {
 public:
  FaultyDirectory(FaultyPlatform& owner, std::unique_ptr<Directory> base, std::string name)
      : owner_(owner), base_(std::move(base)), name_(std::move(name)) {}

  IoResult Next(DirEntry* entry, bool* found) override {
    if (owner_.Hit("next entry of " + name_, CallKind::kRead)) {
      *found = false;
      return owner_.Injected();
    }
    return base_->Next(entry, found);
  }

  IoResult OpenFile(const DirEntry& entry, OpenMode mode,
                    std::unique_ptr<File>* file) override {
    // Builds the name under which the file's calls are recorded: `/bbs` and `list` give
    // `/bbs/list`, while a directory name that is empty or ends in a slash gets no further one.
    const bool separated = name_.empty() || name_.back() == '/';
    const std::string name = name_ + (separated ? "" : "/") + entry.name;
    if (owner_.Hit("open " + name, CallKind::kOpen)) return owner_.Injected();
    std::unique_ptr<File> opened;
    if (IoResult r = base_->OpenFile(entry, mode, &opened); !r.ok()) return r;
    *file = std::make_unique<FaultyFile>(owner_, std::move(opened), name);
    return IoResult::Ok();
  }

 private:
  FaultyPlatform& owner_;
  std::unique_ptr<Directory> base_;
  std::string name_;
};

}  // namespace

bool FaultyPlatform::Hit(std::string name, CallKind kind) {
  // The record goes in before the comparison, so the list's size is this call's own number,
  // counted from 1. With a fault at 3, the third call finds size 3 and fails; the fourth finds 4
  // and goes through, so a fault strikes once.
  calls_.push_back({std::move(name), kind});
  return fault_.call > 0 && int(calls_.size()) == fault_.call;
}

std::string FaultyPlatform::FailedCallName() const {
  // fault_hit stays true for later calls as well, which guarantees that the index call - 1 below
  // lies within the list.
  if (!fault_hit()) return "no call failed";
  return "call " + std::to_string(fault_.call) + ": " + calls_[fault_.call - 1].name;
}

IoResult FaultyPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                      std::unique_ptr<File>* file) {
  if (Hit("open " + path, CallKind::kOpen)) return Injected();
  // Opening into a local pointer leaves *file untouched when the base fails; it is set only once
  // the wrapper exists.
  std::unique_ptr<File> opened;
  if (IoResult r = base_.OpenExisting(path, mode, &opened); !r.ok()) return r;
  *file = std::make_unique<FaultyFile>(*this, std::move(opened), path);
  return IoResult::Ok();
}

IoResult FaultyPlatform::OpenForAppend(const std::string& path, std::unique_ptr<File>* file) {
  if (Hit("open for append " + path, CallKind::kOpen)) return Injected();
  std::unique_ptr<File> opened;
  if (IoResult r = base_.OpenForAppend(path, &opened); !r.ok()) return r;
  *file = std::make_unique<FaultyFile>(*this, std::move(opened), path);
  return IoResult::Ok();
}

IoResult FaultyPlatform::OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) {
  if (Hit("open directory " + path, CallKind::kOpen)) return Injected();
  std::unique_ptr<Directory> opened;
  if (IoResult r = base_.OpenDirectory(path, &opened); !r.ok()) return r;
  *dir = std::make_unique<FaultyDirectory>(*this, std::move(opened), path);
  return IoResult::Ok();
}

IoResult FaultyPlatform::MakeDirectory(const std::string& path) {
  if (Hit("make directory " + path, CallKind::kOther)) return Injected();
  return base_.MakeDirectory(path);
}

IoResult FaultyPlatform::ChangeDirectory(const std::string& path) {
  if (Hit("change directory " + path, CallKind::kOther)) return Injected();
  return base_.ChangeDirectory(path);
}

IoResult FaultyPlatform::ClearScreen() {
  if (Hit("clear screen", CallKind::kConsole)) return Injected();
  return base_.ClearScreen();
}

IoResult FaultyPlatform::SetTextColor(int color) {
  if (Hit("set colour", CallKind::kConsole)) return Injected();
  return base_.SetTextColor(color);
}

IoResult FaultyPlatform::ResetColors() {
  if (Hit("reset colours", CallKind::kConsole)) return Injected();
  return base_.ResetColors();
}

IoResult FaultyPlatform::WriteConsole(std::string_view text) {
  if (Hit("console write", CallKind::kConsole)) return Injected();
  return base_.WriteConsole(text);
}

IoResult FaultyPlatform::FlushConsole() {
  if (Hit("console flush", CallKind::kConsole)) return Injected();
  return base_.FlushConsole();
}

}  // namespace echoforge
