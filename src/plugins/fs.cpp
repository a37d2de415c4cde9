/*
 * Carries out the page's file commands on paths that lie in the configured scope or were recorded
 * in PickedPaths. handle claims the commands it knows and hands the work to the host's worker; run
 * parses the arguments, has admit check the path, does the file work and returns the result for
 * the response. Reading by lines is the one operation that spans calls: open_lines keeps an open
 * reader under a number, and next_line takes one line per call until the end. Commands may run at
 * the same time, so the picked paths, the reader table and each reader have their own mutex.
 * initialize supplies the host and builds the scope.
 */
#include "plugins/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "config/app_context.hpp"
#include "host/commands.hpp"

namespace lumora::plugins {

namespace stdfs = std::filesystem;
using nlohmann::json;

// ---- picked paths ---------------------------------------------------------

namespace {

// The forms a path is known by: as written (normalised) and resolved.
std::vector<std::string> forms_of(const stdfs::path& path) {
  // A relative path has no forms, so adding one records nothing and checking one admits nothing.
  std::vector<std::string> out;
  if (!path.is_absolute()) return out;
  out.push_back(path.lexically_normal().string());
  auto resolved = resolve_path(path);
  // The resolved form is added only when it differs, so a path without links has a single entry.
  if (resolved && resolved->native() != out.front()) out.push_back(resolved->string());
  return out;
}

// Compares whole components: "/a/b/c" is below "/a/b" and "/a/bc" is not, because the character
// after the prefix has to be a slash. The root needs its own case, as its slash is already the
// whole prefix.
bool below(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

// Paths recorded with contents admit themselves and everything below; the others admit only an
// exact match.
void PickedPaths::add(const stdfs::path& path, bool with_contents) {
  std::lock_guard lock(mutex_);
  for (auto& f : forms_of(path)) {
    if (with_contents) {
      trees_.insert(f);
    } else {
      files_.insert(f);
    }
  }
}

bool PickedPaths::admits(const stdfs::path& path) const {
  // Resolving may need the disk, so it is done before the lock is taken.
  auto forms = forms_of(path);
  std::lock_guard lock(mutex_);
  for (auto& f : forms) {
    if (files_.count(f)) return true;
    for (auto& t : trees_) {
      if (below(f, t)) return true;
    }
  }
  return false;
}

void PickedPaths::clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
  trees_.clear();
}

// One set for the whole process, created on first use; C++ makes that first use thread-safe.
PickedPaths& picked_paths() {
  static PickedPaths p;
  return p;
}

// ---- helpers ----------------------------------------------------------------

namespace fs_plugin {

std::string file_error(std::string_view step, std::string_view path, int err) {
  return os_error(std::string(step) + quote_text(path, ControlEscapes::hex), err);
}

// The path is repeated as the page wrote it, without quotes or escapes.
std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

}  // namespace fs_plugin

using fs_plugin::file_error;
using fs_plugin::forbidden;

// ---- plugin -----------------------------------------------------------------

struct FsPlugin::LineReader {
  // Held while a line is read, so a slow file blocks its own reader and not the whole table.
  std::mutex mutex;
  std::ifstream in;
};

void FsPlugin::initialize(PluginHost& host) {
  host_ = &host;
  const auto& ctx = host.context();
  // When vars_ is set it replaces the context's path variables entirely; the two are not merged.
  scope_ = PathScope(ctx.fs_scope.allow, ctx.fs_scope.deny, vars_ ? *vars_ : ctx.path_variables);
}

std::optional<stdfs::path> FsPlugin::admit(std::string_view text) const {
  // A NUL would end the path early at the system call, so the file opened would not be the one
  // checked.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  stdfs::path path{std::string(text)};
  if (!path.is_absolute()) return std::nullopt;
  // The scope is asked first and yields the path it resolved. A picked path is returned in its
  // normalised form, with "." and ".." folded in the text alone.
  if (auto inside = scope_.admit(path)) return inside;
  if (picked_paths().admits(path)) return path.lexically_normal();
  return std::nullopt;
}

namespace {

// Thrown by the argument helpers and turned into a rejection in run. It does not derive from
// std::exception, so it needs its own catch clause there.
struct ArgError {
  std::string text;
};

std::string arg_error(const std::string& key, const std::string& command,
                      const std::string& cause) {
  return invalid_args_text(key, command, cause);
}

// The result refers into `args`, which must outlive it. Arguments that are not an object,
// including text that failed to parse, are reported as a missing key.
const json& required(const json& args, const std::string& key, const std::string& command) {
  if (!args.is_object() || !args.contains(key)) {
    throw ArgError{arg_error(key, command, missing_key_text(command, key))};
  }
  return args[key];
}

std::string string_arg(const json& args, const std::string& key, const std::string& command) {
  const json& v = required(args, key, command);
  if (!v.is_string()) throw ArgError{arg_error(key, command, "expected a string")};
  return v.get<std::string>();
}

std::string dump(const json& v) { return json_text(v); }

// A file opened for reading that is not a directory; closed when it goes.
struct ReadFile {
  // Copying is disabled because two owners would close the same descriptor twice.
  int fd = -1;
  struct stat st {};
  ReadFile() = default;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() {
    if (fd >= 0) ::close(fd);
  }
};

// On failure `f` may already hold an open descriptor; its destructor closes it. Errors name
// `shown`, the path as the page gave it, not the resolved location.
bool open_for_read(const stdfs::path& path, const std::string& shown, ReadFile& f,
                   std::string& error) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    error = file_error("read ", shown, errno);
    return false;
  }
  if (::fstat(f.fd, &f.st) != 0) {
    error = file_error("read ", shown, errno);
    return false;
  }
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(f.st.st_mode)) {
    error = file_error("read ", shown, EISDIR);
    return false;
  }
  return true;
}

// Reads a whole regular file of at most kMaxReadBytes.
std::optional<std::string> read_all(const stdfs::path& path, const std::string& shown,
                                    std::string& error) {
  ReadFile f;
  if (!open_for_read(path, shown, f, error)) return std::nullopt;
  const int fd = f.fd;
  const struct stat& st = f.st;
  auto too_large = [&] {
    return "read \"" + shown + "\": file too large (max " +
           std::to_string(fs_plugin::kMaxReadBytes >> 20) + " MiB)";
  };
  // Checked before the buffer is sized, so a huge file is refused without allocating for it.
  if (static_cast<std::uintmax_t>(st.st_size) > fs_plugin::kMaxReadBytes) {
    error = too_large();
    return std::nullopt;
  }
  std::string data;
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      // The file may have grown since fstat, or report no size (/proc).
      if (data.size() >= fs_plugin::kMaxReadBytes + 1) break;
      // Grows to at least 64 KiB and at most one byte over the limit. A 100-byte file fills its
      // 100 bytes, gets 65536, and the next read returns 0; a file that reports size 0 starts at
      // 65536 straight away.
      data.resize(std::min<std::size_t>(std::max<std::size_t>(data.size() * 2, 65536),
                                        fs_plugin::kMaxReadBytes + 1));
    }
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = file_error("read ", shown, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // The one extra byte tells a file of exactly the limit, which passes, from a larger one.
  if (have > fs_plugin::kMaxReadBytes) {
    error = too_large();
    return std::nullopt;
  }
  // Cuts off the unused room, which would otherwise reach the page as zero bytes.
  data.resize(have);
  return data;
}

// Up to `length` bytes from `offset` of a regular file; fewer at its end,
// none past it.
std::optional<std::string> read_range(const stdfs::path& path, const std::string& shown,
                                      std::uint64_t offset, std::uint64_t length,
                                      std::string& error) {
  ReadFile f;
  if (!open_for_read(path, shown, f, error)) return std::nullopt;
  const int fd = f.fd;
  const struct stat& st = f.st;
  if (S_ISREG(st.st_mode)) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Size 100, offset 90 and length 50 leave 10 bytes; offset 100 or more leaves none. The test
    // comes first because size - offset is unsigned and would wrap. For other kinds of file the
    // size is no guide, so the length stays as asked.
    length = offset >= size ? 0 : std::min(length, size - offset);
  }
  std::string data;
  data.resize(static_cast<std::size_t>(length));
  std::size_t have = 0;
  while (have < data.size()) {
    ssize_t n =
        ::pread(fd, data.data() + have, data.size() - have, static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = file_error("read ", shown, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

// A non-negative whole number argument of at most `max`.
std::uint64_t count_arg(const json& args, const std::string& key, const std::string& command,
                        std::uint64_t max) {
  const json& v = required(args, key, command);
  // The parser stores whole numbers without a minus sign as unsigned; the second test admits
  // signed values that are not negative. A fraction, even 1.0, is refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    throw ArgError{arg_error(key, command, "expected a non-negative integer")};
  auto n = v.get<std::uint64_t>();
  if (n > max)
    throw ArgError{arg_error(key, command, "at most " + std::to_string(max) + " allowed")};
  return n;
}

}  // namespace

bool FsPlugin::handle(PluginCall call) {
  static const std::set<std::string> kCommands = {"read_file",
                                                  "read_text_file",
                                                  "read_text_file_lines",
                                                  "read_text_file_lines_next",
                                                  "write_text_file",
                                                  "exists",
                                                  "mkdir",
                                                  "read_dir",
                                                  "read_file_range",
                                                  "stat"};
  // Tested before anything is moved out of `call`, so a command of another plugin is left intact.
  if (!kCommands.count(call.command)) return false;
  // Resolution and disk work block: off the main thread.
  auto task = [this, command = std::move(call.command), args = std::move(call.args_json),
               respond = std::move(call.respond)] { respond(run(command, args)); };
  // The task holds a plain pointer to this plugin, which therefore has to outlive every spawned
  // task. Without a host the work runs at once on the calling thread.
  if (host_) {
    host_->spawn(std::move(task));
  } else {
    task();
  }
  return true;
}

CommandResult FsPlugin::run(const std::string& command, const std::string& args_json) {
  // Parsing with exceptions off gives a discarded value for bad JSON, which the first required
  // argument then reports as missing.
  json args = json::parse(args_json, nullptr, false);
  try {
    // The one command that names a reader and not a path, so it is handled before "path" is
    // demanded.
    if (command == "read_text_file_lines_next") {
      const json& rid = required(args, "rid", command);
      if (!rid.is_number_unsigned())
        throw ArgError{arg_error("rid", command, "expected a resource id")};
      return next_line(rid.get<std::uint64_t>());
    }
    std::string shown = string_arg(args, "path", command);
    auto path = admit(shown);
    // All commands below work on the admitted path. A forbidden path is reported before any fault
    // in the other arguments.
    if (!path) return CommandResult::error(forbidden(shown));

    if (command == "read_file" || command == "read_text_file") {
      std::string error;
      auto data = read_all(*path, shown, error);
      if (!data) return CommandResult::error(error);
      if (command == "read_file") {
        return CommandResult::value(bytes::to_json_array(
            {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}));
      }
      // A JSON string must be valid UTF-8, and dump() throws on anything else; testing first gives
      // the page a clear message.
      if (!utf8_valid(*data))
        return CommandResult::error("read \"" + shown + "\": the file is not valid UTF-8 text");
      return CommandResult::value(json(std::move(*data)).dump());
    }
    if (command == "read_file_range") {
      // Lets the page look at a file's first bytes before reading it whole.
      auto offset = count_arg(args, "offset", command,
                              static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()));
      auto length = count_arg(args, "length", command, fs_plugin::kMaxReadBytes);
      // Keeps offset + length within off_t. At the largest offset, any length above 0 would pass
      // the end of the type, so the answer is empty.
      if (length > std::numeric_limits<off_t>::max() - offset) length = 0;
      std::string error;
      auto data = read_range(*path, shown, offset, length, error);
      if (!data) return CommandResult::error(error);
      return CommandResult::value(bytes::to_json_array(
          {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}));
    }
    if (command == "read_text_file_lines") return open_lines(path->string());
    if (command == "write_text_file") {
      // Read before the file is opened, since opening truncates it: a call without contents leaves
      // the old file as it was.
      std::string contents = string_arg(args, "contents", command);
      // The resolved path is final: do not follow a link swapped in since.
      int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) return CommandResult::error(file_error("write ", shown, errno));
      std::string_view rest = contents;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          int err = errno;
          ::close(fd);
          return CommandResult::error(file_error("write ", shown, err));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // A write error may show up only at close, so success is reported after it.
      if (::close(fd) != 0) return CommandResult::error(file_error("write ", shown, errno));
      return CommandResult::value("null");
    }
    if (command == "stat") {
      // Lets the page check a file's size before reading it in.
      struct stat st {};
      if (::stat(path->c_str(), &st) != 0)
        return CommandResult::error(file_error("stat ", shown, errno));
      // stat follows links and describes their target, so isSymlink is fixed to false. mtime is in
      // milliseconds.
      json info = {{"isFile", S_ISREG(st.st_mode)},
                   {"isDirectory", S_ISDIR(st.st_mode)},
                   {"isSymlink", false},
                   {"size", static_cast<std::uint64_t>(st.st_size)},
                   {"mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                 st.st_mtim.tv_nsec / 1000000}};
      return CommandResult::value(dump(info));
    }
    if (command == "exists") {
      struct stat st {};
      // Any failure of stat answers false, including a directory on the way that may not be
      // searched.
      return CommandResult::value(::stat(path->c_str(), &st) == 0 ? "true" : "false");
    }
    if (command == "mkdir") {
      bool recursive = false;
      if (args.contains("options") && args["options"].is_object()) {
        // A "recursive" that is not a boolean makes value() throw, and the handler at the end
        // turns that into a rejection.
        recursive = args["options"].value("recursive", false);
      }
      std::error_code ec;
      if (recursive) {
        // Succeeds when the directory is already there, while the plain mkdir below fails with
        // "File exists".
        stdfs::create_directories(*path, ec);
      } else if (::mkdir(path->c_str(), 0755) != 0) {
        ec = std::error_code(errno, std::generic_category());
      }
      if (ec) return CommandResult::error(file_error("mkdir ", shown, ec.value()));
      return CommandResult::value("null");
    }
    if (command == "read_dir") {
      std::error_code ec;
      stdfs::directory_iterator it(*path, ec);
      if (ec) return CommandResult::error(file_error("read ", shown, ec.value()));
      json entries = json::array();
      std::vector<json> list;
      for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        std::error_code e2;
        bool link = entry.is_symlink(e2);
        // is_directory and is_regular_file follow links, so `link` masks them: a link to a
        // directory is listed as a symlink only.
        list.push_back({{"name", entry.path().filename().string()},
                        {"isDirectory", entry.is_directory(e2) && !link},
                        {"isFile", entry.is_regular_file(e2) && !link},
                        {"isSymlink", link}});
      }
      // An error while advancing also ends the loop, so it is checked here and a partial listing
      // is not passed off as complete.
      if (ec) return CommandResult::error(file_error("read ", shown, ec.value()));
      // Directory order is unspecified. Names are sorted by byte value, so "B" comes before "a".
      std::sort(list.begin(), list.end(), [](const json& a, const json& b) {
        return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
      });
      for (auto& e : list) entries.push_back(std::move(e));
      return CommandResult::value(dump(entries));
    }
  } catch (const ArgError& e) {
    return CommandResult::error(e.text);
  } catch (const std::exception& e) {
    return CommandResult::error(e.what());
  }
  // handle lets through only the names in its list, so this is reached when a listed name has no
  // branch above.
  return CommandResult::error("unknown command " + command);
}

CommandResult FsPlugin::open_lines(const std::string& path) {
  auto reader = std::make_shared<LineReader>();
  reader->in.open(path, std::ios::binary);
  // A failed stream open need not set errno, so "no such file" stands in when it is 0.
  if (!reader->in) return CommandResult::error(file_error("read ", path, errno ? errno : ENOENT));
  std::lock_guard lock(lines_mutex_);
  // A page that stops reading early never releases its reader: keep the
  // newest ones only, so open files stay bounded.
  while (lines_.size() >= fs_plugin::kMaxLineReaders) lines_.erase(lines_.begin());
  // Counted up under the lock, so two files opened at the same time get different numbers.
  auto rid = next_rid_++;
  lines_.emplace(rid, std::move(reader));
  return CommandResult::value(std::to_string(rid));
}

CommandResult FsPlugin::next_line(std::uint64_t rid) {
  // This shared pointer keeps the file and its mutex alive if the table drops the reader during
  // the read. It is declared before the lock on that mutex, so the mutex is unlocked before it can
  // be destroyed.
  std::shared_ptr<LineReader> reader;
  {
    std::lock_guard lock(lines_mutex_);
    auto it = lines_.find(rid);
    if (it == lines_.end())
      return CommandResult::error("unknown resource id " + std::to_string(rid));
    reader = it->second;
  }
  std::lock_guard lock(reader->mutex);
  std::string line;
  // Tells an empty line from the end of the file: "a\n\nb" gives "a", "", "b" and then null. A
  // final newline adds no extra line.
  bool got = false;
  char c;
  while (reader->in.get(c)) {
    got = true;
    if (c == '\n') break;
    // The newline is tested first, so a line of exactly the limit still passes.
    if (line.size() >= fs_plugin::kMaxLineBytes) {
      // The table lock is taken here while the reader's is held. Never take them the other way
      // round, or two calls could wait for each other; the lookup above releases the table first.
      std::lock_guard l2(lines_mutex_);
      lines_.erase(rid);
      return CommandResult::error("line too long (max " +
                                  std::to_string(fs_plugin::kMaxLineBytes >> 20) + " MiB)");
    }
    line.push_back(c);
  }
  if (!got) {
    std::lock_guard l2(lines_mutex_);
    // The end is reported once and closes the reader; a later call with this number is rejected as
    // unknown.
    lines_.erase(rid);
    return CommandResult::value("null");
  }
  // Takes off one carriage return, so files with "\r\n" endings give the same lines as those with
  // "\n".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return CommandResult::value(dump(json(std::move(line))));
}

}  // namespace lumora::plugins
