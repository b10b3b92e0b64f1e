#ifndef ECHOFORGE_PLATFORM_PLATFORM_URING_H_
#define ECHOFORGE_PLATFORM_PLATFORM_URING_H_

#include <cstddef>
#include <memory>

#include "platform/platform.h"

namespace echoforge {

// The io_uring head reader of the directory open as `dir_fd` (Linux, built
// where liburing is). A file whose read would have to wait for more than
// the disk is read again through `directory`'s own calls, which outlive the
// reader. Fails with the kernel's error where io_uring is missing, switched
// off or filtered, and with EOPNOTSUPP on a kernel older than 5.17, which
// cannot link a read to the open of its file.
IoResult OpenUringHeadReader(int dir_fd, Directory& directory, std::size_t batch, std::size_t size,
                             std::unique_ptr<HeadReader>* reader);

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_URING_H_
