// The display-free half of the native file dialogs: reading the page's
// options, shaping the answer, remembering what the user picked, and (in
// automation builds only) the queue of answers an end-to-end test sets up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumora::plugins::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<Filter> filters;
  std::string folder;  // where the dialog starts, when given
  std::string name;    // the proposed file name (save)
};

struct MessageRequest {
  std::string text;
  std::string title;
  std::string kind;  // "info", "warning" or "error"
};

// From the call's arguments ({"options": {...}}); the error text otherwise.
std::variant<FileRequest, std::string> parse_file_request(std::string_view args_json, bool save);
std::variant<MessageRequest, std::string> parse_message_request(std::string_view args_json);

// The shell pattern for one extension, matching either letter case ("pdf" -> "*.[pP][dD][fF]").
std::string extension_pattern(std::string_view extension);

// The answer for the chosen paths (null when none: cancelled), one path or
// a list as the request asked. The paths are admitted for later reads and
// writes by the file-system plugin.
std::string answer(const FileRequest& request, const std::vector<std::string>& paths);

#ifdef LUMORA_AUTOMATION
// When LUMORA_TEST_DIALOG_QUEUE names a file, its first line (JSON: a path,
// a list of paths, or null) is taken out and returned as the chosen paths:
// an empty list means cancelled (also for an empty or missing file).
// nullopt when the variable is not set: show the real dialog.
std::optional<std::vector<std::string>> take_queued_answer();
bool queue_enabled();
#endif

}  // namespace lumora::plugins::dialog
