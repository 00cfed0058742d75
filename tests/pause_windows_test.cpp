// The pause after a message returns at once when standard input is no
// console: natjoin started with input from NUL, a file or a pipe never waits.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "test_util.h"

namespace {

TEST(Pause, NatjoinWithoutAConsoleReturnsAtOnceAfterItsMessage) {
  temp_dir dir;
  run_result r = run_binary(dir.path, {});  // standard input is NUL
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, native_lines("Hianyzo parameter(ek)!\n"));
}

// Opens the console's input or screen buffer (CONIN$, CONOUT$) as a handle
// that a child process inherits.
HANDLE console_handle(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
}

// Puts one press of the key "x" into the console's input.
void press_key(HANDLE input) {
  INPUT_RECORD key[2]{};
  for (int i = 0; i < 2; ++i) {
    key[i].EventType = KEY_EVENT;
    key[i].Event.KeyEvent.bKeyDown = i == 0;
    key[i].Event.KeyEvent.wRepeatCount = 1;
    key[i].Event.KeyEvent.wVirtualKeyCode = 'X';
    key[i].Event.KeyEvent.uChar.UnicodeChar = L'x';
  }
  DWORD written = 0;
  WriteConsoleInputW(input, key, 2, &written);
}

// Runs natjoin without arguments on this process's console, standard input
// from the console, standard output to `out` and standard error to `err`;
// returns its exit status.
int run_on_console(HANDLE input, HANDLE out, HANDLE err) {
  std::wstring program = fs::path(NATJOIN_BINARY).native();
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION child{};
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &start, &child) == 0) {
    return -1;
  }
  // A key waits in the input, so even a pause ends at once; the bound only
  // keeps a fault from hanging the tests.
  if (WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 99);
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

// Returns how many presses of the key "x" wait in the console's input.
int waiting_keys(HANDLE input) {
  INPUT_RECORD events[256];
  DWORD count = 0;
  PeekConsoleInputW(input, events, 256, &count);
  return static_cast<int>(std::count_if(events, events + count, [](const INPUT_RECORD& event) {
    return event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
           event.Event.KeyEvent.uChar.UnicodeChar == L'x';
  }));
}

TEST(Pause, OnAConsoleOnlyWhereThePromptCanBeSeen) {
  HANDLE input = console_handle(L"CONIN$");
  HANDLE screen = console_handle(L"CONOUT$");
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0 || GetConsoleMode(screen, &mode) == 0) {
    // Wine makes a console only of a terminal: the run that gives it one
    // sets NATJOIN_CONSOLE_TESTS, so that the test cannot pass unseen there.
    CloseHandle(input);
    CloseHandle(screen);
    ASSERT_EQ(std::getenv("NATJOIN_CONSOLE_TESTS"), nullptr) << "no console to type into";
    GTEST_SKIP() << "no console to type into";
  }

  // Output on the console: the prompt is seen, and the pause takes the key.
  FlushConsoleInputBuffer(input);
  press_key(input);
  EXPECT_EQ(run_on_console(input, screen, screen), 1);
  EXPECT_EQ(waiting_keys(input), 0);

  // Output into a file (natjoin.exe > log.txt): no prompt in it, and no wait for a key.
  temp_dir dir;
  fs::path log = dir.path / "log.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FlushConsoleInputBuffer(input);
  press_key(input);
  EXPECT_EQ(run_on_console(input, file, screen), 1);
  CloseHandle(file);
  EXPECT_EQ(read_file(log), native_lines("Hianyzo parameter(ek)!\n"));
  EXPECT_EQ(waiting_keys(input), 1) << "the key is left for the console";
  FlushConsoleInputBuffer(input);
  CloseHandle(input);
  CloseHandle(screen);
}

}  // namespace
