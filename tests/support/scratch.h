#ifndef ECHOFORGE_TESTS_SUPPORT_SCRATCH_H_
#define ECHOFORGE_TESTS_SUPPORT_SCRATCH_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "support/capture_platform.h"

namespace echoforge::testing {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory (or under
// `parent`), removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() : ScratchDir(std::string()) {}
  explicit ScratchDir(const std::string& parent);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory with its closing separator, as control-file values need it.
  const std::string& dir() const { return dir_; }
  // The directory as the system spells its current directory: without the
  // closing separator, and with backslashes on Windows.
  std::string AsCurrentDirectory() const;
  std::string Path(std::string_view name) const { return dir_ + std::string(name); }

  void Write(std::string_view name, std::string_view content) const;
  void Write(std::string_view name, const Bytes& content) const;
  std::string Read(std::string_view name) const;
  Bytes ReadBytes(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDir(std::string_view name) const;
  // Every regular file below the directory with its content, for comparing
  // whole trees before and after a run; an empty journal, which a run
  // makes once and keeps, counts as none.
  std::vector<std::pair<std::string, std::string>> Snapshot() const;

 private:
  std::string dir_;
};

// Whether the system's file systems find a name in any letter case
// (Windows): a name is then opened as it is written, never respelt.
#ifdef _WIN32
inline constexpr bool kCaseBlindNames = true;
#else
inline constexpr bool kCaseBlindNames = false;
#endif

// Whether two spellings name the same file here: exactly the same on POSIX;
// in any letter case and with either slash on Windows.
bool SamePath(std::string_view a, std::string_view b);

// A control file: the lines joined with CR LF, as a DOS editor writes it.
std::string ControlFile(std::initializer_list<std::string_view> lines);
std::string ControlFile(const std::vector<std::string>& lines);

// Bytes as "0A 1B ..." for readable failures.
std::string Hex(const uint8_t* data, std::size_t size);
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
template <std::size_t N>
std::string Hex(const std::array<uint8_t, N>& b) {
  return Hex(b.data(), N);
}

// Whether `part` is somewhere in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Bytes from a text, byte for byte.
inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The console text that every run starts with.
std::string BannerLine();

// The refusal of a run that finds no control file in `dir`, as the console
// shows it behind the banner.
std::string NoControlFileRefusal(const ScratchDir& dir);

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_SCRATCH_H_
