/*
 * Checks which URLs may be handed to the desktop's opener and how the opener is started.
 * check_url() returns nothing for an allowed URL and a value for a refused one. For the rest, the
 * fixture writes small shell scripts that stand in for the opener and passes their path to the
 * plugin. The script records its arguments in a file named argv, which the tests read back or
 * expect to be absent.
 */
#include "plugins/shell_open.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "fake_host.hpp"

namespace fs = std::filesystem;
using lumora::CommandResult;
using lumora::plugins::ShellOpenPlugin;
using lumora::plugins::shell_open::check_url;

namespace {

// Only http, https and mailto pass, in upper or lower case. The web schemes need "//" and a host,
// and mailto needs something after the colon, for which "?subject=hi" is enough. Blanks and line
// breaks are refused wherever they stand.
TEST(ShellOpen, WhichUrlsMayBeOpened) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://lumora.example/auth/desktop-start?return=lumora%3A%2F%2Fcallback", true},
      {"http://127.0.0.1:47802/x", true},
      {"HTTPS://Example.org/Path#frag", true},
      {"mailto:support@lumora.example", true},
      {"mailto:?subject=hi", true},
      {"", false},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<script>x</script>", false},
      {"lumora://callback?token=t", false},
      {"/etc/passwd", false},
      {"relative/page.html", false},
      {"//example.org/x", false},  // scheme-relative
      {"https:/no-host", false},
      {"https://", false},
      {"mailto:", false},
      {" https://example.org", false},  // leading blank
      {"https://exa mple.org", false},
      {"https://example.org/\n", false},
      {"-https://example.org", false},  // never an option to the opener
  };
  for (const auto& c : cases) EXPECT_EQ(!check_url(c.url).has_value(), c.allowed) << c.url;
}

class ShellOpenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("shell-open-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An opener script that records its arguments and ends with `status`.
  std::string opener(int status) {
    auto path = dir_ / ("opener-" + std::to_string(status));
    // The script prints one argument per line, so a URL split into several arguments would show up
    // as extra lines.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                        << (dir_ / "argv").string() << "'\nexit " << status << "\n";
    // A newly written file has no execute permission, and without it the opener could not be
    // started.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  static CommandResult open(ShellOpenPlugin& plugin, const std::string& args_json) {
    // A promise cannot be copied, so the callback holds it through a shared pointer, which also
    // keeps it alive if the answer comes from another thread. The callback may run only once,
    // since a second set_value would throw.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    bool taken = plugin.handle(
        {"open", args_json, [promise](CommandResult r) { promise->set_value(std::move(r)); }});
    EXPECT_TRUE(taken);
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  }

  std::string recorded_argv() {
    std::ifstream in(dir_ / "argv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ShellOpenRun, StartsTheOpenerWithTheUrlAsOneArgument) {
  ShellOpenPlugin plugin(opener(0));
  // Characters a shell would act on reach the opener untouched.
  auto r = open(plugin, R"({"path":"https://example.org/a?b=1&c=$(touch%20x);d"})");
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  // The URL arrives as one line with $(...), "&" and ";" intact. A shell in between would have run
  // the substitution or cut the URL at these characters.
  EXPECT_EQ(recorded_argv(), "https://example.org/a?b=1&c=$(touch%20x);d\n");
}

TEST_F(ShellOpenRun, FailuresAreAnswered) {
  struct Case {
    std::string opener;
    std::string args;
    std::string error_part;
  } cases[] = {
      {opener(4), R"({"path":"https://example.org"})", "exit status 4"},
      {(dir_ / "no-such-opener").string(), R"({"path":"https://example.org"})", "cannot start"},
      {opener(0), R"({})", "missing required key path"},
      {opener(0), R"({"path":7})", "expected a string"},
      {opener(0), R"({"path":"file:///etc/passwd"})", "only http, https and mailto"},
      {opener(0), R"x({"path":"javascript:alert(1)"})x", "only http, https and mailto"},
      {opener(0), R"({"path":"docs/index.html"})", "only absolute URLs"},
      {opener(0), R"({"path":""})", "empty URL"},
  };
  for (const auto& c : cases) {
    // The script for status 4 leaves a record behind, which would make the next case look as if
    // its opener had run.
    fs::remove(dir_ / "argv");
    ShellOpenPlugin plugin(c.opener);
    auto r = open(plugin, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_NE(r.body.find(c.error_part), std::string::npos) << r.body;
    // With status 4 the opener did run and then failed. In the other cases it must not have
    // started at all, so no record may exist.
    if (c.error_part != "exit status 4") {
      EXPECT_FALSE(fs::exists(dir_ / "argv")) << c.args;
    }
  }
}

// The query of such a link can carry a token, and the error text goes back to the caller, so it
// has to give the reason without the URL.
TEST_F(ShellOpenRun, RefusalsNeverQuoteTheUrl) {
  ShellOpenPlugin plugin(opener(0));
  auto r = open(plugin, R"({"path":"lumora://callback?token=secret-token"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.find("secret-token"), std::string::npos);
}

}  // namespace
