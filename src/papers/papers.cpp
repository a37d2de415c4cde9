/*
 * Serves the page's commands on stored papers and covers as plain file operations below one data
 * directory. A call goes from the command table through with_store, which fetches the managed
 * PaperStore, to a body that reads the arguments and then calls a method of the store. Storage
 * keys pass resolve_storage_key and paper ids pass check_paper_id before they become part of a
 * path. Inside the store, failures travel as errno values or as the string side of a PathResult,
 * and the public methods turn them into rejections. The store keeps nothing but the directory
 * path, so what calls share is the disk itself. init_paper_store has to run first, or with_store
 * rejects the call.
 */
#include "papers/papers.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "config/app_context.hpp"

namespace lumora::papers {

namespace fs = std::filesystem;

namespace {

// One text covers absolute keys, keys with a NUL and keys that climb too far.
constexpr std::string_view kPathEscape = "invalid key (path escape)";
constexpr std::string_view kInvalidPaperId = "invalid paperId";

// A path as shown to the page: invalid UTF-8 replaced.
std::string display(const fs::path& p) { return utf8_lossy(p.native()); }

// `step` has to end in a space ("write "), because the quoted path is appended directly. Callers
// pass errno as an argument, so it is read before this function's own work can change it.
std::string file_error(std::string_view step, const fs::path& p, int err) {
  return os_error(std::string(step) + quote_text(display(p)), err);
}

// 0 or the errno of the failed step. Create or truncate; not atomic.
int write_file(const fs::path& p, std::span<const std::uint8_t> data) {
  // O_TRUNC replaces an existing file, which is how a second cover for the same paper id takes the
  // place of the first.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const std::uint8_t* at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may set errno itself, so the cause of the failed write is kept first.
      const int err = errno;
      ::close(fd);
      return err;
    }
    // write() may take fewer bytes than offered: if 4096 of 10000 are taken, the next round offers
    // the remaining 5904 from the new position.
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return errno;
  return 0;
}

// Reads until end of file and takes the size from fstat as a hint only. A 10-byte file gets room
// for 11: the first read returns 10, the second finds the spare byte free, returns 0 and ends the
// loop without growing the buffer.
int read_file(const fs::path& p, bytes::ByteBuffer& out) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  std::size_t cap = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) cap = static_cast<std::size_t>(st.st_size);
  out.allocate(cap + 1);  // one spare byte shows when the file grew meanwhile
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read: a read with no room left returns 0 and would
    // pass for the end of the file. The first allocation is at least one byte, so doubling makes
    // progress even when fstat gave no size.
    if (have == out.capacity()) {
      bytes::ByteBuffer bigger;
      bigger.allocate(out.capacity() * 2);
      std::memcpy(bigger.data(), out.data(), have);
      out = std::move(bigger);
    }
    const ssize_t n = ::read(fd, out.data() + have, out.capacity() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The buffer has at least one byte more than was read, so the true length is recorded apart from
  // the capacity.
  out.set_size(have);
  return 0;
}

// The same creation as the data directory's, so a file in the way reports
// the system's "File exists" as mkdir does.
std::optional<std::string> make_dir(std::string_view step, const fs::path& p) {
  if (const int err = make_directories(p)) return os_error(step, err);
  return std::nullopt;
}

// The last component without its final extension, as the store names
// covers after their paper; empty when there is none.
std::string file_stem(std::string_view path) {
  // Walks the components and keeps the last one that is neither empty nor ".", so trailing slashes
  // do not matter. "/d/papers/a.b.pdf" gives "a.b"; a name whose only dot comes first, such as
  // ".pdf", is returned whole; a path ending in ".." gives nothing.
  std::string_view last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  if (last.empty() || last == "..") return {};
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

CommandResult reject(std::string text) { return CommandResult::error(std::move(text)); }

using Body = CommandResult (*)(std::string_view name, std::string_view args_json,
                               const PaperStore& store);

// Runs `body` on the stored PaperStore; rejects the call when there is none.
template <Body body>
CommandResult with_store(std::string_view name, std::string_view args_json, StateStore& state) {
  // The body is a template argument, so each table entry is an ordinary function pointer and this
  // check is written once for all commands.
  const auto* store = state.try_get<PaperStore>();
  if (!store) return reject(invalid_args_text("state", name, "the paper store is not open"));
  return body(name, args_json, *store);
}

// Adapts the store methods whose single argument is a string named "key"; the method is fixed at
// compile time.
template <CommandResult (PaperStore::*method)(const std::string&) const>
CommandResult by_key(std::string_view name, std::string_view args_json, const PaperStore& store) {
  CommandArgs args(name, args_json);
  std::string key;
  if (auto err = args.string("key", key)) return reject(std::move(*err));
  return (store.*method)(key);
}

CommandResult store_paper(std::string_view name, std::string_view args_json,
                          const PaperStore& store) {
  CommandArgs args(name, args_json, "bytes");
  if (auto err = args.byte_array("bytes")) return reject(std::move(*err));
  return store.paper_store(args.bytes());
}

CommandResult store_cover(std::string_view name, std::string_view args_json,
                          const PaperStore& store) {
  CommandArgs args(name, args_json, "bytes");
  std::string id;
  // The id is read before the bytes, so a call with both arguments bad is rejected for paperId.
  if (auto err = args.string("paperId", id)) return reject(std::move(*err));
  if (auto err = args.byte_array("bytes")) return reject(std::move(*err));
  return store.paper_store_cover(id, args.bytes());
}

CommandResult cover_path(std::string_view name, std::string_view args_json,
                         const PaperStore& store) {
  CommandArgs args(name, args_json);
  std::string id;
  if (auto err = args.string("paperId", id)) return reject(std::move(*err));
  return store.paper_cover_path(id);
}

// Arguments are read in a fixed order per command; the first one that
// fails rejects the call before any file is touched.
constexpr Command kCommands[] = {
    {"paper_store", with_store<store_paper>},
    {"paper_read", with_store<by_key<&PaperStore::paper_read>>},
    {"paper_path", with_store<by_key<&PaperStore::paper_path>>},
    {"paper_delete_file", with_store<by_key<&PaperStore::paper_delete_file>>},
    {"paper_store_cover", with_store<store_cover>},
    {"paper_cover_path", with_store<cover_path>},
    {"paper_stat", with_store<by_key<&PaperStore::paper_stat>>},
};

}  // namespace

CommandTable commands() { return kCommands; }

void init_paper_store(AppHandle& app) { app.state().manage<PaperStore>(app.context().data_dir); }

PathResult PaperStore::data_dir() const { return prepare_data_dir(data_dir_); }

PathResult PaperStore::resolve_storage_key(std::string_view key) const {
  auto dir = data_dir();
  if (std::holds_alternative<std::string>(dir)) return dir;
  // Joining an absolute path onto the base with `/` would discard the base and use the key alone.
  if (!key.empty() && key.front() == '/') return std::string(kPathEscape);
  // A NUL would cut the path short at the system call, after this check.
  if (key.find('\0') != std::string_view::npos) return std::string(kPathEscape);
  // Number of named components the walk is below the data directory. "a/../b" goes 1, 0, 1 and
  // passes; "a/../../b" goes 1, 0 and is refused at the second "..", although a later name would
  // lead down again.
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i <= key.size()) {
    std::size_t j = key.find('/', i);
    if (j == std::string_view::npos) j = key.size();
    const std::string_view comp = key.substr(i, j - i);
    if (comp == "..") {
      if (depth == 0) return std::string(kPathEscape);
      --depth;
    } else if (!comp.empty() && comp != ".") {
      // Empty and "." components must not count, since they do not descend. If they did,
      // "a//../.." would reach 2 and come back to 0, while the path really ends above the data
      // directory.
      ++depth;
    }
    i = j + 1;
  }
  fs::path base = std::get<fs::path>(std::move(dir));
  // An empty key names the data directory itself; joining an empty path would add a trailing
  // slash.
  if (key.empty()) return base;
  return base / fs::path(std::string(key));
}

// The id becomes a single file name in covers/, so separators of either kind are refused, and so
// is ".." anywhere: "a..b" fails too. The id need not look like a UUID.
std::optional<std::string> check_paper_id(std::string_view paper_id) {
  if (paper_id.find('/') != std::string_view::npos ||
      paper_id.find('\\') != std::string_view::npos ||
      paper_id.find("..") != std::string_view::npos ||
      paper_id.find('\0') != std::string_view::npos) {
    return std::string(kInvalidPaperId);
  }
  return std::nullopt;
}

PathResult PaperStore::covers_dir() const {
  auto dir = data_dir();
  if (std::holds_alternative<std::string>(dir)) return dir;
  fs::path covers = std::get<fs::path>(dir) / "covers";
  // Every caller gets the directory created, including paper_cover_path, which only looks for a
  // file in it.
  if (auto err = make_dir("mkdir covers", covers)) return *err;
  return covers;
}

std::string new_paper_id() {
  std::uint8_t b[16];
  std::size_t have = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until all
  // 16 are there.
  while (have < sizeof b) {
    const ssize_t n = ::getrandom(b + have, sizeof b - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No usable kernel source: ids must still be random, so fail hard.
      std::perror("getrandom");
      std::abort();
    }
    have += static_cast<std::size_t>(n);
  }
  // The upper four bits become 4 and the rest stay random: 0xB7 turns into 0x47.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so 0xFF turns into 0xBF and the fourth group starts with 8, 9, a
  // or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
    // is_store_name checks. A change here has to be made there as well.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

// Size checks come before anything touches the disk. The file name comes from a fresh random id,
// so storing the same PDF twice makes two papers.
CommandResult PaperStore::paper_store(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return CommandResult::error("empty file");
  if (bytes.size() > kMaxPaperBytes) return CommandResult::error("file too large (max 25 MB)");
  const std::string id = new_paper_id();
  const std::string key = "papers/" + id + ".pdf";
  auto dir = data_dir();
  if (auto* err = std::get_if<std::string>(&dir)) return CommandResult::error(*err);
  const fs::path papers = std::get<fs::path>(dir) / "papers";
  if (auto err = make_dir("mkdir papers", papers)) return CommandResult::error(*err);
  const fs::path file = papers / (id + ".pdf");
  if (const int err = write_file(file, bytes))
    return CommandResult::error(file_error("write ", file, err));
  // The answer is a two-element array of id and key. The key is relative to the data directory and
  // can be passed back unchanged to the commands that take one.
  return CommandResult::value(nlohmann::json::array({id, key}).dump());
}

CommandResult PaperStore::paper_read(const std::string& key) const {
  auto resolved = resolve_storage_key(key);
  if (auto* err = std::get_if<std::string>(&resolved)) return CommandResult::error(*err);
  // A reference into `resolved`, which has to stay alive as long as the path is used.
  const fs::path& file = std::get<fs::path>(resolved);
  bytes::ByteBuffer data;
  if (const int err = read_file(file, data))
    return CommandResult::error(file_error("read ", file, err));
  return CommandResult::value(bytes::to_json_array(data));
}

CommandResult PaperStore::paper_stat(const std::string& key) const {
  auto resolved = resolve_storage_key(key);
  if (auto* err = std::get_if<std::string>(&resolved)) return CommandResult::error(*err);
  const fs::path& file = std::get<fs::path>(resolved);
  struct stat st {};
  // Failing here is failing to read the paper: the same words as paper_read.
  if (::stat(file.c_str(), &st) != 0) return CommandResult::error(file_error("read ", file, errno));
  // Reading a directory fails with EISDIR, so a directory gets that error here; other non-regular
  // files are given the same one.
  if (!S_ISREG(st.st_mode)) return CommandResult::error(file_error("read ", file, EISDIR));
  // Widening the seconds before multiplying keeps the product in 64 bits. 1700000000 s and
  // 123456789 ns give 1700000000123 ms.
  const nlohmann::json info = {{"size", static_cast<std::uint64_t>(st.st_size)},
                               {"mtime", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                             st.st_mtim.tv_nsec / 1000000}};
  return CommandResult::value(info.dump());
}

// Does not look at the file: a key of a missing paper still gives the path it would have.
CommandResult PaperStore::paper_path(const std::string& key) const {
  auto resolved = resolve_storage_key(key);
  if (auto* err = std::get_if<std::string>(&resolved)) return CommandResult::error(*err);
  return CommandResult::value(json_string(display(std::get<fs::path>(resolved))));
}

namespace {

// "<uuid>.pdf" as new_paper_id() and paper_store() make it.
bool is_store_name(std::string_view name) {
  // 36 characters of UUID and 4 of ".pdf" make 40. The length is tested first because substr(36)
  // throws on a shorter name.
  if (name.size() != 40 || name.substr(36) != ".pdf") return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Upper-case hex digits are refused, as new_paper_id writes lower case only.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> PaperStore::stored_keys_before(fs::file_time_type cutoff) const {
  std::vector<std::string> keys;
  auto dir = data_dir();
  const auto* base = std::get_if<fs::path>(&dir);
  if (!base) return keys;
  std::error_code ec;
  // A missing papers/ sets `ec` and the loop does not start. An error while advancing ends the
  // scan, and the keys found so far are returned.
  for (fs::directory_iterator it(*base / "papers", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from `ec`, so one unreadable entry is skipped without ending the scan.
    std::error_code e2;
    // is_regular_file follows links, so a link to a regular file would pass without the separate
    // is_symlink test.
    if (!is_store_name(name) || !it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const auto written = it->last_write_time(e2);
    if (!e2 && written < cutoff) keys.push_back("papers/" + name);
  }
  return keys;
}

CommandResult PaperStore::paper_delete_file(const std::string& key) const {
  auto resolved = resolve_storage_key(key);
  if (auto* err = std::get_if<std::string>(&resolved)) return CommandResult::error(*err);
  const fs::path& file = std::get<fs::path>(resolved);
  std::optional<std::string> kept;
  // A file already gone counts as deleted, so repeating the call succeeds. Other failures are kept
  // as text now, because the cover step below makes system calls that overwrite errno.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) kept = file_error("delete ", file, errno);

  // The cover goes with its paper; any failure here is ignored.
  const std::string stem = file_stem(file.native());
  // The stem of "papers/<id>.pdf" is the paper id, which is also the name of its cover. The cover
  // is removed even when deleting the paper failed.
  if (!stem.empty() && utf8_valid(stem)) {
    auto covers = covers_dir();
    if (auto* dir = std::get_if<fs::path>(&covers)) {
      const fs::path cover = *dir / (stem + ".png");
      ::unlink(cover.c_str());
    }
  }
  if (kept) return CommandResult::error(std::move(*kept));
  return CommandResult::value("null");
}

CommandResult PaperStore::paper_store_cover(const std::string& paper_id,
                                            std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return CommandResult::error("empty cover");
  // Size is checked before the id, so a call with both wrong is rejected for its size.
  if (bytes.size() > kMaxCoverBytes) return CommandResult::error("cover too large (max 2 MB)");
  if (auto err = check_paper_id(paper_id)) return CommandResult::error(*err);
  const std::string key = "covers/" + paper_id + ".png";
  auto covers = covers_dir();
  if (auto* err = std::get_if<std::string>(&covers)) return CommandResult::error(*err);
  const fs::path file = std::get<fs::path>(covers) / (paper_id + ".png");
  // No check is made that a paper with this id exists.
  if (const int err = write_file(file, bytes))
    return CommandResult::error(file_error("write ", file, err));
  return CommandResult::value(json_string(key));
}

CommandResult PaperStore::paper_cover_path(const std::string& paper_id) const {
  if (auto err = check_paper_id(paper_id)) return CommandResult::error(*err);
  auto covers = covers_dir();
  if (auto* err = std::get_if<std::string>(&covers)) return CommandResult::error(*err);
  const fs::path file = std::get<fs::path>(covers) / (paper_id + ".png");
  struct stat st {};
  // A failed stat is answered with a value and not an error, so a paper without a cover does not
  // reject the call.
  if (::stat(file.c_str(), &st) != 0) return CommandResult::value("\"\"");
  return CommandResult::value(json_string(display(file)));
}

}  // namespace lumora::papers
