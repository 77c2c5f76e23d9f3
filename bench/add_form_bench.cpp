// Time from starting `quillon add` in a pseudo-terminal until its first frame is
// complete (the form's bottom-right corner has been written), then Ctrl+C.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/quillon.h"

namespace {

void BM_AddFirstFrame(benchmark::State& state) {
  std::string bin = testsupport::quillonBinary();
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string home = "HOME=" + tmpl;
  std::vector<std::string> envStrings = {home, "TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string add = "add";
  std::vector<char*> argv = {bin.data(), add.data(), nullptr};
  const std::string corner = "\u2518";

  for (auto _ : state) {
    ::winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid < 0) {
      state.SkipWithError("forkpty failed");
      break;
    }
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[65536];
    while (out.find(corner) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      ::pollfd pfd{master, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    state.PauseTiming();
    if (out.find(corner) == std::string::npos) state.SkipWithError("no first frame");
    ssize_t ignored = ::write(master, "\x03", 1);  // Ctrl+C: the blank form is refused
    (void)ignored;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    state.counters["frame_bytes"] = static_cast<double>(out.size());
    state.ResumeTiming();
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_AddFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
