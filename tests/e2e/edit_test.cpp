// quillon edit NAME with small editor scripts: what lands, what is refused, and that the
// private copy is gone on every way out.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

const std::string original =
    "{\n \"secret\": \"pw\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n"
    " \"username\": \"me\"\n}";
const std::string changed =
    "{\n \"secret\": \"pw\",\n \"hostname\": \"db2.example\",\n \"databaseName\": \"inv\",\n"
    " \"username\": \"me\",\n \"port\": \"6432\"\n}\n";

// A home with the definition db1, a scratch folder for TMPDIR, and editor scripts.
struct EditHome {
  testsupport::TempHome home;
  std::string hosts = home.path() + "/.quillon/hosts";
  std::string file = hosts + "/db1";
  std::string tmp = home.path() + "/tmp";

  EditHome() {
    std::filesystem::create_directories(tmp);
    EXPECT_TRUE(e2e::writeFile(file, original));
    ::chmod(file.c_str(), 0600);
  }
  // An executable script at home/NAME holding body after "#!/bin/sh"; $1 is the file.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = home.path() + "/" + name;
    EXPECT_TRUE(e2e::writeFile(path, "#!/bin/sh\n" + body + "\n"));
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The editor writes text into the copy ($1), a swap file beside it as vi would, then
  // runs after (e.g. "exit 3").
  std::string writer(const std::string& name, const std::string& text, const std::string& after = "") {
    const std::string textPath = home.path() + "/" + name + ".text";
    EXPECT_TRUE(e2e::writeFile(textPath, text));
    return script(name, "cat '" + textPath + "' > \"$1\"; : > \"$(dirname \"$1\")/.swp\"\n" + after);
  }
  testsupport::ProcessResult run(std::map<std::string, std::string> env, std::vector<std::string> args = {"edit", "db1"}) {
    env["TMPDIR"] = tmp;
    return testsupport::runQuillon(home.path(), std::move(args), env);
  }
  std::string text() const { return e2e::readFile(file).value_or("<unreadable>"); }
  std::string log() const { return e2e::readFile(home.path() + "/.quillon/logs/log").value_or(""); }
  std::vector<std::string> leftInTmp() const { return e2e::sortedEntries(tmp); }
};

TEST(Edit, ValidChangeReplacesTheFileAndKeepsItPrivate) {
  EditHome h;
  struct stat before {};
  ASSERT_EQ(::stat(h.file.c_str(), &before), 0);
  // VISUAL comes before EDITOR.
  auto r = h.run({{"VISUAL", h.writer("visual", changed)}, {"EDITOR", h.script("editor", "exit 9")}});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.text(), changed);
  struct stat after {};
  ASSERT_EQ(::stat(h.file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_NE(h.log().find("edited=db1"), std::string::npos) << h.log();
  EXPECT_EQ(e2e::sortedEntries(h.hosts), std::vector<std::string>{"db1"});
  EXPECT_TRUE(h.leftInTmp().empty()) << testing::PrintToString(h.leftInTmp());

  // A setting with options runs through the shell, the file still one argument.
  auto viaShell = h.run({{"EDITOR", "sh -e '" + h.writer("with options", original) + "'"}});
  EXPECT_EQ(viaShell.status, 0) << viaShell;
  EXPECT_EQ(h.text(), original);
}

// Every way the edit does not land: the definition keeps its bytes and no copy is left.
TEST(Edit, RefusalsKeepTheOriginalAndLeaveNoCopy) {
  struct Case {
    const char* what;
    std::string text;   // what the editor writes
    std::string after;  // what the editor does then
    int status;
    std::string err;
  };
  const std::string bad = "{\n \"secret\": \"pw\",\n \"hostname\": \"db1\",\n \"port\": \"x\"\n}";
  auto withMember = [](const std::string& member) {
    return original.substr(0, original.size() - 2) + ",\n " + member + "\n}";
  };
  const std::vector<Case> cases = {
      {"invalid, no terminal", bad, "", 1,
       "edit db1: line 4: port must be a decimal number from 1 to 65535\nedit db1: definition unchanged\n"},
      {"not JSON", "{\n \"secret\": \"pw\",\n}", "", 1, "edit db1: line 3"},
      // A member the commands do not know: a connection setting at the top, a typo.
      {"unknown member", withMember("\"sslmode\": \"verify-full\""), "", 1,
       "edit db1: line 6: unknown member \"sslmode\"; connection settings go under \"options\"\n"
       "edit db1: definition unchanged\n"},
      {"misspelt member", withMember("\"prot\": \"6432\""), "", 1,
       "edit db1: line 6: unknown member \"prot\"; the members are secret, hostname, databaseName, username, "
       "port, engine, secretCommand, ssh, options\nedit db1: definition unchanged\n"},
      {"longer than 1 MiB", "{\"secret\": \"" + std::string(1024 * 1024, 'x') + "\"}", "", 1,
       "edit db1: longer than 1 MiB, more than a definition holds\nedit db1: definition unchanged\n"},
      {"editor fails", changed, "exit 3", 1, "edit db1: editor exited with status 3; definition unchanged\n"},
      {"editor killed", changed, "kill -9 $$", 1, "edit db1: editor ended by signal 9; definition unchanged\n"},
      {"a password the client would misread",
       "{\n \"secret\": \"" + std::string(4084, 'a') +
           "\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n \"username\": \"me\",\n"
           " \"engine\": \"mysql\"\n}",
       "", 1,
       "edit db1: password too long for the mysql client's option file (at most 4083 bytes, a \\, \", CR or "
       "LF counting twice)\nedit db1: definition unchanged\n"},
      {"text unchanged", original, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditHome h;
    struct stat before {};
    ASSERT_EQ(::stat(h.file.c_str(), &before), 0);
    auto r = h.run({{"EDITOR", h.writer("ed", c.text, c.after)}});
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(h.text(), original);
    struct stat after {};
    ASSERT_EQ(::stat(h.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(e2e::sortedEntries(h.hosts), std::vector<std::string>{"db1"});
    EXPECT_TRUE(h.leftInTmp().empty()) << testing::PrintToString(h.leftInTmp());
  }
}

TEST(Edit, WhatIsNotAnEditableDefinition) {
  EditHome h;
  std::filesystem::create_symlink(h.file, h.hosts + "/link");
  // A sparse terabyte: refused unread.
  std::ofstream(h.hosts + "/huge").close();
  ::chmod((h.hosts + "/huge").c_str(), 0600);
  std::filesystem::resize_file(h.hosts + "/huge", std::uintmax_t{1} << 40);
  const std::string editor = h.writer("ed", changed);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"edit", "absent"}, "no definition named absent\n"},
      {{"edit", "link"}, "edit link: not a regular file, left alone\n"},
      {{"edit", "huge"}, "edit huge: longer than 1 MiB, more than a definition holds\n"},
      {{"edit", ".."}, "invalid name \"..\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = h.run({{"EDITOR", editor}}, c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r;
  }
  EXPECT_EQ(h.text(), original);
  EXPECT_TRUE(h.leftInTmp().empty());
}

TEST(Edit, EndedBySignalWhileTheEditorRunsLeavesNoCopy) {
  EditHome h;
  const std::string started = h.home.path() + "/started";
  e2e::Options o;
  o.args = {"edit", "db1"};
  o.home = h.home.path();
  o.env = {{"TMPDIR", h.tmp},
           {"EDITOR", h.script("ed", "trap '' INT; cat /dev/null > \"$1\"; touch '" + started + "'; exec sleep 30")}};
  e2e::Terminal t(o);
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitUntil([&] { return std::filesystem::exists(started); })) << t.dump();
  EXPECT_EQ(h.leftInTmp().size(), 1u);
  // Ctrl+C belongs to the editor while it runs (vi ignores it); quillon waits on.
  t.type(e2e::keys::CtrlC);
  EXPECT_FALSE(t.waitExit(300ms)) << t.dump();
  t.sendSignal(SIGTERM);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGTERM);
  EXPECT_EQ(h.text(), original);
  EXPECT_TRUE(h.leftInTmp().empty()) << testing::PrintToString(h.leftInTmp());
}

// On a terminal an invalid text can be edited again; the copy keeps what was typed.
TEST(Edit, InvalidTextOnATerminalAsksToEditAgain) {
  struct Case {
    const char* answer;
    int status;
    bool landed;
  };
  for (const Case& c : {Case{"\r", 0, true}, Case{"y\r", 0, true}, Case{"n\r", 1, false}}) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.answer)));
    EditHome h;
    // First run: an engine no client knows. Second run: the copy still holds that text;
    // the editor mends it.
    const std::string editor = h.script(
        "ed",
        "if grep -q sqlite \"$1\"; then sed -i 's/sqlite/mysql/' \"$1\"; "
        "else printf '%s' '{\"hostname\": \"db1\", \"engine\": \"sqlite\"}' > \"$1\"; fi");
    e2e::Options o;
    o.args = {"edit", "db1"};
    o.home = h.home.path();
    o.env = {{"TMPDIR", h.tmp}, {"EDITOR", editor}};
    e2e::Terminal t(o);
    ASSERT_TRUE(t.started()) << t.startError();
    ASSERT_TRUE(t.waitFor("edit again? [Y/n]")) << t.dump();
    EXPECT_TRUE(t.contains("edit db1: line 1: engine")) << t.dump();
    t.type(c.answer);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit) << t.dump();
    EXPECT_EQ(exit->code, c.status) << t.dump();
    EXPECT_EQ(h.text(), c.landed ? "{\"hostname\": \"db1\", \"engine\": \"mysql\"}" : original);
    EXPECT_TRUE(h.leftInTmp().empty()) << testing::PrintToString(h.leftInTmp());
  }
}

// While one edit runs, its definition is locked: a second edit or a remove is refused and
// changes nothing, so neither is lost nor undone by the first one's save. Other
// definitions, and the live edit's copy, are left alone.
TEST(Edit, ADefinitionBeingEditedIsLocked) {
  EditHome h;
  ASSERT_TRUE(e2e::writeFile(h.hosts + "/db2", original));
  const std::string started = h.home.path() + "/started", go = h.home.path() + "/go";
  const std::string slow = h.writer("slow", changed);
  const std::string waiting =
      h.script("waiting", "touch '" + started + "'; while [ ! -e '" + go + "' ]; do sleep 0.02; done; exec '" + slow + "' \"$1\"");
  testsupport::ProcessResult first;
  std::thread editing([&] { first = h.run({{"EDITOR", waiting}}); });
  const bool running = testsupport::waitUntil([&] { return std::filesystem::exists(started); });
  if (running) {
    const std::string quick = h.writer("quick", original + " ");
    for (const auto& args : {std::vector<std::string>{"edit", "db1"}, {"remove", "db1"}}) {
      SCOPED_TRACE(args.front());
      auto r = h.run({{"EDITOR", quick}}, args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, "db1 is being edited\n");
      EXPECT_EQ(h.text(), original);
    }
    auto other = h.run({{"EDITOR", quick}}, {"edit", "db2"});
    EXPECT_EQ(other.status, 0) << other;
    EXPECT_EQ(h.leftInTmp().size(), 1u) << testing::PrintToString(h.leftInTmp());
  }
  e2e::writeFile(go, "");
  editing.join();
  ASSERT_TRUE(running);
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_EQ(h.text(), changed);
  EXPECT_TRUE(h.leftInTmp().empty()) << testing::PrintToString(h.leftInTmp());
  // The lock went with the edit.
  auto removed = h.run({}, {"remove", "db1"});
  EXPECT_EQ(removed.status, 0) << removed;
  EXPECT_FALSE(std::filesystem::exists(h.file));
}

// A definition changed or removed behind the lock's back while it was edited is left as
// it is; the user's text is kept in a private file the message names.
TEST(Edit, ADefinitionChangedMeanwhileIsLeftAndTheTextKept) {
  struct Case {
    const char* what;
    std::string meanwhile;  // shell commands on $H, the definition
    std::optional<std::string> left;
    std::string why;
  };
  const std::string theirs = "{\"hostname\": \"theirs\"}";
  const std::vector<Case> cases = {
      {"written in place", "printf '%s' '" + theirs + "' > \"$H\"", theirs, "was changed meanwhile"},
      {"renamed over", "printf '%s' '" + theirs + "' > \"$H.new\"; mv \"$H.new\" \"$H\"", theirs, "was changed meanwhile"},
      {"renamed over, same bytes", "cp -p \"$H\" \"$H.new\"; mv \"$H.new\" \"$H\"", original, "was changed meanwhile"},
      {"removed", "rm \"$H\"", std::nullopt, "was removed meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditHome h;
    auto r = h.run({{"EDITOR", h.writer("ed", changed, "H='" + h.file + "'; " + c.meanwhile)}});
    EXPECT_EQ(r.status, 1) << r;
    const std::string lead = "edit db1: db1 " + c.why + ", so it is left as it is; your text is kept in " + h.tmp + "/";
    ASSERT_EQ(r.err.substr(0, lead.size()), lead) << r;
    const std::string kept = r.err.substr(lead.size(), r.err.size() - lead.size() - 1);
    EXPECT_TRUE(kept.starts_with("quillon-kept-db1-") && kept.ends_with(".json")) << kept;
    EXPECT_EQ(e2e::readFile(h.tmp + "/" + kept), changed);
    struct stat st {};
    EXPECT_EQ(::stat((h.tmp + "/" + kept).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(e2e::readFile(h.file), c.left);
    EXPECT_EQ(h.leftInTmp(), std::vector<std::string>{kept});
    EXPECT_EQ(h.log().find("edited="), std::string::npos) << h.log();
  }
}

// Every signal that ends quillon while the editor runs removes the copy first, and ends
// quillon as that signal; a copy that SIGKILL leaves is swept by the next edit.
TEST(Edit, EveryEndingSignalLeavesNoCopy) {
  // No core files from the signals that make one.
  const rlimit noCore{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  EditHome h;
  // A name of another shape is not swept.
  std::filesystem::create_directory(h.tmp + "/quillon-edit-mine");
  const std::string pids = h.home.path() + "/pids";
  // The editor's own output goes elsewhere, so that quillon's streams close with it.
  const std::string editor = h.script("ed", "exec >/dev/null 2>&1; echo $PPID $$ > '" + pids + ".new'; mv '" + pids +
                                                ".new' '" + pids + "'; exec sleep 30");
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGABRT, SIGVTALRM, SIGSEGV, SIGPROF, SIGRTMIN, SIGRTMIN + 5,
                  SIGRTMAX, SIGKILL}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    std::filesystem::remove(pids);
    testsupport::ProcessResult r;
    std::thread editing([&] { r = h.run({{"EDITOR", editor}}); });
    pid_t quillon = 0, sleeper = 0;
    if (testsupport::waitUntil([&] { return std::filesystem::exists(pids); })) {
      std::ifstream(pids) >> quillon >> sleeper;
      ::kill(quillon, sig);
    }
    editing.join();
    if (sleeper > 0) ::kill(sleeper, SIGKILL);
    ASSERT_GT(quillon, 0);
    EXPECT_EQ(r.signal, sig) << r;
    EXPECT_EQ(h.text(), original);
    const std::vector<std::string> left = h.leftInTmp();
    if (sig == SIGKILL) {
      EXPECT_EQ(left.size(), 2u) << testing::PrintToString(left);
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"quillon-edit-mine"});
    }
  }
  auto next = h.run({{"EDITOR", h.writer("w", changed)}});
  EXPECT_EQ(next.status, 0) << next;
  EXPECT_EQ(h.leftInTmp(), std::vector<std::string>{"quillon-edit-mine"});
}

}  // namespace
