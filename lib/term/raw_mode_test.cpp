// Real faults (a page that may not be touched, a file mapping cut short, a division by
// zero, an illegal instruction) in a forked child that holds a fresh pseudo-terminal in
// raw mode: the terminal's settings come back and the child still ends by the fault's
// signal, also while a frame's signal block is in place and in a thread started inside
// one (the menu's key reader).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "term/signals.h"
#include "term/term.h"

namespace {

// A write to a page that may not be touched (a pointer the sanitizers take as valid).
void badAddress() {
  auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (page != MAP_FAILED) page[0] = 1;
}

// A read of a mapped page past the end of its file.
void cutMapping() {
  int fd = ::memfd_create("cut", 0);
  auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page != MAP_FAILED) (void)page[0];
}

#if defined(__x86_64__) || defined(__i386__)
// In assembly, so that the undefined-behaviour sanitizer does not stop it first.
void divideByZero() {
  int zero = 0;
  asm volatile("cltd\n\tidivl %0" : : "r"(zero) : "eax", "edx", "cc");
}

void illegalInstruction() { __builtin_trap(); }
#endif

// The wait status of a child that entered raw mode on tty and ran body; 100 + n when it
// ended by itself (n = 1: raw mode failed, 2: body returned).
int runInRawMode(int tty, bool inBlock, bool inThread, void (*body)()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit noCore{};  // the faults are meant; no core file in the build tree
    ::setrlimit(RLIMIT_CORE, &noCore);
    auto raw = term::RawMode::Enter(tty, "\x1b[?25h");
    if (!raw) ::_exit(101);
    if (inThread) {
      std::thread worker;
      {
        term::SignalBlock inherited;
        worker = std::thread(body);
      }
      worker.join();
    } else if (inBlock) {
      term::SignalBlock frame;
      body();
    } else {
      body();
    }
    ::_exit(102);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

TEST(Emergency, FaultsRestoreTheTerminalWhereverTheyHappen) {
  struct Fault {
    const char* name;
    void (*body)();
    int sig;
  };
  const Fault faults[] = {
      {"bad address", badAddress, SIGSEGV},
      {"cut mapping", cutMapping, SIGBUS},
#if defined(__x86_64__) || defined(__i386__)
      {"division by zero", divideByZero, SIGFPE},
      {"illegal instruction", illegalInstruction, SIGILL},
#endif
  };
  struct Where {
    const char* name;
    bool inBlock, inThread;
  };
  const Where places[] = {{"plain", false, false}, {"in a frame's block", true, false}, {"in the reader thread", false, true}};
  for (const auto& fault : faults) {
    for (const auto& where : places) {
      SCOPED_TRACE(std::string(fault.name) + ", " + where.name);
      int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(::grantpt(master), 0);
      ASSERT_EQ(::unlockpt(master), 0);
      int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(tty, 0);
      ::termios before{};
      ASSERT_EQ(::tcgetattr(tty, &before), 0);
      const int status = runInRawMode(tty, where.inBlock, where.inThread, fault.body);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), fault.sig);
      ::termios after{};
      ASSERT_EQ(::tcgetattr(tty, &after), 0);
      EXPECT_EQ(after.c_iflag, before.c_iflag);
      EXPECT_EQ(after.c_oflag, before.c_oflag);
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      EXPECT_EQ(after.c_cflag, before.c_cflag);
      EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
      ::close(tty);
      ::close(master);
    }
  }
}

}  // namespace
