#ifndef ECHOFORGE_CONTROL_SETTINGS_H_
#define ECHOFORGE_CONTROL_SETTINGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/table_kinds.h"
#include "common/area_types.h"
#include "common/counted_string.h"
#include "outputs/output_kind.h"
#include "platform/platform.h"

namespace echoforge {

enum class SourceKind { kNone, kMessageFiles, kDbridgeList };

// A data file that a control-file line names, in the order of the lines.
// A key that occurs again names its file again: each is opened in turn,
// and the last of a kind is the one the run uses.
struct NamedFile {
  enum class Kind { kTable, kOutput, kEchoList };
  Kind kind;
  std::size_t output = 0;  // kOutput: the output's place in the registry (outputs/registry.h)
  std::string value;       // the file, or the directory of an output's files
  // The line that names it, for the refusal of a file that cannot be
  // opened; 0 for a line not read from a file.
  int line = 0;
};

// A line whose text key took effect: its key and the value as kept (a
// directory as its setting keeps it, any other value cut to 64
// characters), for a refusal that names the line a value came from.
struct ValueLine {
  int line = 0;  // 0: not read from a file
  std::string_view key;
  std::string value;
  bool path = false;  // the value names a file or a directory, which a Drive: line may place
};

struct Settings {
  SourceKind source = SourceKind::kNone;
  CountedString<64> mail_dir;
  CountedString<64> dbridge_dir;
  CountedString<64> dbridge_list;
  // The table: the kind that the key of the first table line and the
  // value of its kind's version key name, in any order of their lines;
  // none: none.
  const TableKind* table_kind = nullptr;
  std::string_view table_key;  // the key of the first table line ("RA:")
  // The version keys' values, as their last lines set them ("2.5").
  std::map<std::string_view, std::string> table_versions;
  // Each output's settings, as its keys' lines set them, in the order of
  // the registry; an output is configured when a line names its files.
  std::vector<std::unique_ptr<OutputConfig>> outputs;
  NewAreaProfile profile;
  std::vector<NamedFile> named_files;
  std::vector<ValueLine> value_lines;  // in the order of the lines
  // What the console says of the control file, right after the banner: the
  // lines that do nothing, or not what they seem to say (a value that is no
  // number, a directory without its closing separator, a word that is no
  // key, text behind the ^Z), and a second spelling of the file.
  std::vector<std::string> notes;
  // "Drive:" lines: the DOS drives (letters in upper case) and the host
  // directories they are; and the lines that say no such thing.
  std::map<char, std::string> drives;
  std::vector<std::string> drive_problems;
  int maxnew = 0;   // "Maxnew:": the most new areas of one run; 0: no limit
  std::string log;  // "Log:": the log the run appends to; empty: none
  // The control file as it was opened: its name as found, and what it is
  // (whose, who may write it).
  std::string control_name;
  FileFacts control_facts;

  Settings();

  // The line that names the table the run uses (the last such line), or
  // none.
  const NamedFile* TableLine() const;
  // The line that names the output's files (the last such line), or none:
  // the output is not configured.
  const NamedFile* OutputLine(std::size_t output) const;
  // The settings of the output whose settings are a T.
  template <typename T>
  const T& Config() const {
    for (const auto& c : outputs) {
      if (const T* config = dynamic_cast<const T*>(c.get())) return *config;
    }
    static const T none;
    return none;
  }
  // The last line of `key` that took effect: the one whose value holds.
  int LineOf(std::string_view key) const;
};

// A control-file number: blanks, an optional sign, decimal digits or "$"
// and hex digits, then nothing but blanks and tabs. Anything else, and a
// number that does not fit 32 bits, is no number.
std::optional<int32_t> ParseNumber(std::string_view text);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_SETTINGS_H_
