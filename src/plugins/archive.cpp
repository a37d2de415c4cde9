/*
 * Unpacks a tar.gz held in memory member by member, working from an open descriptor of the target
 * directory. A member's path is split into checked parts, its parent directories are opened one by
 * one without following links, and the last part is then created relative to them. The set of
 * files unpacked so far decides what a hard link may name. Symbolic links are collected and walked
 * after the last member, when the tree is final. Refusals and errors leave as exceptions, with
 * what was already unpacked still in place.
 */
#include "plugins/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/os_error.hpp"

namespace lumora::plugins {
namespace {

using Parts = std::vector<std::string>;

// Owns one descriptor and closes it on destruction, so the exceptions thrown by refuse and fail_io
// leak none; -1 means empty. Move-only, since two owners would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

[[noreturn]] void refuse(const std::string& path, const char* why) {
  throw ArchiveRefused("the update archive holds an unsafe entry \"" + path + "\" (" + why + ")");
}

// Reads errno while building the message, so it has to be called right after the failing system
// call. A plain runtime_error keeps system failures apart from refusals of the archive's content.
[[noreturn]] void fail_io(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " \"" + path + "\": " + os_message(errno));
}

std::string join(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// An archive member's path as clean components; refuses absolute paths and
// "..". An empty result names the target directory itself.
Parts entry_parts(const char* raw) {
  if (raw == nullptr) throw ArchiveRefused("the update archive holds an entry without a name");
  std::string path = raw;
  if (path.starts_with('/')) refuse(path, "absolute path");
  Parts parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") refuse(path, "parent directory step");
    // Dropping empty and "." parts gives each path one spelling: "./a//b/" becomes {"a", "b"}. The
    // set of unpacked files is keyed by the joined parts and depends on this.
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

Parts split_link(const std::string& target) {
  Parts parts;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto slash = target.find('/', start);
    parts.push_back(
        target.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Lexically: does `target`, read from the directory `dir`, climb above the
// root?
bool lexically_escapes(Parts dir, const std::string& target) {
  // An empty or absolute target counts as an escape. From the directory {"a"}, "../b" pops to the
  // root and passes, while "../../b" meets an empty list and fails. Each step is tested, so
  // "../../a/b" fails too, wherever it would end.
  if (target.empty() || target.starts_with('/')) return true;
  for (auto& part : split_link(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (dir.empty()) return true;
      dir.pop_back();
    } else {
      dir.push_back(part);
    }
  }
  return false;
}

// Follows the link at `link` through the unpacked tree, link by link, and
// says whether any step leaves the root (catches chains that each look
// harmless alone).
bool resolves_outside(int root, const Parts& link) {
  // stack is the directory reached so far, pending the parts still to walk. A target is read from
  // the link's own directory, hence the missing last part.
  Parts stack(link.begin(), link.end() - 1);
  std::deque<std::string> pending;
  auto push_target = [&](const std::string& target) {
    auto parts = split_link(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  char buf[PATH_MAX];
  ssize_t n = ::readlinkat(root, join(link, link.size()).c_str(), buf, sizeof buf);
  // readlinkat does not report a cut-off target, so a completely filled buffer is treated as an
  // escape.
  if (n < 0 || n == sizeof buf) return true;
  std::string first(buf, static_cast<std::size_t>(n));
  if (first.starts_with('/')) return true;
  push_target(first);
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return true;
      // A link is taken off the stack and replaced by its target's parts, so what is popped here
      // is a real parent. With a -> b/c, the path "a/.." leads to b, not to the root.
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    n = ::readlinkat(root, join(stack, stack.size()).c_str(), buf, sizeof buf);
    if (n < 0) continue;  // not a link (or missing): stays a plain step
    // The hop limit ends loops such as a -> b, b -> a, which would never empty pending.
    if (n == sizeof buf || ++hops > 40) return true;
    std::string next(buf, static_cast<std::size_t>(n));
    if (next.starts_with('/')) return true;
    stack.pop_back();
    push_target(next);
  }
  return false;
}

// Opens (creating as needed) the directory chain below root, never
// following a link.
Fd open_dirs(int root, const Parts& parts, std::size_t count, const std::string& entry) {
  // A duplicate, so that closing the result leaves the caller's root open; with count 0 it is the
  // root directory itself.
  Fd dir(::dup(root));
  if (dir.fd < 0) fail_io("cannot open", entry);
  for (std::size_t i = 0; i < count; ++i) {
    int fd = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
        fail_io("cannot create", entry);
      fd = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // A link in the middle of the path fails the openat instead of being followed. After a link
      // "a", a member "a/x" is therefore refused even if the link points inside the target.
      if (errno == ELOOP || errno == ENOTDIR) refuse(entry, "path passes through a link or file");
      fail_io("cannot open", entry);
    }
    dir = Fd(fd);
  }
  return dir;
}

// Clears the way for a new non-directory entry (tar lets a later member
// replace an earlier one); a directory in the way is a conflict.
void clear_leaf(int dir, const std::string& leaf, const std::string& entry) {
  // Removing the name instead of overwriting the file leaves other hard links to it with their old
  // content. A symbolic link is removed itself, not what it points to.
  if (::unlinkat(dir, leaf.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) refuse(entry, "conflicts with a directory");
  fail_io("cannot replace", entry);
}

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

void extract_tar_gz(std::span<const std::uint8_t> bytes, const std::filesystem::path& target,
                    const ExtractLimits& limits) {
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) fail_io("cannot open", target.string());

  std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
  if (!reader) throw std::runtime_error("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    throw ArchiveRefused(std::string("the update archive is not a gzip-compressed tar: ") +
                         archive_error_string(reader.get()));

  std::set<std::string> files;  // regular files unpacked so far (hard-link targets)
  std::vector<Parts> links;
  std::uint64_t total = 0;
  std::size_t count = 0;
  std::vector<char> buf(1 << 16);

  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      throw ArchiveRefused(std::string("the update archive is damaged: ") +
                           archive_error_string(reader.get()));
    if (++count > limits.max_entries)
      throw ArchiveRefused("the update archive holds too many entries");

    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    Parts parts = entry_parts(raw);
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (parts.empty()) {
      if (type == AE_IFDIR && !hardlink) continue;  // "./" itself
      refuse(name, "no name");
    }
    const std::string& leaf = parts.back();
    std::string key = join(parts, parts.size());
    Fd dir = open_dirs(root.fd, parts, parts.size() - 1, name);

    if (hardlink) {
      Parts to = entry_parts(hardlink);
      std::string to_key = join(to, to.size());
      // files holds regular files this call unpacked and hard links to them, so a hard link can
      // name neither a symbolic link nor something that was in the target before.
      if (!files.count(to_key)) refuse(name, "hard link to something other than an earlier file");
      clear_leaf(dir.fd, leaf, name);
      if (::linkat(root.fd, to_key.c_str(), dir.fd, leaf.c_str(), 0) != 0)
        fail_io("cannot link", name);
      files.insert(key);
      continue;
    }

    switch (type) {
      case AE_IFDIR: {
        // The owner bits are forced on so that later members can still be created inside: an
        // archived 0555 becomes 0755.
        mode_t mode = (archive_entry_perm(entry) & 0777) | 0700;
        if (::mkdirat(dir.fd, leaf.c_str(), mode) != 0) {
          if (errno != EEXIST) fail_io("cannot create", name);
          struct stat st;
          // The directory may exist already, for instance because an earlier member needed it as a
          // parent; its own mode is applied now. Looking without following links keeps a link to a
          // directory from passing as one.
          if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISDIR(st.st_mode))
            refuse(name, "conflicts with a file or link");
          ::fchmodat(dir.fd, leaf.c_str(), mode, 0);
        }
        break;
      }
      case AE_IFREG: {
        clear_leaf(dir.fd, leaf, name);
        files.erase(key);
        Fd out(::openat(dir.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (out.fd < 0) fail_io("cannot create", name);
        for (;;) {
          la_ssize_t n = archive_read_data(reader.get(), buf.data(), buf.size());
          if (n == 0) break;
          if (n < 0)
            throw ArchiveRefused(std::string("the update archive is damaged: ") +
                                 archive_error_string(reader.get()));
          // Counts the data delivered, not the size a header claims, over all files together. The
          // check comes before the write, so data beyond the limit does not reach the disk.
          total += static_cast<std::uint64_t>(n);
          if (total > limits.max_total_bytes)
            throw ArchiveRefused("the update archive unpacks to too much data");
          for (la_ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
              if (errno == EINTR) continue;
              fail_io("cannot write", name);
            }
            done += w;
          }
        }
        // Set-id bits never come from an archive.
        if (::fchmod(out.fd, archive_entry_perm(entry) & 0777) != 0)
          fail_io("cannot set the mode of", name);
        files.insert(key);
        break;
      }
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(entry);
        std::string target_text = to ? to : "";
        if (target_text.starts_with('/')) refuse(name, "link to an absolute path");
        if (lexically_escapes(Parts(parts.begin(), parts.end() - 1), target_text))
          refuse(name, "link leaves the bundle");
        clear_leaf(dir.fd, leaf, name);
        // The name no longer stands for a regular file, so a later hard link to it must be
        // refused.
        files.erase(key);
        if (::symlinkat(target_text.c_str(), dir.fd, leaf.c_str()) != 0)
          fail_io("cannot create", name);
        links.push_back(parts);
        break;
      }
      default: refuse(name, "device, pipe or socket");
    }
  }

  // This waits for the complete tree because a link may run through members that came after it,
  // where the check on its text alone saw nothing wrong. A recorded path that a later member
  // turned into a regular file is skipped.
  for (const auto& link : links) {
    struct stat st;
    std::string path = join(link, link.size());
    if (::fstatat(root.fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      continue;
    if (resolves_outside(root.fd, link)) refuse(path, "link leaves the bundle");
  }
}

}  // namespace lumora::plugins
