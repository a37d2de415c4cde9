// Glob patterns of the grants and scopes: window labels ("main") and
// paths ("/home/u/**", "**" standing for any number of directories).
#pragma once
#include <string>
#include <string_view>

namespace lumora {

// False for a pattern fnmatch would read ambiguously: an unclosed "[" or a
// trailing backslash.
bool glob_valid(std::string_view pattern);

// `literal` with every pattern character escaped, so that as a pattern it
// matches only itself.
std::string glob_escape(std::string_view literal);

// Whole-string match; "*" and "?" also match "/" (labels have no structure).
bool glob_match(std::string_view pattern, std::string_view text);

// Matches an absolute path component by component; a "**" component matches
// zero or more components, so "/a/**" admits "/a" itself.
bool glob_match_path(std::string_view pattern, std::string_view path);

}  // namespace lumora
