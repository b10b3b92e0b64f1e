#ifndef ECHOFORGE_COMMON_END_MARK_H_
#define ECHOFORGE_COMMON_END_MARK_H_

#include "common/platform.h"

namespace echoforge {

// Cuts an open text file at the first end-of-file mark among its last 128
// bytes, so that text appended replaces the mark; for the platforms'
// OpenForAppend. The file position is left undefined.
IoResult CutAtEndMark(File& file);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_END_MARK_H_
