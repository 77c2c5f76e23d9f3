// quillon-browse: the live screen, exec'd by `quillon browse NAME` (and by load with the
// mainScreen setting), or a statement's rows for `quillon query NAME -- SQL`, with the
// definition and its password in a memory file on the descriptor that "--handoff N" names. It links the database client libraries, which is
// why it is not part of quillon itself: that one stays static and starts as /bin/true does.
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "browse/model.h"
#include "browser/query.h"
#include "browser/runner.h"
#include "config/config.h"
#include "history/history.h"
#include "connect/handoff.h"
#include "live/live.h"
#include "term/signals.h"
#include "term/term.h"
#include "widgets/widgets.h"

namespace {

int fail(std::string_view message) {
  base::writeAll(STDERR_FILENO, "quillon-browse: " + std::string(message) + "\n");
  return 1;
}

// The descriptor's number: decimal digits only, above the standard streams.
int descriptorArgument(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int fd = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd > STDERR_FILENO ? fd : -1;
}

}  // namespace

int main(int argc, char** argv) {
  term::takeSignals();
  // A password is in memory from here on: no core file, no ptrace by the user's others.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const int fd = argc == 3 && std::string_view(argv[1]) == "--handoff" ? descriptorArgument(argv[2]) : -1;
  if (fd < 0) {
    base::writeAll(STDERR_FILENO, "quillon-browse: started by quillon browse NAME, not on its own\n");
    return 2;
  }
  // Read and closed at once, so that nothing this program starts could inherit it.
  auto handoff = conn::readHandoff(fd);
  if (!handoff) return fail(handoff.error().message);
  term::initColours();

  const conn::Definition& def = handoff->definition;
  live::Target target = browser::targetOf(def, handoff->password);
  conn::wipe(handoff->password);
  auto session = live::Session::open(std::move(target));
  conn::wipe(target.password);  // what the move left behind
  if (handoff->query) {
    // quillon query: no screen, the rows on standard output.
    const auto format = browser::formatFromName(handoff->query->format);
    if (!format) return fail("no result format " + handoff->query->format);
    return browser::runQuery(std::move(session), std::move(handoff->query->sql), *format, STDOUT_FILENO, STDERR_FILENO);
  }

  widgets::Application app;
  browser::Runner runner(std::move(session), browse::Model(browser::identityOf(def), !term::noColourRequested()),
                         [&app] { app.stop(); });
  runner.runReadOnly(browser::identityOf(def).readOnly);
  // The statements run are kept per definition beside the other files in ~/.quillon.
  if (auto home = config::homeDir()) runner.keepHistory(history::File(*home + "/.quillon/history", def.name));
  app.setRoot(&runner);
  app.setFocus(&runner);
  app.watch(&runner);
  app.deliverCtrlC(true);  // Ctrl+C cancels a query that runs and leaves otherwise: the model says
  auto ran = app.run();
  if (!ran) return fail(ran.error().message);
  return 0;
}
