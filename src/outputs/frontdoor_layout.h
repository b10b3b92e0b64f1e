#ifndef ECHOFORGE_OUTPUTS_FRONTDOOR_LAYOUT_H_
#define ECHOFORGE_OUTPUTS_FRONTDOOR_LAYOUT_H_

namespace echoforge {

// Which FolderRecord layout the folder file holds: "1.99" or 1.99b to 2.x.
// Apart from the output, so that the settings can name it.
enum class FrontDoorLayout { kNone, k199, k199b };

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_FRONTDOOR_LAYOUT_H_
