// natjoin.exe run as a Windows user runs it: names saved in the ANSI code
// page, Windows' own wildcards, names that Windows normalises and "/?".
// Each row runs the built binary in a fresh directory.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "io/utf8_path.h"
#include "run/usage.h"
#include "test_util.h"

namespace {

const std::string kTwo = "rels(A,B)\n\nA(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kTwoJoined = kTwo + "\n\nresult(a, b, c)\n1,2,3\n\n\n";
const std::string kOther = "rels(C)\n\nC(c)\n9\n";

struct Case {
  const char* name;
  file_tree before;  // names in UTF-8
  std::vector<std::string> args;
  file_tree after;  // every entry of the directory after the run; new files in native lines
  int status;
  std::string out;
  std::string err;  // the start of what natjoin writes to standard error
};

// "Vásárló" as Notepad saves it in an ANSI code page (cp1250 and cp1252 agree here).
const std::string kAnsiName = "V\xE1s\xE1rl\xF3";
const std::string kAnsiInput =
    "rels(" + kAnsiName + ",B)\n\n" + kAnsiName + "(a, b)\n1,2\n\nB(b, c)\n2,3\n";
const std::string kUtf8File = "V\xC3\xA1s\xC3\xA1rl\xC3\xB3.txt";  // Vásárló.txt

const Case kCases[] = {
    {"a relation name in the ANSI code page joins",
     {{"in.txt", kAnsiInput}},
     {"in.txt", "out.txt"},
     {{"in.txt", kAnsiInput},
      {"out.txt", native_lines(kAnsiInput + "\n\nresult(a, b, c)\n1,2,3\n\n\n")}},
     0,
     "",
     ""},
    // The scratch file bears the name read in the code page: a file of that
    // name, which the run did not make, stops it.
    {"the ANSI name's scratch file is its UTF-16 reading",
     {{"in.txt", kAnsiInput}, {kUtf8File, "mine"}},
     {"in.txt", "out.txt"},
     {{"in.txt", kAnsiInput}, {kUtf8File, "mine"}},
     1,
     "",
     "natjoin: '" + kUtf8File + "': already exists"},

    {"brackets are ordinary characters",
     {{"data[1].txt", kTwo}, {"data1.txt", kOther}},
     {"data[1].txt", "out.txt"},
     {{"data[1].txt", kTwo}, {"data1.txt", kOther}, {"out.txt", native_lines(kTwoJoined)}},
     0,
     "",
     ""},
    {"*.* matches a name without a dot",
     {{"input", kTwo}},
     {"*.*", "out.txt"},
     {{"input", kTwo}, {"out.txt", native_lines(kTwoJoined)}},
     0,
     "",
     ""},

    {"an output name with a trailing dot is written without it",
     {{"in.txt", kTwo}},
     {"in.txt", "out.txt."},
     {{"in.txt", kTwo}, {"out.txt", native_lines(kTwoJoined)}},
     0,
     "",
     ""},

    // The common failures in the POSIX build's English words.
    {"a missing input",
     {},
     {"none.txt", "out.txt"},
     {},
     2,
     native_lines("A megadott fajlt nem talalom!\n"),
     native_lines("natjoin: 'none.txt': No such file or directory\n")},
    {"an output in a missing folder",
     {{"in.txt", kTwo}},
     {"in.txt", "no\\such\\out.txt"},
     {{"in.txt", kTwo}},
     4,
     "",
     native_lines("natjoin: 'no\\such\\out.txt': No such file or directory\n")},

    {"/? alone is the usage text", {}, {"/?"}, {}, 0, native_lines(usage_text()), ""},
    {"the usage text points at the manual in the zip",
     {},
     {"--help"},
     {},
     0,
     native_lines(usage_text().substr(0, usage_text().rfind("Full manual: ")) +
                  "Full manual: natjoin-manual.txt, which comes with natjoin.exe in its zip.\n"),
     ""},
};

TEST(EndToEndWindows, WindowsNamesWildcardsAndHelp) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    for (const auto& [name, bytes] : c.before) {
      write_file(dir.path / utf8_path(name), bytes);
    }
    run_result r = run_binary(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    }
    EXPECT_EQ(read_tree(dir.path), c.after);
  }
}

// Another program that holds the output open without sharing it (an editor,
// a spreadsheet) is named as the reason, and its file is left as it was.
TEST(EndToEndWindows, AnOutputAnotherProgramHoldsOpenIsSaidSo) {
  for (DWORD share :
       {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    temp_dir dir;
    write_file(dir.path / "in.txt", kTwo);
    write_file(dir.path / "out.txt", "kept");
    HANDLE held = CreateFileW((dir.path / "out.txt").c_str(), GENERIC_READ, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    run_result r = run_binary(dir.path, {"in.txt", "out.txt"});
    CloseHandle(held);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, native_lines("natjoin: 'out.txt': another program is using the file\n"));
    EXPECT_EQ(read_tree(dir.path), (file_tree{{"in.txt", kTwo}, {"out.txt", "kept"}}));
  }
}

// Whether this process has a console that Ctrl+C can be sent on: Wine
// makes one only of a terminal. The run that gives it one sets
// NATJOIN_CONSOLE_TESTS, so that a test cannot pass unseen there.
bool has_console() {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  bool usable = GetConsoleMode(screen, &mode) != 0;
  CloseHandle(screen);
  return usable;
}

// Ctrl+C reaches every process of the console: this one lets it pass.
BOOL WINAPI let_pass(DWORD event) {
  return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// Ctrl+C while a relation is split into spill files: every file in the
// spill folder is still open, and the folder goes all the same.
TEST(OnConsole, CtrlCWhileSpillingLeavesNothingBehind) {
  if (!has_console()) {
    ASSERT_EQ(std::getenv("NATJOIN_CONSOLE_TESTS"), nullptr) << "no console for Ctrl+C";
    GTEST_SKIP() << "no console for Ctrl+C";
  }
  // 1 MiB cannot hold B's index: B is joined through spill files.
  std::string input = "rels(A,B)\n\nA(k, a)\n";
  for (int i = 0; i < 100000; ++i) {
    input += std::to_string(i) + ",aaaaaaaaaa\n";
  }
  input += "\nB(k, b)\n";
  for (int i = 0; i < 100000; ++i) {
    input += std::to_string(i * 7 % 100000) + ",bbbbbbbbbb\n";
  }
  temp_dir dir;
  write_file(dir.path / "in.txt", input);
  bool seen = false;
  run_options options;
  options.environment = {{"NATJOIN_MEMORY", "1M"}};
  options.while_running = [&](int pid) {
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    while (!seen && WaitForSingleObject(child, 1) == WAIT_TIMEOUT) {
      for (const std::string& name : list_dir(dir.path)) {
        std::error_code error;
        seen = seen || (name.starts_with(".natjoin-") && fs::is_directory(dir.path / name, error) &&
                        !fs::is_empty(dir.path / name, error));
      }
    }
    if (seen) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    CloseHandle(child);
  };
  SetConsoleCtrlHandler(let_pass, TRUE);
  run_result r = run_binary(dir.path, {"in.txt", "out.txt"}, options);
  SetConsoleCtrlHandler(let_pass, FALSE);
  ASSERT_TRUE(seen) << "the run ended before its spill folder held a file";
  EXPECT_EQ(static_cast<DWORD>(r.status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.txt"});
}

}  // namespace
