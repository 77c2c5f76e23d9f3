#pragma once
// Permission bits do not stop root. Where a test needs them to, a test process running as
// root runs the program as the user nobody (through setpriv) over files handed to nobody;
// any other user runs it as itself.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user a permission test runs the program as: nobody when this process is root, none
// (this process's own user) otherwise. The error names what is missing.
struct PermissionUser {
  std::optional<User> user;
  std::string error;  // non-empty: root, and no user nobody to run as
};

inline PermissionUser permissionUser() {
  if (::geteuid() != 0) return {};
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return {std::nullopt, "running as root, and there is no user nobody to run the program as"};
  return {User{pw->pw_uid, pw->pw_gid}, ""};
}

// The program and the words before its own that run it as user.
inline const char* setprivPath() { return "/usr/bin/setpriv"; }
inline std::vector<std::string> setprivArgs(const User& user) {
  return {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
}

// Hands path and everything under it to user (links themselves, not what they name).
inline bool handOver(const std::string& path, const User& user) {
  if (::lchown(path.c_str(), user.uid, user.gid) != 0) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return true;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), user.uid, user.gid) != 0) return false;
  }
  return !ec;
}

}  // namespace testsupport
