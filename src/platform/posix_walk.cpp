// Paths walked one part at a time (posix_walk.h says why).
#include "platform/posix_walk.h"

#include <fcntl.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <vector>

namespace echoforge::posix {
namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMaxLinks = 40;
constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kDirectoryPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> openat2_wanted{true};
std::atomic<bool> openat2_missing{false};  // the kernel or a filter refused it once

// One thing to do on the way: go down a part, or judge the link whose
// target was just walked.
struct Step {
  enum class Kind : uint8_t { kPart, kLinkEnd };
  Kind kind = Kind::kPart;
  std::string text;      // kPart: the name
  uint16_t end = 0;      // where the part of the walked path that gave it ends
  uid_t link_owner = 0;  // kLinkEnd
};

// A directory reached. The first frame is where the walk began, named by
// its full path; the others by their names. A frame reached together with
// the ones below it (openat2) has no descriptor of its own until a `..`
// comes back to it.
struct Frame {
  Fd fd;
  std::string name;
  bool via_link = false;  // reached as a link's target
};

IoResult Failed(int error, uint16_t part) {
  IoResult r = IoResult::OsError(error);
  r.part = part;
  return r;
}

IoResult Refused(IoResult::Own kind, uint16_t part) {
  IoResult r = IoResult::Of(kind);
  r.part = part;
  return r;
}

// The parts of `path` as steps, each with where it ends in the walked
// path (`end` for all of them: the parts of a link's target stand for the
// link). A path that ends with its separator names a directory: a last
// "." says so.
void AddParts(std::string_view path, std::size_t offset, bool inherit, uint16_t end,
              std::vector<Step>* steps) {
  const auto clamp = [](std::size_t n) {
    return uint16_t(std::min<std::size_t>(n, std::numeric_limits<uint16_t>::max()));
  };
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t stop = path.find('/', at);
    if (stop == std::string_view::npos) stop = path.size();
    if (stop > at) {
      steps->push_back({Step::Kind::kPart, std::string(path.substr(at, stop - at)),
                        inherit ? end : clamp(offset + stop), 0});
    }
    at = stop + 1;
  }
  if (!path.empty() && path.back() == '/' && !steps->empty()) {
    steps->push_back({Step::Kind::kPart, ".", inherit ? end : clamp(offset + path.size()), 0});
  }
}

std::string ParentOf(const std::string& full) {
  const std::size_t cut = full.find_last_of('/');
  if (cut == std::string::npos || cut == 0) return "/";
  return full.substr(0, cut);
}

IoResult ReadLink(int fd, std::string* target) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
  if (n < 0) return IoResult::OsError(errno);
  if (std::size_t(n) >= buffer.size()) return IoResult::OsError(ENAMETOOLONG);
  buffer.resize(std::size_t(n));
  *target = std::move(buffer);
  return IoResult::Ok();
}

// Opens `parts` below `dir` in one call where no link is on the way.
int OpenPlain(int dir, const std::string& parts) {
#if defined(__linux__) && defined(SYS_openat2)
  if (!openat2_wanted.load(std::memory_order_relaxed) ||
      openat2_missing.load(std::memory_order_relaxed)) {
    return -1;
  }
  struct open_how how = {};
  how.flags = kDirectoryPathFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, parts.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  return int(fd);
#else
  (void)dir;
  (void)parts;
  return -1;
#endif
}

bool IsPlain(const Step& s) {
  return s.kind == Step::Kind::kPart && s.text != "." && s.text != "..";
}

}  // namespace

std::string Walked::FullPath() const {
  if (name.empty()) return dir_path;
  std::string full = dir_path;
  if (full != "/") full += '/';
  return full += name;
}

void UseOpenat2(bool use) { openat2_wanted.store(use); }

IoResult Walk(std::string_view path, LastName last, Walked* out) {
  char buffer[4096];
  const char* here = ::getcwd(buffer, sizeof buffer);
  return WalkFrom(AT_FDCWD, here != nullptr ? std::string(here) : std::string(1, '.'), path, last,
                  out);
}

IoResult WalkFrom(int start, const std::string& start_path, std::string_view path, LastName last,
                  Walked* out) {
  *out = Walked();
  const std::size_t size = path.size();
  // A failure at the last name carries no part: it is the name itself.
  const auto part_at = [&](uint16_t end) { return end >= size ? uint16_t(0) : end; };
  std::vector<Frame> frames;
  const auto restart = [&](bool absolute) -> IoResult {
    frames.clear();
    Frame root;
    root.fd.Reset(absolute ? ::open("/", kDirectoryPathFlags)
                           : ::openat(start, ".", kDirectoryPathFlags));
    if (!root.fd.valid()) return IoResult::OsError(errno);
    root.name = absolute ? "/" : start_path;
    frames.push_back(std::move(root));
    return IoResult::Ok();
  };
  if (IoResult r = restart(!path.empty() && path.front() == '/'); !r.ok()) return r;

  std::deque<Step> pending;
  {
    std::vector<Step> steps;
    AddParts(path, 0, false, 0, &steps);
    pending.assign(steps.begin(), steps.end());
  }
  int links = 0;
  bool reached = false;  // the last name is set in *out
  bool plain_tried = false;
  while (!pending.empty()) {
    Step s = std::move(pending.front());
    pending.pop_front();
    Frame& top = frames.back();
    if (s.kind == Step::Kind::kLinkEnd) {
      // The link's target is what the walk stands on now.
      uid_t owner = 0;
      if (reached) {
        if (!out->exists) {
          out->dangling = true;
          continue;
        }
        owner = out->st.st_uid;
      } else {
        struct stat st;
        if (::fstat(top.fd.get(), &st) != 0) return Failed(errno, part_at(s.end));
        owner = st.st_uid;
        top.via_link = true;
      }
      if (s.link_owner != ::geteuid() && s.link_owner != owner) {
        return Refused(IoResult::Own::kForeignLink, part_at(s.end));
      }
      continue;
    }
    if (s.text == ".") continue;
    if (s.text == "..") {
      if (top.via_link) return Refused(IoResult::Own::kUpThroughLink, part_at(s.end));
      if (frames.size() > 1) {
        Frame child = std::move(frames.back());
        frames.pop_back();
        if (!frames.back().fd.valid()) {
          // Reached in one call with the child, by no link: its parent is
          // the child's "..".
          frames.back().fd.Reset(::openat(child.fd.get(), "..", kDirectoryPathFlags));
          if (!frames.back().fd.valid()) return Failed(errno, part_at(s.end));
        }
        continue;
      }
      const int up = ::openat(top.fd.get(), "..", kDirectoryPathFlags);
      if (up < 0) return Failed(errno, part_at(s.end));
      top.fd.Reset(up);
      top.name = ParentOf(top.name);
      continue;
    }
    const bool is_last = std::none_of(pending.begin(), pending.end(),
                                      [](const Step& p) { return p.kind == Step::Kind::kPart; });
    if (!is_last && !plain_tried && std::none_of(pending.begin(), pending.end(), [](const Step& p) {
          return p.text == "..";
        })) {
      // The parts up to the next that is not plain, in one call; the last
      // name is always looked at on its own.
      std::string run = s.text;
      std::size_t n = 0;
      while (n < pending.size() && IsPlain(pending[n])) ++n;
      // pending[n - 1] may be the last part: that one stays.
      if (n > 0 && std::none_of(pending.begin() + std::ptrdiff_t(n), pending.end(),
                                [](const Step& p) { return p.kind == Step::Kind::kPart; })) {
        --n;
      }
      for (std::size_t i = 0; i < n; ++i) run += "/" + pending[i].text;
      const int fd = OpenPlain(top.fd.get(), run);
      if (fd >= 0) {
        frames.push_back({Fd(), s.text, false});
        for (std::size_t i = 0; i < n; ++i) {
          frames.push_back({Fd(), pending.front().text, false});
          pending.pop_front();
        }
        frames.back().fd.Reset(fd);
        continue;
      }
      // A link, or a part missing: the parts one by one find which.
      plain_tried = true;
    }
    if (is_last && last == LastName::kAsItIs) {
      out->name = s.text;
      if (::fstatat(top.fd.get(), s.text.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) == 0) {
        out->exists = true;
      } else if (errno != ENOENT) {
        return IoResult::OsError(errno);
      }
      reached = true;
      continue;
    }
    Fd fd(::openat(top.fd.get(), s.text.c_str(), kPathFlags));
    if (!fd.valid()) {
      if (errno == ENOENT && is_last) {
        out->name = s.text;
        reached = true;
        continue;
      }
      return Failed(errno, part_at(s.end));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Failed(errno, part_at(s.end));
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Failed(ELOOP, part_at(s.end));
      std::string target;
      if (IoResult r = ReadLink(fd.get(), &target); !r.ok()) return Failed(r.code, part_at(s.end));
      if (target.empty()) return Failed(ENOENT, part_at(s.end));
      std::vector<Step> spliced;
      AddParts(target, 0, true, s.end, &spliced);
      spliced.push_back({Step::Kind::kLinkEnd, {}, s.end, st.st_uid});
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      if (target.front() == '/') {
        if (IoResult r = restart(true); !r.ok()) return Failed(r.code, part_at(s.end));
      }
      continue;
    }
    if (is_last) {
      out->name = s.text;
      out->exists = true;
      out->st = st;
      reached = true;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return Failed(ENOTDIR, part_at(s.end));
    frames.push_back({std::move(fd), s.text, false});
  }

  Frame& top = frames.back();
  if (!reached) {
    out->exists = true;
    if (::fstat(top.fd.get(), &out->st) != 0) return IoResult::OsError(errno);
  }
  std::string full = frames.front().name;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (!full.ends_with('/')) full += '/';
    full += frames[i].name;
  }
  out->dir_path = std::move(full);
  out->dir = std::move(top.fd);
  return IoResult::Ok();
}

IoResult OpenWalkedDirectory(const Walked& walked, Fd* fd) {
  if (walked.name.empty()) {
    fd->Reset(::openat(walked.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd->valid() ? IoResult::Ok() : IoResult::OsError(errno);
  }
  if (!walked.exists) return IoResult::OsError(ENOENT);
  if (S_ISLNK(walked.st.st_mode)) return IoResult::OsError(ELOOP);
  if (!S_ISDIR(walked.st.st_mode)) return IoResult::OsError(ENOTDIR);
  fd->Reset(::openat(walked.dir.get(), walked.name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd->valid()) {
    return errno == ELOOP || errno == ENOTDIR ? IoResult::Of(IoResult::Own::kReplaced)
                                              : IoResult::OsError(errno);
  }
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return IoResult::OsError(errno);
  if (st.st_dev != walked.st.st_dev || st.st_ino != walked.st.st_ino) {
    fd->Reset(-1);
    return IoResult::Of(IoResult::Own::kReplaced);
  }
  return IoResult::Ok();
}

}  // namespace echoforge::posix
