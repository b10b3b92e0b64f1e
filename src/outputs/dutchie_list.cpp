#include "outputs/dutchie_list.h"

#include <cerrno>

#include "common/version.h"
#include "outputs/areas_list.h"

namespace echoforge {
namespace {
constexpr std::size_t kTagColumn = 12;
}  // namespace

std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, std::string_view dir_name, FeedNode feed) {
  std::string column(dir_name.substr(0, kTagColumn));
  column.resize(kTagColumn, ' ');
  std::string line(dut_path);
  line += column + "  ";
  line += tag;
  line += "_defined_by_Echoforge_";
  line += kVersion;
  line += "    ";
  line += dut_command;
  line += "  " + PaddedTagField(tag) + "  " + FeedText(feed) + "\r\n";
  return line;
}

std::string DutchieDirectoryName(std::string_view tag, int attempt) {
  std::string name(tag.substr(0, kTagColumn));
  if (attempt > 0 && !name.empty()) {
    name.back() = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[(attempt - 1) % kDutchieDirectoryAttempts];
  }
  return name;
}

bool DutchieListOutput::ChooseDirectory(const NewArea& area, std::string* name,
                                        LostEntries* lost) {
  IoResult r = IoResult::Ok();
  for (int attempt = 0; attempt <= kDutchieDirectoryAttempts; ++attempt) {
    *name = DutchieDirectoryName(area.tag.view(), attempt);
    // The driver refuses such tags already; the directory is made from
    // outside input, so it is checked again where it becomes a path.
    if (!IsAcceptableTag(*name)) {
      r = IoResult::OsError(EINVAL);
      break;
    }
    // Taken by another area or a file: two areas must not share one.
    bool taken = false;
    r = platform_.Exists(settings_.host_path + *name, &taken);
    if (!r.ok() || !taken) break;
    r = IoResult::OsError(EEXIST);
  }
  if (r.ok()) return true;
  const std::string dir = settings_.host_path + DutchieDirectoryName(area.tag.view());
  lost->push_back({r.code, "making the directory of", list_.path(),
                   "its directory `" + dir + "` could not be made (" + ErrorText(r.code) + ")"});
  return false;
}

Status DutchieListOutput::Plan(const NewArea& area, std::vector<FileChange>* changes,
                               LostEntries* lost) {
  uint64_t end = 0;
  if (!ReopenList(list_, &end, lost)) return Status::Ok();  // neither directory nor line
  std::string dir_name;
  if (!ChooseDirectory(area, &dir_name, lost)) return Status::Ok();
  const std::string line =
      DutchieLine(settings_.path, settings_.command, area.tag.view(), dir_name, area.feed);
  changes->push_back(FileChange::MakeDirectory(settings_.host_path + dir_name));
  changes->push_back(FileChange::Append(list_.path(), end, end, {line.begin(), line.end()}));
  return Status::Ok();
}

}  // namespace echoforge
