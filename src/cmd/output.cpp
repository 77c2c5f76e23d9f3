/*
 * Writes text through stdio and turns a failed write into a refusal that carries only a status.
 * Handlers return refusals up to refuse or statusOf, which write the text and yield the exit
 * status. Both standard streams go through writeTo, so a write error is reported in one place.
 */
#include "cmd/output.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/cli.h"

namespace cmd {

namespace {

Outcome<void> writeTo(std::FILE* stream, std::string_view text, bool flush = true) {
  // Cleared so that an errno left by an earlier call is not reported; if stdio sets none, EIO
  // stands in.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || (flush && std::fflush(stream) != 0)) {
    const int err = errno != 0 ? errno : EIO;
    base::writeAll(STDERR_FILENO, "quillon: write error: " + base::errnoText(err) + "\n");
    // Told once: what the stream still holds is dropped, so the end of the run neither
    // tries it again nor tells the same failure a second time.
    __fpurge(stream);
    // The flush at the end of the run tests ferror(stdout), so a flag left set would report this
    // failure again.
    std::clearerr(stream);
    return std::unexpected(Refusal{"", Stream::Err, 1});
  }
  return {};
}

}  // namespace

std::unexpected<Refusal> refusal(std::string text, int status) {
  return std::unexpected(Refusal{std::move(text), Stream::Err, status});
}

int refuse(const Refusal& refusal) {
  // A write failure was already reported by writeTo, so only its status is left to pass on.
  if (refusal.text.empty()) return refusal.status;
  auto written = refusal.stream == Stream::Out ? writeOut(refusal.text) : writeErr(refusal.text);
  return written ? refusal.status : written.error().status;
}

int statusOf(const Outcome<void>& done) { return done ? 0 : refuse(done.error()); }

Outcome<void> writeOut(std::string_view text) { return writeTo(stdout, text); }
Outcome<void> writeErr(std::string_view text) { return writeTo(stderr, text); }
Outcome<void> writeOutLater(std::string_view text) { return writeTo(stdout, text, false); }
// Empty text makes fwrite return 0, which equals its size, so only the flush can fail.
Outcome<void> flushOut() { return writeTo(stdout, ""); }

std::unexpected<Refusal> usageError(const cli::Command& command, const std::string& message) {
  return refusal("Error: " + message + "\n" + cli::usageText(command));
}

std::string shown(std::string_view name) { return base::visible(name); }

}  // namespace cmd
