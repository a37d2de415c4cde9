// Answers to requests of the window's URL schemes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with `body`; the type goes among the headers as well,
// or the page does not see it.
void finish(WebKitURISchemeRequest* request, int status, GBytes* body,
            std::string_view content_type, const Headers& headers = {});

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const Headers& headers = {}, std::string_view type = "text/plain; charset=utf-8");

}  // namespace lumora::gtkshell
