/*
 * Starts a program on Windows and waits for its exit code, and tells a test how many handles it
 * holds and where its own program lies. RunProgram turns program and arguments into one quoted
 * command line, opens the three standard streams as inheritable handles, and tries the start at
 * most twice before it gives up with -1. The other two functions have a Windows form built on
 * Win32 calls and a second form that reads /proc.
 */
#include "support/launch.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>

namespace echoforge::testing {

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& text) {
  // The length is given, so no terminator is counted in n. Empty text makes the call return 0, and
  // the result is then an empty string.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

// One argument as the C runtime's command-line parser splits it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote. For a\"b one backslash is pending at
    // the quote, so 1 * 2 + 1 = 3 are written before it; in front of another character they stay
    // as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so backslashes at the end are doubled: "my dir\" would otherwise
  // escape it and swallow the next argument.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

HANDLE Inherited(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, const std::string& out_file,
               const std::string& err_file) {
  std::wstring command = Quoted(Wide(program));
  for (const std::string& arg : args) command += L" " + Quoted(Wide(arg));
  // CreateProcessW returns only once the new process is set up, so a failure
  // means that nothing of the program ran (under wine: a start lost to the
  // address-space layout): it is started once more, and the reason told.
  PROCESS_INFORMATION process = {};
  for (int attempt = 1;; ++attempt) {
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = Inherited(L"NUL", GENERIC_READ, OPEN_EXISTING);
    start.hStdOutput = Inherited(Wide(out_file), GENERIC_WRITE, CREATE_ALWAYS);
    start.hStdError = Inherited(Wide(err_file), GENERIC_WRITE, CREATE_ALWAYS);
    // The command line must be a writable buffer, since CreateProcessW may change it in place.
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, Wide(directory).c_str(), &start, &process);
    const DWORD error = started ? 0 : ::GetLastError();
    // The child has its own inherited copies, so these are closed after either outcome, before a
    // second attempt opens new ones.
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) ::CloseHandle(h);
    if (started) break;
    std::fprintf(stderr, "RunProgram: %s did not start (CreateProcessW error %lu)%s\n",
                 program.c_str(), static_cast<unsigned long>(error),
                 attempt == 1 ? "; starting it once more" : "");
    if (attempt == 2) return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = DWORD(-1);
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return int(code);
}

int OpenHandles() {
  DWORD n = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &n);
  return int(n);
}

std::string ProgramDirectory() {
  wchar_t path[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
  return std::filesystem::path(std::wstring(path, n)).parent_path().generic_string() + "/";
}

#else

int OpenHandles() {
  int n = 0;
  // The iterator's own descriptor is counted too; it adds the same one to each call, so two counts
  // can still be compared.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string ProgramDirectory() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

#endif

}  // namespace echoforge::testing
