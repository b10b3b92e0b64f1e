// The list of the outputs a run can have.
#include "control/run_outputs.h"

#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/frontdoor.h"
#include "outputs/tosscan.h"

namespace echoforge {
namespace {

using Make = std::unique_ptr<AreaOutput> (*)(const OutputSetup&);

std::unique_ptr<AreaOutput> MakeFrontDoor(const OutputSetup& s) {
  if (s.settings.frontdoor_layout == FrontDoorLayout::kNone) return nullptr;
  const NewAreaProfile& profile = s.settings.profile;
  return std::make_unique<FrontDoorOutput>(
      s.platform, std::move(s.files.frontdoor),
      FolderSettings{s.settings.frontdoor_layout, profile.type, profile.origin}, s.mode);
}

std::unique_ptr<AreaOutput> MakeTosscan(const OutputSetup& s) {
  if (!s.settings.tosscan_active) return nullptr;
  const NewAreaProfile& profile = s.settings.profile;
  return std::make_unique<TosscanOutput>(
      s.platform, std::move(s.files.tosscan_areas), std::move(s.files.tosscan_index),
      TosscanSettings{profile.origin, profile.days, profile.maxi}, s.mode, s.checking);
}

std::unique_ptr<AreaOutput> MakeAreasList(const OutputSetup& s) {
  if (!s.settings.areas_active) return nullptr;
  return std::make_unique<AreasListOutput>(s.platform, std::move(s.files.areas_list), s.mode);
}

std::unique_ptr<AreaOutput> MakeDutchie(const OutputSetup& s) {
  if (!s.settings.dutchie_active) return nullptr;
  return std::make_unique<DutchieListOutput>(
      s.platform, std::move(s.files.dutchie_list),
      DutchieSettings{s.settings.dut_path.str(), s.settings.dut_command.str(), s.dut_path,
                      s.dut_path_on_dos_drive},
      s.mode);
}

struct OutputKind {
  Make make;  // none where the settings configure no such output
  int close_rank;
  FileRole role;
};

// In the order of planning; closed Tosscan, FrontDoor, Areas, the source,
// then Dutchie, as the DOS program closed its files.
constexpr OutputKind kOutputs[] = {
    {MakeFrontDoor, 1, kFolderFile},
    {MakeTosscan, 0, kTosscanAreaFile},
    {MakeAreasList, 2, kAreasListFile},
    {MakeDutchie, 4, kDutchieListFile},
};

}  // namespace

std::vector<RunOutput> MakeOutputs(const OutputSetup& setup) {
  std::vector<RunOutput> outputs;
  for (const OutputKind& kind : kOutputs) {
    if (std::unique_ptr<AreaOutput> output = kind.make(setup)) {
      outputs.push_back({std::move(output), kind.close_rank, kind.role});
    }
  }
  return outputs;
}

}  // namespace echoforge
