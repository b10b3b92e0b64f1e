#include "platform/platform_common.h"

#include <thread>

#include "platform/platform.h"

namespace echoforge {

int ReadingThreadsFor(int processors) {
  int n = processors;
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return n <= 0 ? 1 : n > kMaxReadingThreads ? kMaxReadingThreads : n;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &now);
#else
  ::localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace echoforge
