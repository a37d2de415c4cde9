// Runs the built lumora-stdio the way the interface tests do: a private
// XDG_DATA_HOME, requests as JSON lines, answers read back line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Drives the lumora-stdio program as a real child process and checks its answers, exit status,
// stderr and the files it leaves behind. Test bodies build request lines, the fixture feeds them
// in through a file, waits for the child to end, and parses its stdout into an outcome. The data
// directory outlives a single run, so a test can start the program twice and find what the first
// process stored. Answers are matched to requests by position.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Outcome {
  // Stays -1 when the child could not be spawned or was killed by a signal, so it cannot be
  // mistaken for an exit status, which is 0 to 255.
  int status = -1;
  std::vector<json> answers;
  std::string err;
};

class StdioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/lumora-stdio-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // Only the path is set here; the directory is not created. That lets a test put something else
    // at this path before the child starts.
    xdg_ = root_ / "xdg";
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome run(const std::vector<json>& requests) {
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    return run_text(input);
  }

  // Takes raw text so tests can send lines that are not valid JSON. Using files instead of pipes
  // means neither side can block on a full pipe, and the child sees end of input after the last
  // line.
  Outcome run_text(const std::string& input) {
    const fs::path in = root_ / "in", out = root_ / "out", err = root_ / "err";
    // The temporary stream closes at the end of this statement, so the input is complete on disk
    // before the child opens it.
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC matters when a test runs the program twice: without it, leftovers of a longer first
    // output would follow the second one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      // Drop the inherited value, since a duplicate entry could win the lookup and point the child
      // at the user's own data directory.
      if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
      env_text.emplace_back(*e);
    }
    env_text.push_back("XDG_DATA_HOME=" + xdg_.string());
    std::vector<char*> env;
    // Take pointers only once env_text is full; a later push_back could move the strings and leave
    // them dangling.
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(LUMORA_STDIO_PATH), nullptr};
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, LUMORA_STDIO_PATH, &fa, nullptr, argv, env.data()) != 0) return result;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream o(out);
    // A stdout line that is not JSON makes parse throw, which fails the test, so stray output is
    // noticed too.
    for (std::string line; std::getline(o, line);) result.answers.push_back(json::parse(line));
    std::stringstream e;
    e << std::ifstream(err).rdbuf();
    result.err = e.str();
    return result;
  }

  fs::path root_, xdg_;
};

// Braced pairs become a JSON object. Callers spell out json::array() for empty params because
// empty braces would not give an array.
json req(int id, const char* cmd, json args) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

TEST_F(StdioTest, AnswersAllEightCommandsAndEndsAtEof) {
  // The paper id is only known after the first answer, so run twice.
  auto first = run({
      req(1, "db_query", {{"sql", "SELECT id, name FROM user"}, {"params", json::array()}}),
      req(2, "db_execute",
          {{"sql", "CREATE TABLE IF NOT EXISTS scratch(a)"}, {"params", json::array()}}),
      req(3, "db_execute", {{"sql", "INSERT INTO scratch VALUES (?)"}, {"params", {42}}}),
      req(4, "paper_store", {{"bytes", {37, 80, 68, 70, 255, 0}}}),
  });
  ASSERT_EQ(first.status, 0) << first.err;
  // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(first.answers.size(), 4u) << first.err;
  EXPECT_EQ(first.answers[0], json::parse(R"j({"id":1,"ok":[["local-default","You"]]})j"));
  EXPECT_EQ(first.answers[2]["ok"]["rowsAffected"], 1);
  const json stored = first.answers[3]["ok"];
  ASSERT_TRUE(stored.is_array()) << first.answers[3];
  const std::string id = stored[0], key = stored[1];
  const fs::path data = xdg_ / "app.lumora.desktop";
  EXPECT_TRUE(fs::exists(data / "lumora.db"));
  EXPECT_TRUE(fs::exists(data / key));

  auto second = run({
      req(5, "paper_read", {{"key", key}}),
      req(6, "paper_path", {{"key", key}}),
      req(7, "paper_store_cover", {{"paperId", id}, {"bytes", {1, 2, 3}}}),
      req(8, "paper_cover_path", {{"paperId", id}}),
      req(9, "paper_delete_file", {{"key", key}}),
      req(10, "paper_cover_path", {{"paperId", id}}),
      req(11, "db_query", {{"sql", "SELECT a FROM scratch"}, {"params", json::array()}}),
  });
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(second.answers.size(), 7u) << second.err;
  // The bytes include 0 and 255, both ends of the allowed range, so the round trip shows that
  // binary content survives.
  EXPECT_EQ(second.answers[0], json::parse(R"j({"id":5,"ok":[37,80,68,70,255,0]})j"));
  EXPECT_EQ(second.answers[1]["ok"], (data / key).string());
  // Storing a cover answers with a path relative to the data directory, while paper_cover_path
  // answers with the full one.
  EXPECT_EQ(second.answers[2]["ok"], "covers/" + id + ".png");
  EXPECT_EQ(second.answers[3]["ok"], (data / "covers" / (id + ".png")).string());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(second.answers[4], (json{{"id", 9}, {"ok", nullptr}}));
  EXPECT_EQ(second.answers[5]["ok"], "");
  // The row was inserted by the first process, so this proves it reached the disk.
  EXPECT_EQ(second.answers[6]["ok"], json::parse("[[42]]"));
  EXPECT_FALSE(fs::exists(data / key));
}

TEST_F(StdioTest, RejectionsComeBackAsErrorTexts) {
  auto r = run_text(R"({"id":"a","cmd":"DB_QUERY","args":{}})"
                    "\n"
                    R"({"id":"b","cmd":"plugin:fs|read_file","args":{"path":"/etc/hostname"}})"
                    "\n"
                    "\n"
                    R"({"id":{"n":1},"cmd":"db_execute","args":{"sql":"SELECT 1"}})"
                    "\n"
                    R"({"id":"d","cmd":"paper_store","args":{"bytes":[256]}})"
                    "\n"
                    R"({"id":"e","cmd":"paper_read","args":{"key":"../x"}})"
                    "\n"
                    R"(not json)"
                    "\n"
                    R"({"id":abc,"cmd":"db_query","args":{"sql":"SELECT 1","params":[]}})"
                    "\n"
                    R"({"id":7,"cmd":"db_query","args":{"sql":"SELECT 1","params":[]},})"
                    "\n"
                    R"({"id":8,"cmd":"db_query","args":{"sql":"SELECT 1","params":[]}})"
                    "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Ten lines go in and nine answers come out, because the blank line gets none.
  ASSERT_EQ(r.answers.size(), 9u);
  EXPECT_EQ(r.answers[0], (json{{"id", "a"}, {"err", "Command DB_QUERY not found"}}));
  EXPECT_EQ(r.answers[1], (json{{"id", "b"}, {"err", "not supported on this platform"}}));
  // An id may be any JSON value and is echoed whole, here an object.
  EXPECT_EQ(r.answers[2], (json{{"id", {{"n", 1}}},
                                {"err",
                                 "invalid args `params` for command `db_execute`: command "
                                 "db_execute missing required key params"}}));
  EXPECT_EQ(r.answers[3]["err"],
            "invalid args `bytes` for command `paper_store`: element 0 is 256, expected an integer "
            "0..255");
  EXPECT_EQ(r.answers[4]["err"], "invalid key (path escape)");
  EXPECT_TRUE(r.answers[5]["id"].is_null());
  EXPECT_TRUE(r.answers[5]["err"].get<std::string>().starts_with("invalid request"))
      << r.answers[5];
  // A malformed request keeps its id when the id itself could be read.
  for (auto [i, id] : {std::pair{6, json()}, std::pair{7, json(7)}}) {
    // The unquoted abc cannot be read as an id, so null comes back; the trailing comma in the next
    // request spoils only the request, so its id 7 is kept.
    EXPECT_EQ(r.answers[i]["id"], id) << r.answers[i];
    EXPECT_TRUE(r.answers[i]["err"].get<std::string>().starts_with("invalid request"))
        << r.answers[i];
  }
  // A valid request after the bad ones still gets its result, so errors do not end the session.
  EXPECT_EQ(r.answers[8], json::parse(R"j({"id":8,"ok":[[1]]})j"));
}

TEST_F(StdioTest, ARequestNestedTooDeepIsAnsweredWithItsId) {
  // 60000 levels is far above the limit of 512. The first request has its id before the nested
  // part and the second after it, so the id must be found on either side.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  auto r = run_text(R"({"id":"deep","cmd":"db_query","args":{"sql":"SELECT 1","params":)" + deep +
                    "}}\n" + R"({"cmd":"db_query","args":)" + deep + R"(,"id":41})" + "\n" +
                    R"({"id":42,"cmd":"db_query","args":{"sql":"SELECT 1","params":[]}})" + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.answers.size(), 3u);
  EXPECT_EQ(r.answers[0]["id"], "deep");
  EXPECT_EQ(r.answers[1]["id"], 41);
  for (int i : {0, 1}) {
    EXPECT_NE(r.answers[i]["err"].get<std::string>().find("nesting deeper than 512 levels"),
              std::string::npos)
        << r.answers[i];
  }
  EXPECT_EQ(r.answers[2], json::parse(R"j({"id":42,"ok":[[1]]})j"));
}

TEST_F(StdioTest, AFailedDatabaseStartEndsWithStatus101) {
  fs::create_directories(root_);
  // With a regular file at this path, the child cannot create its data directory below it.
  std::ofstream(xdg_) << "a file, not a directory";
  auto r = run({req(1, "db_query", {{"sql", "SELECT 1"}, {"params", json::array()}})});
  EXPECT_EQ(r.status, 101);
  // Startup fails before any request is answered, so the reason appears only on stderr.
  EXPECT_TRUE(r.answers.empty());
  EXPECT_TRUE(r.err.starts_with("open sqlite: ")) << r.err;
}

}  // namespace
