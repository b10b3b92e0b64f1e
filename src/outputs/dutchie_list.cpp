#include "outputs/dutchie_list.h"

#include "common/version.h"
#include "outputs/areas_list.h"

namespace echoforge {
namespace {
constexpr std::size_t kTagColumn = 12;
}  // namespace

std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, FeedNode feed) {
  std::string column(tag.substr(0, kTagColumn));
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

std::string DutchieDirectory(std::string_view dut_path, std::string_view tag) {
  return std::string(dut_path) + std::string(tag.substr(0, kTagColumn));
}

Status DutchieListOutput::Append(const NewArea& area, LostEntries* lost) {
  uint64_t end = 0;
  if (!ReopenList(list_, &end, lost)) return Status::Ok();  // neither directory nor line
  const std::string_view dir_name = area.tag.view().substr(0, kTagColumn);
  // The driver refuses such tags already; the directory is made from
  // outside input, so it is checked again where it becomes a path.
  if (IsAcceptableTag(dir_name)) {
    (void)platform_.MakeDirectory(DutchieDirectory(settings_.path, area.tag.view()));
  }
  return list_.WriteEntry(
      DutchieLine(settings_.path, settings_.command, area.tag.view(), area.feed), end);
}

}  // namespace echoforge
