#include "control/echo_list.h"

#include "common/ascii.h"
#include "common/line_reader.h"
#include "control/data_files.h"

namespace echoforge {
namespace {

std::string Lower(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

}  // namespace

Status EchoList::Read(Platform& platform, const std::string& path, const std::string& named,
                      EchoList* list) {
  list->named_ = named;
  std::unique_ptr<File> file;
  if (IoResult r = platform.OpenExisting(path, OpenMode::kReadOnly, &file); !r.ok()) {
    return RefuseFile(named, path, r);
  }
  LineReader lines(*file);
  std::string line;
  for (bool end = false; !end;) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", path));
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] != ';') {
      const std::size_t stop = line.find_first_of(" \t", start);
      list->tags_.insert(Lower(line.substr(start, stop - start)));
    }
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", path));
  }
  return Status::Check(file->Close(), "closing", path);
}

bool EchoList::Lists(std::string_view tag) const { return tags_.count(Lower(tag)) == 1; }

}  // namespace echoforge
