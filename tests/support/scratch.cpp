#include "support/scratch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "commit/journal.h"
#include "control/journal_version.h"

namespace echoforge::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  // create_directory makes a name only once, across processes as well: a
  // name that another test took is simply passed over.
  static std::mt19937_64 random(
      std::random_device{}() ^
      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::mutex guard;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t n;
    {
      std::lock_guard<std::mutex> lock(guard);
      n = random();
    }
    std::string name = "echoforge-";  // as long as mkdtemp's names: paths count to 64
    for (int i = 0; i < 6; ++i, n /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    const fs::path path = base / name;
    if (fs::create_directory(path)) {
      // Forward slashes on every system: Windows takes them, and the tests
      // join names with them.
      dir_ = path.generic_string() + "/";
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made under " + base.string());
}

std::string ScratchDir::AsCurrentDirectory() const {
  std::string here = dir_.substr(0, dir_.size() - 1);
#ifdef _WIN32
  for (char& c : here) c = c == '/' ? '\\' : c;
#endif
  return here;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Windows removes no read-only file: a test's read-only messages go too.
  for (fs::recursive_directory_iterator it(dir_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    std::error_code kept_read_only;  // then the removal fails, quietly
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, kept_read_only);
  }
  fs::remove_all(dir_, ignored);
}

void ScratchDir::Write(std::string_view name, std::string_view content) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + Path(name));
}

void ScratchDir::Write(std::string_view name, const Bytes& content) const {
  Write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string ScratchDir::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes ScratchDir::ReadBytes(std::string_view name) const { return B(Read(name)); }

bool ScratchDir::Exists(std::string_view name) const { return fs::exists(Path(name)); }

void ScratchDir::MakeDir(std::string_view name) const { fs::create_directories(Path(name)); }

std::vector<std::pair<std::string, std::string>> ScratchDir::Snapshot() const {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    // Lexically: a link in the tree is named where it stands, not where it leads.
    const std::string rel = e.path().lexically_relative(dir_).generic_string();
    // A run makes its table's journal once and keeps it: holding no commit
    // (empty, or only the record of echoforge's areas), it counts as no
    // file.
    if (rel.ends_with("-journal") && e.is_regular_file()) {
      Commit unused;
      if (DecodeJournal(ReadBytes(rel), &unused, nullptr, JournalVersion()) ==
          JournalContent::kEmpty) {
        continue;
      }
    }
    files.emplace_back(rel, e.is_regular_file() ? Read(rel) : std::string("<dir>"));
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool SamePath(std::string_view a, std::string_view b) {
  if (!kCaseBlindNames) return a == b;
  const auto fold = [](char c) {
    return c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

std::string ControlFile(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text += "\r\n";
  }
  return text;
}

std::string ControlFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Hex(const uint8_t* data, std::size_t size) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    s += buf;
  }
  return s;
}

std::string BannerLine() {
  std::string banner = "Echoforge V 1.6   creates message areas for new echomail";
  banner.resize(80, ' ');
  return banner + "\n";
}

std::string NoControlFileRefusal(const ScratchDir& dir) {
  return "Without the control-file I cannot work!\n(echoforg.ctl, in any letter case, in " +
         dir.AsCurrentDirectory() + ")\n";
}

}  // namespace echoforge::testing
