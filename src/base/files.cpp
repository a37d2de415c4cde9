/*
 * Creates directories and reports failure as an errno value, with 0 for success. prepare_data_dir
 * goes through make_private_directory, which applies the private mode to the last component and
 * leaves missing parents to the recursive make_directories. Both try mkdir on the full path and
 * turn to the parent only after ENOENT.
 */
#include "base/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace lumora {

namespace {

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int make_directories(const std::filesystem::path& p) {
  const std::string s = p.string();
  if (s.empty() || is_dir(s)) return 0;
  if (::mkdir(s.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const auto parent = p.parent_path();
    if (!parent.empty() && parent != p) {
      // The parent is made first, then this level is tried again: with only "a" present, "a/b/c"
      // makes "a/b" and then "a/b/c". The test above ends the recursion at a path that is its own
      // parent, such as "/".
      if (int perr = make_directories(parent); perr != 0) return perr;
      if (::mkdir(s.c_str(), 0777) == 0) return 0;
      err = errno;
    }
  }
  // Another process may have made it meanwhile.
  if (is_dir(s)) return 0;
  return err;
}

int make_private_directory(const std::filesystem::path& p) {
  const std::string s = p.string();
  if (s.empty()) return 0;
  if (::mkdir(s.c_str(), 0700) != 0) {
    int err = errno;
    if (err == ENOENT) {
      const auto parent = p.parent_path();
      if (!parent.empty() && parent != p) {
        if (int perr = make_directories(parent); perr != 0) return perr;
        err = ::mkdir(s.c_str(), 0700) == 0 ? 0 : errno;
      }
    }
    // EEXIST does not tell what is in the way, so it goes on to the stat below, which accepts a
    // directory and refuses a file.
    if (err != 0 && err != EEXIST) return err;
  }
  struct stat st {};
  if (::stat(s.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return EEXIST;
  // An older directory readable by others is narrowed; one owned by someone
  // else is not ours to change (chmod fails and it stays as it is).
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    (void)::chmod(s.c_str(), st.st_mode & 07700);
  return 0;
}

std::variant<std::filesystem::path, std::string> prepare_data_dir(
    const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::string("no platform data dir");
  if (int err = make_private_directory(*dir); err != 0)
    return os_error("mkdir " + quote_text(utf8_lossy(dir->string())), err);
  return *dir;
}

}  // namespace lumora
