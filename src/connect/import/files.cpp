/*
 * Reads client files from disk and supplies the callbacks through which the option-file parser
 * reaches the file system. The read callback goes through readImportFile, which checks permission
 * bits before handing over the text. The parser calls list for an includedir line, then read for
 * each path it returned.
 */
#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "connect/import/client_files.h"

namespace conn {

base::Result<std::string> readImportFile(const std::string& path, FileKind kind) {
  auto file = base::readFile(path, {.regularOnly = true});
  if (!file) return std::unexpected(file.error());
  // The mask keeps the group and other bits: 0600 passes, while 0640 leaves 040 and is refused.
  if (kind == FileKind::PassFile && (file->mode & 077u) != 0) {
    return std::unexpected(base::Error{
        path + ": the password file has group or world access; permissions should be u=rw (0600) or less",
        0});
  }
  if (kind == FileKind::OptionFile && (file->mode & 002u) != 0) {
    return std::unexpected(base::Error{path + ": a world-writable option file, which the client ignores", 0});
  }
  return std::move(file->text);
}

OptionFiles systemOptionFiles() {
  OptionFiles files;
  files.read = [](const std::string& path) -> base::Result<std::optional<std::string>> {
    auto text = readImportFile(path, FileKind::OptionFile);
    if (text) return std::optional<std::string>(std::move(*text));
    // Only absence becomes an empty optional, which an include skips; a permission refusal has
    // errnum 0 and stays an error.
    if (text.error().errnum == ENOENT) return std::optional<std::string>();
    return std::unexpected(text.error());
  };
  files.list = [](const std::string& dir) -> base::Result<std::vector<std::string>> {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return std::unexpected(base::systemError("opendir", dir, errno));
    std::vector<std::string> paths;
    for (;;) {
      // readdir returns null both at the end and on failure; only a cleared errno tells them
      // apart.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        // Saved first, since closedir may change errno.
        int e = errno;
        ::closedir(stream);
        if (e != 0) return std::unexpected(base::systemError("readdir", dir, e));
        break;
      }
      std::string_view name = entry->d_name;
      if (name.size() > 4 && name.ends_with(".cnf")) {
        paths.push_back(dir + (dir.ends_with('/') ? "" : "/") + std::string(name));
      }
    }
    // readdir promises no order, and later settings win.
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  return files;
}

}  // namespace conn
