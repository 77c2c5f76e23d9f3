#pragma once
// What the reliability tests share: a home quillon has run in once, private mounts for
// faults that need a file system of their own, and checks of the exact shapes of log
// lines and fatal reports.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"

namespace rel {

using namespace std::chrono_literals;

// A first run, so that later runs find the working directories and config.toml in place.
inline void prepareHome(const std::string& home) {
  auto r = testsupport::runQuillon(home, {"help"});
  ASSERT_TRUE(r.exited() && r.status == 0) << r;
}

inline std::vector<std::string> splitLines(std::string_view text) { return testsupport::split(text, '\n'); }

inline bool digitsAt(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A whole plain-form log line: time="YYYY-MM-DDTHH:MM:SS" with Z or +hh:mm, one space,
// then exactly rest (the level, the message and the field).
inline bool isPlainLine(std::string_view line, std::string_view rest) {
  if (line.substr(0, 6) != "time=\"") return false;
  std::string_view t = line.substr(6);
  if (!(digitsAt(t, 0, 4) && t.substr(4, 1) == "-" && digitsAt(t, 5, 2) && t.substr(7, 1) == "-" &&
        digitsAt(t, 8, 2) && t.substr(10, 1) == "T" && digitsAt(t, 11, 2) && t.substr(13, 1) == ":" &&
        digitsAt(t, 14, 2) && t.substr(16, 1) == ":" && digitsAt(t, 17, 2)))
    return false;
  size_t after = 19;
  if (t.substr(after, 1) == "Z") {
    after += 1;
  } else if ((t.substr(after, 1) == "+" || t.substr(after, 1) == "-") && digitsAt(t, after + 1, 2) &&
             t.substr(after + 3, 1) == ":" && digitsAt(t, after + 4, 2)) {
    after += 6;
  } else {
    return false;
  }
  return t.substr(after, 2) == "\" " && t.substr(after + 2) == rest;
}

// "YYYY/MM/DD HH:MM:SS message" (without the line feed).
inline bool isFatalLine(std::string_view line, std::string_view message) {
  return digitsAt(line, 0, 4) && line.substr(4, 1) == "/" && digitsAt(line, 5, 2) && line.substr(7, 1) == "/" &&
         digitsAt(line, 8, 2) && line.substr(10, 1) == " " && digitsAt(line, 11, 2) && line.substr(13, 1) == ":" &&
         digitsAt(line, 14, 2) && line.substr(16, 1) == ":" && digitsAt(line, 17, 2) &&
         line.substr(19, 1) == " " && line.substr(20) == message;
}

// Whether output holds a fatal report with message as a whole line ("\n" or "\r\n").
inline bool hasFatal(std::string_view output, std::string_view message) {
  for (size_t at = output.find(message); at != std::string_view::npos; at = output.find(message, at + 1)) {
    std::string_view after = output.substr(at + message.size());
    if (after.substr(0, 1) != "\n" && after.substr(0, 2) != "\r\n") continue;
    if (at >= 20 && isFatalLine(output.substr(at - 20, 20 + message.size()), message)) return true;
  }
  return false;
}

// quillon add in a pseudo-terminal, its form filled with db1's values and saved.
// binary and args replace quillon add (a wrapper in front of it, say).
struct AddOptions {
  std::string home;
  std::map<std::string, std::string> env;
  std::string binary;
  std::vector<std::string> args = {"add"};
  std::string hostname = "db1";
};

inline std::unique_ptr<e2e::Terminal> saveForm(const AddOptions& a) {
  e2e::Options o;
  o.home = a.home;
  o.env = a.env;
  o.binary = a.binary;
  o.args = a.args;
  auto t = std::make_unique<e2e::Terminal>(o);
  if (!t->started()) {
    ADD_FAILURE() << t->startError();
    return t;
  }
  if (!t->waitUntil([&] { return t->contains("define database") && t->contains("Quit") && t->cursorVisible(); })) {
    ADD_FAILURE() << "no form\n" << t->dump();
    return t;
  }
  t->type(a.hostname + "\tinventory\treporter\tpw");
  if (!t->waitFor("**")) ADD_FAILURE() << "the values did not arrive\n" << t->dump();
  // Enter in the password field moves to Save; Enter on Save ends the form.
  t->type("\r");
  t->settle(50ms);
  t->type("\r");
  return t;
}

using e2e::expectSameTermios;
using e2e::pristineTermios;

// Mounts seen only by this test process and the programs it starts: the process moves
// into a mount namespace of its own on first use (root only; elsewhere available() is
// false and the test skips). What a guard mounted is unmounted when it goes.
class PrivateMounts {
 public:
  PrivateMounts() = default;
  ~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  static bool available() {
    static const bool entered = [] {
      if (::geteuid() != 0) return false;
      if (::unshare(CLONE_NEWNS) != 0) return false;
      // Nothing mounted here may reach the machine's own namespace.
      return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
  }

  // A tmpfs of `bytes` on dir.
  bool tmpfs(const std::string& dir, size_t bytes) {
    if (!available()) return false;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("quillon-test", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
    mounted_.push_back(dir);
    return true;
  }

  // dir bound onto itself, read-only.
  bool readOnly(const std::string& dir) {
    if (!available()) return false;
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_.push_back(dir);
    return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::vector<std::string> mounted_;
};

// A directory quillon cannot write to: a read-only bind for root (whom permissions do not
// stop), mode 0555 for everyone else. ok() is false where neither can be had.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::string& dir) : dir_(dir) {
    if (::geteuid() == 0) {
      ok_ = mounts_.readOnly(dir);
    } else {
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      chmodded_ = ok_;
    }
  }
  ~ReadOnlyDir() {
    if (chmodded_) ::chmod(dir_.c_str(), 0755);
  }
  bool ok() const { return ok_; }
  // What the system says when quillon tries to write there.
  static std::string reason() { return ::geteuid() == 0 ? "read-only file system" : "permission denied"; }

 private:
  std::string dir_;
  PrivateMounts mounts_;
  bool ok_ = false;
  bool chmodded_ = false;
};

}  // namespace rel
