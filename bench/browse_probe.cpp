// Runs one full-screen program in a pseudo-terminal read back by libvterm (the end-to-end
// tests' harness) and measures it step by step, on what the screen shows rather than on
// the bytes written: a program that redraws only the cells that changed never writes a
// changed text whole.
//
// Usage: browse_probe [--cols N] [--rows N] [--home DIR] [--env NAME=VALUE]... STEP... -- PROGRAM ARGS...
// Steps, in order; each timed one prints "name=value" lines:
//   wait:TEXT    ms from spawn until TEXT is on the screen           (wait_ms)
//   sync:TEXT    the same, printing nothing
//   type:BYTES   write BYTES (C escapes \e \r \n \t \xHH); starts the clock of since
//   since:TEXT   ms from the last type until TEXT is on the screen   (since_ms)
//   gone:TEXT    ms from the last type until TEXT is off the screen  (gone_ms)
//   row:N        PgDn until the footer's "row R of" reaches N; a key that finds the
//                cursor on the last row loaded waits for the next page
//   settle:MS    read until MS ms pass without output
//   pause:MS     read for MS ms (a spinner never lets the output settle)
//   hwm          VmHWM, VmRSS (kB) and the anonymous memory (smaps_rollup)
//   idle:S       over S seconds, reading nothing: voluntary context switches and CPU
//                time over all threads (/proc/PID/task/*), and the bytes written after
//   quit:BYTES   write BYTES and wait for the exit
// Each wait gives up after 30 s with status 2.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& why, const e2e::Terminal* t = nullptr) {
  std::fprintf(stderr, "browse_probe: %s\n", why.c_str());
  if (t) std::fputs(t->dump().c_str(), stderr);
  std::exit(2);
}

std::string unescape(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    switch (in[++i]) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x':
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += in[i];
    }
  }
  return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

long anonKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Anonymous:", 0) == 0) return std::stol(line.substr(10));
  return -1;
}

// Voluntary context switches and CPU nanoseconds over every thread.
std::pair<long long, long long> taskTotals(pid_t pid) {
  long long switches = 0, ns = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {-1, -1};
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream st(dir + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(st, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches += std::stoll(line.substr(24));
    std::ifstream sched(dir + "/" + e->d_name + "/schedstat");
    long long v = 0;
    if (sched >> v) ns += v;
  }
  ::closedir(d);
  return {switches, ns};
}

struct Position { long row = -1, known = -1; };
Position position(const e2e::Terminal& t) {
  static const std::regex pattern(R"(row (\d+) of (\d+))");
  for (const auto& line : t.lines()) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) return {std::stol(m[1]), std::stol(m[2])};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  e2e::Options o;
  o.cols = 140;
  o.rows = 40;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cols") o.cols = std::atoi(argv[i + 1]);
    else if (a == "--rows") o.rows = std::atoi(argv[i + 1]);
    else if (a == "--home") o.home = argv[i + 1];
    else if (a == "--env") {
      const std::string kv = argv[i + 1];
      o.env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    } else break;
  }
  std::vector<std::string> steps;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) steps.push_back(argv[i]);
  if (i + 1 >= argc) die("usage: browse_probe [--cols N] [--rows N] [--home DIR] [--env K=V] STEP... -- PROGRAM ARGS...");
  o.binary = argv[i + 1];
  for (int k = i + 2; k < argc; ++k) o.args.push_back(argv[k]);

  e2e::Terminal t(o);
  if (!t.started()) die(t.startError());
  auto typed = Clock::now();
  const auto limit = 30000ms;
  for (const std::string& step : steps) {
    const auto colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : unescape(step.substr(colon + 1));
    if (name == "wait" || name == "sync") {
      if (!t.waitFor(arg, limit)) die("not seen: " + arg, &t);
      if (name == "wait") std::printf("wait_ms=%.3f\n", ms(Clock::now() - t.startTime()));
    } else if (name == "type") {
      typed = Clock::now();
      t.type(arg);
    } else if (name == "since") {
      if (!t.waitFor(arg, limit)) die("not seen: " + arg, &t);
      std::printf("since_ms=%.3f\n", ms(Clock::now() - typed));
    } else if (name == "gone") {
      if (!t.waitUntil([&] { return !t.contains(arg); }, limit)) die("still shown: " + arg, &t);
      std::printf("gone_ms=%.3f\n", ms(Clock::now() - typed));
    } else if (name == "row") {
      const long target = std::stol(arg);
      Position at = position(t);
      while (at.row < target) {
        const Position before = at;
        t.press(e2e::Special::PageDown);
        if (!t.waitUntil([&] {
              at = position(t);
              return at.row > before.row || (at.row == before.known && at.known > before.known);
            }, limit))
          die("the cursor stopped at row " + std::to_string(at.row), &t);
      }
    } else if (name == "settle") {
      t.settle(std::chrono::milliseconds(std::stoi(arg)), limit);
    } else if (name == "pause") {
      const auto d = std::chrono::milliseconds(std::stoi(arg));
      t.settle(d, d);
    } else if (name == "hwm") {
      std::printf("hwm_kb=%ld\nrss_kb=%ld\nanon_kb=%ld\n", statusKb(t.pid(), "VmHWM"), statusKb(t.pid(), "VmRSS"),
                  anonKb(t.pid()));
    } else if (name == "idle") {
      const auto before = taskTotals(t.pid());
      const std::size_t bytes = t.bytesRead();
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(arg)));
      const auto after = taskTotals(t.pid());
      t.settle(50ms, 500ms);
      std::printf("idle_switches=%lld\nidle_cpu_us=%.1f\nidle_bytes=%zu\n", after.first - before.first,
                  static_cast<double>(after.second - before.second) / 1000, t.bytesRead() - bytes);
    } else if (name == "quit") {
      t.type(arg);
      if (!t.waitExit(limit)) die("the program did not end", &t);
    } else {
      die("unknown step " + step);
    }
    std::fflush(stdout);
  }
  return 0;
}
