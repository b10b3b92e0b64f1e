// The one list of the outputs. A new output is its files in outputs/ (its
// kind: keys, files, roles; its output; its reading back) and one line
// here.
#include "outputs/registry.h"

#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/frontdoor.h"
#include "outputs/tosscan.h"

namespace echoforge {
namespace {

const RegisteredOutput kOutputs[] = {
    {FrontDoorKind(), 1},
    {TosscanKind(), 0},
    {AreasListKind(), 2},
    {DutchieKind(), 4},
};

}  // namespace

std::span<const RegisteredOutput> Outputs() { return kOutputs; }

}  // namespace echoforge
