#include "support/scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace echoforge::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& parent) {
  const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
  std::string pattern = (base / "echoforge-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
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
    const std::string rel = fs::relative(e.path(), dir_).string();
    files.emplace_back(rel, e.is_regular_file() ? Read(rel) : std::string("<dir>"));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ControlFile(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text += "\r\n";
  }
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

Status MakeChanges(Platform& platform, const std::vector<FileChange>& changes,
                   const std::string& file, std::vector<Failure>* lost) {
  for (const FileChange& change : changes) {
    std::string why;
    EF_TRY(MakeChange(platform, change, &why));
    if (!why.empty()) {
      if (lost != nullptr) lost->push_back({0, "", file, why});
      break;
    }
  }
  return Status::Ok();
}

std::string BannerLine() {
  std::string banner = "Echoforge V 1.6   creates message areas for new echomail";
  banner.resize(80, ' ');
  return banner + "\n";
}

}  // namespace echoforge::testing
