/*
 * Sends JSON arguments to the file plugin's commands through a fake host and checks the answers
 * against a real directory tree. The fixture builds a home folder, a documents folder outside it
 * and a folder beyond the scope, ties them together with symbolic links, and initialises the
 * plugin with variables that point at them. Whether a path is admitted depends on where it leads
 * once links are followed, or on picked_paths(), state shared beyond a single plugin object.
 * TearDown clears it, since a pick left over would admit paths in a later test.
 */
#include "plugins/fs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fake_host.hpp"

namespace fs = std::filesystem;
using lumora::CommandResult;
using lumora::plugins::FsPlugin;
using lumora::plugins::picked_paths;
using lumora::testing::call;
using lumora::testing::FakeHost;
using nlohmann::json;

namespace {

TEST(FsErrors, FileErrorText) {
  // Quote and backslash each gain a backslash, and the newline turns into \x0a, so the message
  // stays on one line. The caller passes the operation with its trailing space and the bare error
  // number.
  EXPECT_EQ(lumora::plugins::fs_plugin::file_error("read ", "/a \"b\"\\c\n", 2),
            "read \"/a \\\"b\\\"\\\\c\\x0a\": No such file or directory (os error 2)");
}

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart. Removing the tree first
    // clears what an aborted run with the same number may have left.
    root_ = fs::temp_directory_path() / ("fs-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    docs_ = root_ / "docs-elsewhere";  // a Documents folder outside the home folder
    out_ = root_ / "outside";
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(docs_);
    fs::create_directories(out_);
    write(home_ / "a.txt", "hello\r\nworld\n");
    // The length is needed because the first byte is NUL, where a plain C string would end.
    write(docs_ / "p.pdf", std::string("\x00\x01\xff", 3));
    write(out_ / "secret.txt", "secret");
    // The byte E9 opens a multi-byte sequence in UTF-8, and the file ends right after it, so the
    // text is invalid.
    write(home_ / "latin1.txt", "caf\xe9");
    // All three links lie in the home folder by name. Two lead out of it, one to a file and one to
    // a directory, and the third stays inside.
    fs::create_symlink(out_ / "secret.txt", home_ / "link-out");
    fs::create_symlink(out_, home_ / "dir-link");
    fs::create_symlink(home_ / "a.txt", home_ / "link-in");

    host_.ctx.identifier = "app.lumora.desktop";
    host_.ctx.fs_scope.allow = {"$HOME/**", "$DOWNLOAD/**", "$DESKTOP/**", "$DOCUMENT/**"};
    // The Desktop folder is named but never created, so initialize has to cope with a variable
    // whose folder is missing.
    plugin_ = std::make_unique<FsPlugin>(lumora::PathVariables{{"HOME", home_},
                                                               {"DOWNLOAD", home_ / "Downloads"},
                                                               {"DESKTOP", home_ / "Desktop"},
                                                               {"DOCUMENT", docs_}});
    plugin_->initialize(host_);
  }
  void TearDown() override {
    picked_paths().clear();
    fs::remove_all(root_);
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  CommandResult run(const std::string& command, const json& args) {
    return call(*plugin_, host_, command, args.dump());
  }
  std::string h(const std::string& rel) const { return (home_ / rel).string(); }

  fs::path root_, home_, docs_, out_;
  FakeHost host_;
  std::unique_ptr<FsPlugin> plugin_;
};

TEST_F(FsScope, ReadsInsideAndOutside) {
  struct Case {
    std::string command;
    std::string path;
    bool ok;
    std::string body;  // exact
  };
  std::string forbidden = "forbidden path: ";
  // The scope is judged before the file is opened: home-not/x does not exist, yet it is answered
  // as forbidden, while missing.txt inside the scope gets the system's error. The name home-not
  // also begins with home, so a comparison of bare text would admit it. For
  // dir-link/../outside/secret.txt the link leads to the outside folder, whose parent is the root,
  // so the path ends at the secret; tidied as text it would seem to stay in home. Refusals repeat
  // the path as given, not as resolved.
  Case cases[] = {
      {"read_text_file", h("a.txt"), true, R"("hello\r\nworld\n")"},
      {"read_file", (docs_ / "p.pdf").string(), true, "[0,1,255]"},
      {"read_text_file", h("link-in"), true, R"("hello\r\nworld\n")"},
      {"read_text_file", h("Downloads/../a.txt"), true, R"("hello\r\nworld\n")"},
      {"read_text_file", (out_ / "secret.txt").string(), false,
       forbidden + (out_ / "secret.txt").string()},
      {"read_text_file", h("../outside/secret.txt"), false, forbidden + h("../outside/secret.txt")},
      {"read_file", h("link-out"), false, forbidden + h("link-out")},
      {"read_file", h("dir-link/secret.txt"), false, forbidden + h("dir-link/secret.txt")},
      // ".." after a link climbs from where the link points, as the kernel does.
      {"read_file", h("dir-link/../outside/secret.txt"), false,
       forbidden + h("dir-link/../outside/secret.txt")},
      {"read_file", (root_ / "home-not/x").string(), false,
       forbidden + (root_ / "home-not/x").string()},
      {"read_file", "relative/a.txt", false, forbidden + "relative/a.txt"},
      {"read_file", "", false, forbidden},
      {"read_file", h("missing.txt"), false,
       "read \"" + h("missing.txt") + "\": No such file or directory (os error 2)"},
      {"read_file", h("Downloads"), false,
       "read \"" + h("Downloads") + "\": Is a directory (os error 21)"},
      {"read_text_file", h("latin1.txt"), false,
       "read \"" + h("latin1.txt") + "\": the file is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto r = run(c.command, {{"path", c.path}, {"options", json::object()}});
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.path << ": " << r.body;
    EXPECT_EQ(r.body, c.body) << c.command << " " << c.path;
  }
}

// A home folder named "h*" grants itself, not "hEVIL" beside it.
TEST_F(FsScope, HomeNameWithPatternCharacters) {
  for (const char* name : {"h*", "h?", "[h]"}) {
    fs::path own = root_ / name, other = root_ / "hEVIL";
    // Read as a pattern, [h] matches the one name h, so that is the neighbour that could be let in
    // by mistake, not hEVIL.
    if (std::string(name) == "[h]") other = root_ / "h";
    fs::create_directories(own);
    fs::create_directories(other);
    write(own / "mine.txt", "mine");
    write(other / "theirs.txt", "theirs");
    // Only HOME is defined here, though the host's scope still names three other variables. The
    // patterns without a value must not keep the home pattern from working.
    FsPlugin plugin(lumora::PathVariables{{"HOME", own}});
    plugin.initialize(host_);
    auto mine =
        call(plugin, host_, "read_text_file", json{{"path", (own / "mine.txt").string()}}.dump());
    EXPECT_TRUE(mine.ok) << name << ": " << mine.body;
    EXPECT_EQ(mine.body, R"("mine")") << name;
    auto theirs = call(plugin, host_, "read_text_file",
                       json{{"path", (other / "theirs.txt").string()}}.dump());
    EXPECT_FALSE(theirs.ok) << name << ": " << theirs.body;
    // Both folders go before the next name is tried, so no round sees those of an earlier one.
    fs::remove_all(own);
    fs::remove_all(other);
  }
}

TEST_F(FsScope, ArgumentErrors) {
  struct Case {
    std::string command;
    std::string args;
    // A key that is absent and one that holds null get different messages: null counts as present
    // but of the wrong type. The message names the argument first and then the command.
    std::string body;
  } cases[] = {
      {"read_file", "{}",
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"read_file", R"({"path":null})",
       "invalid args `path` for command `read_file`: expected a string"},
      {"write_text_file", R"({"path":")" + h("n.txt") + R"("})",
       "invalid args `contents` for command `write_text_file`: command write_text_file missing "
       "required key contents"},
      {"read_text_file_lines_next", R"({"rid":"x"})",
       "invalid args `rid` for command `read_text_file_lines_next`: expected a resource id"},
  };
  for (const auto& c : cases) {
    auto r = call(*plugin_, host_, c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, c.body);
  }
  // These commands are passed over, not answered with an error: copy_file comes with no arguments
  // at all and still draws no complaint about a missing key.
  EXPECT_EQ(call(*plugin_, host_, "remove", R"({"path":"/x"})").body, "<not handled>");
  EXPECT_EQ(call(*plugin_, host_, "copy_file", "{}").body, "<not handled>");
}

TEST_F(FsScope, ExistsMkdirReadDir) {
  EXPECT_EQ(run("exists", {{"path", h("a.txt")}}).body, "true");
  // A missing file inside the scope is a normal answer of false. Outside the scope the answer is a
  // refusal, which does not tell whether the file exists.
  EXPECT_EQ(run("exists", {{"path", h("nope")}}).body, "false");
  EXPECT_EQ(run("exists", {{"path", (out_ / "secret.txt").string()}}).body,
            "forbidden path: " + (out_ / "secret.txt").string());

  EXPECT_TRUE(run("mkdir", {{"path", h("x/y/z")}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(home_ / "x/y/z"));
  // Without the recursive option the parent has to exist, and a failed attempt must leave no
  // folder p behind; the listing below would show it.
  auto r = run("mkdir", {{"path", h("p/q")}});
  EXPECT_EQ(r.body, "mkdir \"" + h("p/q") + "\": No such file or directory (os error 2)");
  // Relies on x having been made by the recursive call above. The listing further down expects it
  // too, so these steps must keep their order.
  r = run("mkdir", {{"path", h("x")}});
  EXPECT_EQ(r.body, "mkdir \"" + h("x") + "\": File exists (os error 17)");
  // The folder to be made does not exist yet, so the refusal has to come from resolving its
  // parent, the link that leads outside.
  EXPECT_FALSE(run("mkdir", {{"path", h("dir-link/made")}}).ok);
  EXPECT_FALSE(fs::exists(out_ / "made"));

  r = run("read_dir", {{"path", home_.string()}});
  ASSERT_TRUE(r.ok) << r.body;
  auto list = json::parse(r.body);
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e["name"]);
  // The order is by byte value, capitals before small letters. A directory itself promises no
  // order, so the plugin's answer has to be sorted for this to hold.
  EXPECT_EQ(names, (std::vector<std::string>{"Downloads", "a.txt", "dir-link", "latin1.txt",
                                             "link-in", "link-out", "x"}));
  EXPECT_EQ(
      list[0],
      json(
          {{"name", "Downloads"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(
      list[1],
      json({{"name", "a.txt"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
  // An entry describes the link and not its target: dir-link points to a directory, yet
  // isDirectory is false. Listing through the link is another matter and is refused below.
  EXPECT_EQ(
      list[2],
      json({{"name", "dir-link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}}));
  EXPECT_FALSE(run("read_dir", {{"path", h("dir-link")}}).ok);
}

TEST_F(FsScope, StatGivesSizeWithinTheScope) {
  auto r = run("stat", {{"path", (docs_ / "p.pdf").string()}, {"options", json::object()}});
  ASSERT_TRUE(r.ok) << r.body;
  auto info = json::parse(r.body);
  EXPECT_EQ(info["size"], 3);
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["isDirectory"], false);
  EXPECT_TRUE(info["mtime"].is_number_integer());
  // The options argument can be left out, as here.
  EXPECT_EQ(json::parse(run("stat", {{"path", h("Downloads")}}).body)["isDirectory"], true);
  // The link lies in the home folder, but its target decides, so not even the size of the outside
  // file is given away.
  EXPECT_EQ(run("stat", {{"path", h("link-out")}}).body, "forbidden path: " + h("link-out"));
  EXPECT_EQ(run("stat", {{"path", h("missing")}}).body,
            "stat \"" + h("missing") + "\": No such file or directory (os error 2)");
}

TEST_F(FsScope, RangeReads) {
  // a.txt holds the 13 bytes "hello\r\nworld\n".
  const auto huge = lumora::plugins::fs_plugin::kMaxReadBytes;
  struct Case {
    const char* what;
    // Kept as JSON so that the table can also hold wrong types, such as a fraction or a string.
    json offset, length;
    const char* bytes;  // JSON array expected, or nullptr for an error
  };
  // Offset 11 leaves 13 - 11 = 2 bytes, so a length of 100 yields only 100 and 10, the letter d
  // and the newline. At or past the end the answer is an empty array and not an error, so a caller
  // can read on until nothing comes back.
  const Case cases[] = {
      {"from the start", 0, 5, "[104,101,108,108,111]"},
      {"in the middle", 7, 5, "[119,111,114,108,100]"},
      {"cut at the end", 11, 100, "[100,10]"},
      {"at the end", 13, 4, "[]"},
      {"past the end", 1u << 30, 4, "[]"},
      {"nothing asked", 2, 0, "[]"},
      {"the largest length", 0, huge, "[104,101,108,108,111,13,10,119,111,114,108,100,10]"},
      {"length over the bound", 0, huge + 1, nullptr},
      {"negative offset", -1, 4, nullptr},
      {"fractional length", 0, 1.5, nullptr},
      {"length as text", 0, "4", nullptr},
  };
  for (const auto& c : cases) {
    auto r =
        run("read_file_range", {{"path", h("a.txt")}, {"offset", c.offset}, {"length", c.length}});
    if (c.bytes) {
      ASSERT_TRUE(r.ok) << c.what << ": " << r.body;
      // Both sides are parsed, so spacing in the answer does not matter.
      EXPECT_EQ(json::parse(r.body), json::parse(c.bytes)) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
    }
  }
  // The length has no default: leaving it out is an error and does not mean the rest of the file.
  auto missing = run("read_file_range", {{"path", h("a.txt")}, {"offset", 0}});
  EXPECT_FALSE(missing.ok);
}

TEST_F(FsScope, RangeReadsKeepToTheScope) {
  // The length of 1024 exceeds every file read here, so an admitted read returns the whole file
  // and its size can be checked.
  auto range = [&](const std::string& path) {
    return run("read_file_range", {{"path", path}, {"offset", 0}, {"length", 1024}});
  };
  EXPECT_EQ(range(h("link-out")).body, "forbidden path: " + h("link-out"));
  EXPECT_EQ(range(h("../outside/secret.txt")).body,
            "forbidden path: " + h("../outside/secret.txt"));
  EXPECT_EQ(range((out_ / "secret.txt").string()).body,
            "forbidden path: " + (out_ / "secret.txt").string());
  EXPECT_EQ(json::parse(range(h("link-in")).body).size(), 13u);
  EXPECT_EQ(json::parse(range((docs_ / "p.pdf").string()).body), json::parse("[0,1,255]"));
  EXPECT_EQ(range(h("missing")).body,
            "read \"" + h("missing") + "\": No such file or directory (os error 2)");
  // The folder is within the scope, so this failure comes from reading a directory and not from
  // the scope.
  EXPECT_FALSE(range(h("Downloads")).ok);

  // The same path was refused a few lines up. A pick takes effect at once, without initialising
  // the plugin again, and the read returns the 6 bytes of the word secret.
  picked_paths().add(out_ / "secret.txt");
  EXPECT_EQ(json::parse(range((out_ / "secret.txt").string()).body).size(), 6u);
}

TEST_F(FsScope, WriteTextFile) {
  auto r = run("write_text_file", {{"path", h("Downloads/plot.csv")}, {"contents", "x,y\n1,2\n"}});
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(slurp(home_ / "Downloads/plot.csv"), "x,y\n1,2\n");
  // Replaces, never appends.
  EXPECT_TRUE(run("write_text_file", {{"path", h("Downloads/plot.csv")}, {"contents", "z"}}).ok);
  EXPECT_EQ(slurp(home_ / "Downloads/plot.csv"), "z");

  // Three of these files do not exist yet, so the folder they would land in has to be judged. The
  // fourth, link-out, exists and would be written through to its target.
  struct Case {
    std::string path;
  } refused[] = {{(out_ / "new.csv").string()},
                 {h("link-out")},
                 {h("dir-link/new.csv")},
                 {h("../outside/new.csv")}};
  for (const auto& c : refused) {
    r = run("write_text_file", {{"path", c.path}, {"contents", "overwritten"}});
    EXPECT_EQ(r.body, "forbidden path: " + c.path);
  }
  // These two checks cover all four rows: link-out leads to secret.txt, and the other three paths
  // all end at new.csv in the outside folder.
  EXPECT_EQ(slurp(out_ / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(out_ / "new.csv"));

  // Within the scope, but a write does not create missing parent folders.
  r = run("write_text_file", {{"path", h("no-dir/a.csv")}, {"contents", "x"}});
  EXPECT_EQ(r.body, "write \"" + h("no-dir/a.csv") + "\": No such file or directory (os error 2)");
}

TEST_F(FsScope, PickedPathsAreAdmittedOutsideTheScope) {
  auto secret = (out_ / "secret.txt").string();
  auto target = (out_ / "export.csv").string();
  // Shows that the path is refused without a pick, so the success below is owed to the pick alone.
  EXPECT_FALSE(run("read_file", {{"path", secret}}).ok);
  picked_paths().add(secret);
  // The file does not exist at this point; a path can be picked first and written afterwards.
  picked_paths().add(target);
  EXPECT_EQ(run("read_file", {{"path", secret}}).body, "[115,101,99,114,101,116]");
  EXPECT_TRUE(run("write_text_file", {{"path", target}, {"contents", "a,b"}}).ok);
  EXPECT_EQ(slurp(out_ / "export.csv"), "a,b");
  // Only the picked files, not their neighbours.
  write(out_ / "other.txt", "o");
  EXPECT_FALSE(run("read_file", {{"path", (out_ / "other.txt").string()}}).ok);
  // A picked directory admits what lies below it.
  picked_paths().add(out_, true);
  // The neighbour that was refused just above is now admitted through its folder.
  EXPECT_TRUE(run("read_file", {{"path", (out_ / "other.txt").string()}}).ok);
  // The name outside2 begins with outside, but the folder lies beside it. A picked directory must
  // be matched by whole path components.
  EXPECT_FALSE(run("read_file", {{"path", (root_ / "outside2/x").string()}}).ok);
}

TEST_F(FsScope, ReadsAreBounded) {
  auto big = home_ / "big.bin";
  { std::ofstream(big).flush(); }
  // One byte over the bound, the smallest size that must be refused. The text read below has to
  // keep to the same limit.
  fs::resize_file(big, lumora::plugins::fs_plugin::kMaxReadBytes + 1);  // sparse
  auto r = run("read_file", {{"path", big.string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "read \"" + big.string() + "\": file too large (max 256 MiB)");
  EXPECT_FALSE(run("read_text_file", {{"path", big.string()}}).ok);
}

TEST_F(FsScope, TextLines) {
  auto r = run("read_text_file_lines", {{"path", h("a.txt")}});
  ASSERT_TRUE(r.ok) << r.body;
  auto rid = json::parse(r.body);
  // Line ends are taken off, CR LF here and a lone LF on the next line, whereas read_text_file
  // keeps them. The last newline closes the second line and does not open an empty third, so null
  // follows at once.
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).body, R"("hello")");
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).body, R"("world")");
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).body, "null");
  EXPECT_FALSE(run("read_text_file_lines_next", {{"rid", rid}}).ok);  // released at the end
  // Readers left open are bounded: the oldest go first.
  std::vector<json> rids;
  // Runs one time more than the number of readers that may stay open, so exactly the first is
  // pushed out. The reader used above was released at its end and takes up no place.
  for (std::size_t i = 0; i <= lumora::plugins::fs_plugin::kMaxLineReaders; ++i) {
    rids.push_back(json::parse(run("read_text_file_lines", {{"path", h("a.txt")}}).body));
  }
  EXPECT_FALSE(run("read_text_file_lines_next", {{"rid", rids.front()}}).ok);
  // The newest reader starts at the first line, although many others are open on the same file:
  // each keeps its own position.
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rids.back()}}).body, R"("hello")");
  // The scope is checked when the reader is opened, so a refused path never gets a resource id.
  EXPECT_EQ(run("read_text_file_lines", {{"path", (out_ / "secret.txt").string()}}).body,
            "forbidden path: " + (out_ / "secret.txt").string());
}

}  // namespace
