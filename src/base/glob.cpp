/*
 * Matches glob patterns through fnmatch, either against a whole string or one path component at a
 * time. glob_match_path splits both sides into lists and hands them to match_from, which handles
 * "**" itself and leaves other components to fnmatch. glob_valid and glob_escape look at pattern
 * text alone and treat the backslash as the escape character.
 */
#include "base/glob.hpp"

#include <fnmatch.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    // Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list.
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool match_from(const std::vector<std::string>& pat, std::size_t pi,
                const std::vector<std::string>& txt, std::size_t ti) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      // Collapse runs of "**"; then try every split point.
      while (pi < pat.size() && pat[pi] == "**") ++pi;
      if (pi == pat.size()) return true;
      for (std::size_t k = ti; k <= txt.size(); ++k)
        if (match_from(pat, pi, txt, k)) return true;
      return false;
    }
    if (ti >= txt.size()) return false;
    if (fnmatch(pat[pi].c_str(), txt[ti].c_str(), 0) != 0) return false;
    ++pi;
    ++ti;
  }
  // Text left over once the pattern is used up is a mismatch, so "/a" does not match "/a/b".
  return ti == txt.size();
}

}  // namespace

bool glob_valid(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) return false;
      ++i;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is literal
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j >= pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

std::string glob_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

bool glob_match_path(std::string_view pattern, std::string_view path) {
  // Splitting loses the leading slash, so without this test "a/b" would match "/a/b".
  if (pattern.empty() || path.empty() || pattern[0] != '/' || path[0] != '/') return false;
  return match_from(components(pattern), 0, components(path), 0);
}

}  // namespace lumora
