// The pause after a message: it waits for one key on a terminal and restores
// the terminal's settings afterwards.

#include "platform/pause.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Returns the child's exit status once it ends, or -1 after `limit` (the child is then killed).
int wait_for(pid_t child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &wstatus, WNOHANG) == child) {
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Pause, WaitsForOneKeyOnATerminalAndRestoresIt) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);

  pid_t child = fork();
  if (child == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(terminal, 0);
    dup2(quiet, 1);
    execl(NATJOIN_BINARY, NATJOIN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without a key press natjoin keeps waiting after its message.
  EXPECT_EQ(wait_for(child, std::chrono::milliseconds(300)), -1);
  termios waiting{};
  ASSERT_EQ(tcgetattr(terminal, &waiting), 0);
  EXPECT_EQ(waiting.c_lflag & ICANON, 0u) << "one key is enough, no Enter needed";

  ASSERT_EQ(write(master, "x", 1), 1);
  int status = wait_for(child, std::chrono::seconds(10));
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(status, 1);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(terminal);
  close(master);
}

TEST(Pause, ReturnsAtOnceWhenInputIsNoTerminal) {
  pid_t child = fork();
  if (child == 0) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
      _exit(2);
    }
    dup2(pipe_ends[0], 0);  // a pipe nobody writes to: reading it would block
    pause_for_key();
    _exit(0);
  }
  int status = wait_for(child, std::chrono::seconds(10));
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
