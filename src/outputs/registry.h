#ifndef ECHOFORGE_OUTPUTS_REGISTRY_H_
#define ECHOFORGE_OUTPUTS_REGISTRY_H_

// The outputs a run can have: the one list of them. The control file's
// keys, the files a run opens, the outputs it builds, plans, checks and
// repairs, and the journal's roles and version (control/journal_version.h)
// are all built from it.

#include <span>

#include "outputs/output_kind.h"

namespace echoforge {

struct RegisteredOutput {
  const OutputKind& kind;
  // The outputs and the source close in ascending rank, the source at
  // kSourceCloseRank, as the DOS program closed its files.
  int close_rank;
};

inline constexpr int kSourceCloseRank = 3;

// In the order a run plans them.
std::span<const RegisteredOutput> Outputs();

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_REGISTRY_H_
