#include "support/process.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "io/utf8_path.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Returns `arg` quoted for the command line as CommandLineToArgvW and the C
// runtime read it back: in double quotes, with the backslashes before a
// quote (and at the end) doubled and each quote escaped.
std::wstring quoted(const std::wstring& arg) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

// Opens `path` as a handle that a child process inherits.
HANDLE inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

run_result run_program(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const run_options& options) {
  temp_dir capture;
  fs::path out_path = capture.path / "stdout";
  fs::path err_path = capture.path / "stderr";
  std::wstring command = quoted(program.native());
  for (const std::string& arg : args) {
    command += L" " + quoted(utf8_path(arg).native());
  }
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  start.hStdOutput = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  start.hStdError = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  // The child inherits this process's environment, set for the time it starts.
  for (const auto& [name, value] : options.environment) {
    SetEnvironmentVariableW(utf8_path(name).c_str(), utf8_path(value).c_str());
  }
  PROCESS_INFORMATION child{};
  run_result result;
  BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &start, &child);
  DWORD start_error = started != 0 ? 0 : GetLastError();
  for (const auto& [name, value] : options.environment) {
    SetEnvironmentVariableW(utf8_path(name).c_str(), nullptr);
  }
  if (started != 0) {
    if (options.while_running) {
      options.while_running(static_cast<int>(child.dwProcessId));
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  for (HANDLE handle : {start.hStdInput, start.hStdOutput, start.hStdError}) {
    CloseHandle(handle);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  if (started == 0) {
    throw std::runtime_error("cannot start " + program.string() + ": Windows error " +
                             std::to_string(start_error));
  }
  return result;
}
