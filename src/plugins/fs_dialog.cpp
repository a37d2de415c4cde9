/*
 * Turns the page's JSON arguments into typed dialog requests, and the paths chosen in a dialog
 * back into JSON text. Each parser returns either a filled request or a finished error text, told
 * apart by the variant's alternative. The file request is needed again after the dialog: answer()
 * reads its flags to shape the reply and to decide how widely the picks are admitted in
 * picked_paths(), state shared with the file-system plugin. Automation builds can take the paths
 * from a queue file instead.
 */
#include "plugins/fs_dialog.hpp"

#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "host/commands.hpp"
#include "plugins/fs.hpp"

#ifdef LUMORA_AUTOMATION
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace lumora::plugins::dialog {

using nlohmann::json;
namespace stdfs = std::filesystem;

namespace {

std::string bad(const std::string& command, const std::string& key, const std::string& cause) {
  return invalid_args_text(key, command, cause);
}

// The returned text is the error, so nullopt means success. An absent or null key leaves `out` at
// its default. contains() has to come first, because operator[] on a const json object must not be
// given a missing key.
std::optional<std::string> optional_string(const json& obj, const char* key, std::string& out) {
  if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
  if (!obj[key].is_string()) return std::string(key) + " must be a string";
  out = obj[key].get<std::string>();
  return std::nullopt;
}

std::optional<std::string> optional_bool(const json& obj, const char* key, bool& out) {
  if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
  if (!obj[key].is_boolean()) return std::string(key) + " must be true or false";
  out = obj[key].get<bool>();
  return std::nullopt;
}

}  // namespace

std::variant<FileRequest, std::string> parse_file_request(std::string_view args_json, bool save) {
  const std::string command = save ? "save" : "open";
  // With exceptions off, malformed text gives a discarded value, which fails the is_object() test
  // like a list or a number.
  json args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) return bad(command, "options", "the arguments are not a JSON object");
  FileRequest req;
  req.save = save;
  if (!args.contains("options") || args["options"].is_null()) return req;
  const json& o = args["options"];
  if (!o.is_object()) return bad(command, "options", "expected an object");
  std::string default_path;
  // The whole list is built before the loop starts, and the first error in list order is reported.
  // For save, `multiple` and `directory` are not even type-checked and stay false.
  for (auto err :
       {optional_string(o, "title", req.title), optional_string(o, "defaultPath", default_path),
        save ? std::nullopt : optional_bool(o, "multiple", req.multiple),
        save ? std::nullopt : optional_bool(o, "directory", req.directory)}) {
    if (err) return bad(command, "options", *err);
  }
  if (o.contains("filters") && !o["filters"].is_null()) {
    if (!o["filters"].is_array()) return bad(command, "options", "filters must be a list");
    for (const auto& f : o["filters"]) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        return bad(command, "options", "each filter needs a name and a list of extensions");
      }
      Filter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad(command, "options", "extensions must be strings");
        std::string ext = e.get<std::string>();
        // "*.pdf", ".pdf" and "pdf" all become "pdf"; "*.*" becomes "*", and an entry with nothing
        // left, such as "*.", is dropped.
        if (ext.rfind("*.", 0) == 0) ext.erase(0, 2);
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        if (!ext.empty()) filter.extensions.push_back(std::move(ext));
      }
      req.filters.push_back(std::move(filter));
    }
  }
  if (!default_path.empty()) {
    stdfs::path p(default_path);
    std::error_code ec;
    // A failed lookup sets ec and counts as not a directory. For save, a new file "/data/out.csv"
    // gives folder "/data" and name "out.csv"; an existing directory becomes the folder whole.
    if (p.is_absolute() && stdfs::is_directory(p, ec)) {
      req.folder = p.string();
    } else if (p.is_absolute()) {
      req.folder = p.parent_path().string();
      req.name = p.filename().string();
    } else {
      // A bare name ("digitization-p3-2026-01-02.csv"): proposed in the current folder.
      req.name = p.filename().string();
    }
    if (!save) req.name.clear();
  }
  return req;
}

std::variant<MessageRequest, std::string> parse_message_request(std::string_view args_json) {
  json args = json::parse(args_json, nullptr, false);
  if (!args.is_object() || !args.contains("message")) {
    return bad("message", "message", missing_key_text("message", "message"));
  }
  if (!args["message"].is_string()) return bad("message", "message", "expected a string");
  MessageRequest req{args["message"].get<std::string>(), {}, "info"};
  if (auto err = optional_string(args, "title", req.title)) return bad("message", "title", *err);
  std::string kind;
  if (auto err = optional_string(args, "kind", kind)) return bad("message", "kind", *err);
  // An unknown kind is no error and leaves "info" in place.
  if (kind == "warning" || kind == "error") req.kind = kind;
  return req;
}

// "mp3" gives "*.[mM][pP]3", and a '*' inside a longer extension becomes "[*]" so that it is
// matched literally. A lone "*" gives "*" rather than "*.*", so names without a dot match too.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// The shape follows the request, not the count: with `multiple`, a single pick still comes back as
// a list of one.
std::string answer(const FileRequest& request, const std::vector<std::string>& paths) {
  if (paths.empty()) return "null";
  for (const auto& p : paths) picked_paths().add(p, request.directory);
  if (request.multiple && !request.save) return json_text(json(paths));
  return json_text(json(paths.front()));
}

#ifdef LUMORA_AUTOMATION

bool queue_enabled() {
  const char* q = std::getenv("LUMORA_TEST_DIALOG_QUEUE");
  return q && *q;
}

std::optional<std::vector<std::string>> take_queued_answer() {
  const char* name = std::getenv("LUMORA_TEST_DIALOG_QUEUE");
  if (!name || !*name) return std::nullopt;
  std::vector<std::string> paths;
  int fd = ::open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "[dialog] test answer queue is empty: cancelled\n");
    return paths;
  }
  ::flock(fd, LOCK_EX);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  // First non-blank line.
  std::size_t start = 0, end = 0;
  std::string line;
  while (start < text.size()) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string::npos) break;
    line.clear();
  }
  // Blank lines before the taken one are dropped with it. After a last line without a newline,
  // start is one past the size and substr would throw, hence the test.
  std::string rest = start < text.size() ? text.substr(start) : std::string();
  // Reading left the offset at the old end, so without the seek the rest would land behind a gap
  // of zero bytes. The lock spans read and write, so two takers cannot get the same line.
  if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
    (void)!::write(fd, rest.data(), rest.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (line.empty()) {
    std::fprintf(stderr, "[dialog] test answer queue is empty: cancelled\n");
    return paths;
  }
  // The line is already gone from the file, whatever it holds. Malformed JSON is neither string,
  // list nor null, so it ends in the message below.
  json v = json::parse(line, nullptr, false);
  if (v.is_string()) {
    paths.push_back(v.get<std::string>());
  } else if (v.is_array()) {
    for (const auto& p : v) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  } else if (!v.is_null()) {
    std::fprintf(stderr,
                 "[dialog] test answer is not a path, a list of paths or null: cancelled\n");
  }
  return paths;
}

#endif

}  // namespace lumora::plugins::dialog
