#ifndef ECHOFORGE_CONTROL_RUN_OUTPUTS_H_
#define ECHOFORGE_CONTROL_RUN_OUTPUTS_H_

#include <memory>
#include <string>
#include <vector>

#include "control/data_files.h"
#include "control/settings.h"
#include "outputs/area_output.h"
#include "platform/platform.h"

namespace echoforge {

// What the outputs are built from: the settings, the files opened for them
// (each output takes its own), where Dutpath is on this host and whether
// DOS programs look it up (a Drive: line places it).
struct OutputSetup {
  Platform& platform;
  const Settings& settings;
  DataFiles& files;
  OpenMode mode;
  const std::string& dut_path;
  bool dut_path_on_dos_drive;
  // --check and --repair: what a run refuses in a file they report and
  // mend (a Tosscan index that is not whole) is taken as it is.
  bool checking = false;
};

// One output of a run. The outputs and the source close in ascending
// close_rank, the source at kSourceCloseRank; `role` is the output's first
// file, by which the check finds it.
struct RunOutput {
  std::unique_ptr<AreaOutput> output;
  int close_rank;
  FileRole role;
};

inline constexpr int kSourceCloseRank = 3;

// The outputs the settings configure, in the order their changes are
// planned. A new output is its files in outputs/, its key in the control
// file and one line in the list behind this.
std::vector<RunOutput> MakeOutputs(const OutputSetup& setup);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_OUTPUTS_H_
