/*
 * Drives the updater plugin end to end against a local server that serves a manifest and archives
 * from a temporary directory. A test publishes a manifest, calls check to obtain a record id, and
 * passes that id to the download and install commands, which replace a throwaway bundle directory.
 * The server, its root and two key pairs are shared by the suite, while the fake host is new for
 * each test. Published files outlive the test that wrote them, so a test that expects a particular
 * check result publishes its own manifest first. The last test calls the archive installer
 * directly, with no server or signature.
 */
#include "plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "support.hpp"

using namespace lumora::plugins;
using namespace updater_test;
using nlohmann::json;
using E = Entry;

namespace {

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the keys and the server root live inside it; teardown
    // deletes the server before the directory it serves from.
    dir_ = new TempDir("update-server");
    a_ = make_key(dir_->path, "a");
    b_ = make_key(dir_->path, "b");
    root_ = dir_->path / "www";
    fs::create_directories(root_ / "releases/latest");
    server_ = new FakeServer(root_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // The host runs 0.1.7 and trusts key a_, the baseline for the version and signature cases. host_
  // belongs to the fixture object, so a test may change its endpoints without affecting the next
  // one.
  void SetUp() override {
    host_.ctx.version_text = "0.1.7";
    host_.ctx.version = *lumora::parse_semver("0.1.7");
    host_.ctx.updater.endpoints = {server_->url("/releases/latest/latest.json")};
    host_.ctx.updater.pubkey = a_.configured();
  }

  static void publish_manifest(const std::string& body, std::optional<int> status = std::nullopt) {
    fs::path file = root_ / "releases/latest/latest.json";
    write_text(file, body);
    // The status file sits beside the manifest and would survive into later cases. Without this
    // removal, the 204 of the first Check case would still be in place when the equal-version case
    // runs.
    fs::remove(file.string() + ".status");
    if (status) write_text(file.string() + ".status", std::to_string(*status));
  }

  // Serves `bytes` as /files/<name> and returns its address.
  static std::string publish_file(const std::string& name, const std::string& bytes) {
    write_text(root_ / "files" / name, bytes);
    return server_->url("/files/" + name);
  }

  static TempDir* dir_;
  static KeyPair a_, b_;
  static fs::path root_;
  static FakeServer* server_;
  FakeHost host_;
};
TempDir* Updater::dir_ = nullptr;
KeyPair Updater::a_, Updater::b_;
fs::path Updater::root_;
FakeServer* Updater::server_ = nullptr;

// The default url and signature serve tests that stop at check and never fetch the archive. The
// single platform key ties these tests to a plugin that identifies itself as linux-x86_64.
std::string manifest(const std::string& version,
                     const std::string& url = "https://127.0.0.1:1/a.tar.gz",
                     const std::string& signature = "c2ln") {
  return json{{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

// Versions must be compared by semantic precedence: 0.1.10 is newer than 0.1.7 although it sorts
// lower as text, and 0.1.7-beta.2 precedes 0.1.7, so it is not offered.
TEST_F(Updater, Check) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<int> status;
    std::optional<std::string> offered;  // version offered, nullopt: null
    // When set, this takes precedence over offered: the call must fail and its body must contain
    // this fragment. With both unset, the call must succeed with null, so having no update is
    // distinct from an error.
    const char* error = nullptr;
  } cases[] = {
      {"no content", "", 204, std::nullopt},
      {"equal version", manifest("0.1.7"), {}, std::nullopt},
      {"lower version", manifest("0.1.6"), {}, std::nullopt},
      {"pre-release of the same version", manifest("0.1.7-beta.2"), {}, std::nullopt},
      {"newer", manifest("0.1.8"), {}, "0.1.8"},
      {"newer only as a number, not as text", manifest("0.1.10"), {}, "0.1.10"},
      {"one-platform manifest",
       R"({"version":"0.2.0","url":"https://x/a.tar.gz","signature":"c2ln"})",
       {},
       "0.2.0"},
      {"server error", "oops", 500, std::nullopt, "HTTP 500"},
      {"not found", "", 404, std::nullopt, "HTTP 404"},
      {"not JSON", "<html>", {}, std::nullopt, "not valid JSON"},
      {"not an object", "[1,2]", {}, std::nullopt, "not a JSON object"},
      {"no version", R"({"url":"https://x","signature":"c2ln"})", {}, std::nullopt, "no version"},
      {"version not semantic", manifest("latest"), {}, std::nullopt, "not a semantic version"},
      {"no archive for this platform",
       R"({"version":"0.1.8","platforms":{"darwin-x86_64":{"url":"https://x","signature":"c2ln"}}})",
       {},
       std::nullopt,
       "no archive for linux-x86_64"},
      {"platform entry without signature",
       R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       {},
       std::nullopt,
       "lacks a url or signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish_manifest(c.body, c.status);
    // A new plugin per case keeps records from an earlier check out of the next one.
    UpdaterPlugin plugin;
    plugin.initialize(host_);
    auto result = host_.call(plugin, "check", "{}");
    if (c.error) {
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.body.find(c.error), std::string::npos) << result.body;
    } else if (!c.offered) {
      EXPECT_TRUE(result.ok) << result.body;
      EXPECT_EQ(result.body, "null");
    } else {
      ASSERT_TRUE(result.ok) << result.body;
      json answer = json::parse(result.body);
      EXPECT_EQ(answer["version"], *c.offered);
      EXPECT_EQ(answer["currentVersion"], "0.1.7");
      EXPECT_TRUE(answer["rid"].is_number_unsigned());
    }
  }
}

TEST_F(Updater, CheckReportsNotesAndDateAndFailsWithoutServer) {
  publish_manifest(manifest("0.1.8"));
  UpdaterPlugin plugin;
  plugin.initialize(host_);
  json answer = json::parse(host_.call(plugin, "check", "{}").body);
  EXPECT_EQ(answer["body"], "Fixes");
  EXPECT_EQ(answer["date"], "2026-12-01T10:00:00Z");

  // Nothing listens on port 1; a plain-HTTP endpoint is refused outright.
  for (std::string endpoint :
       {"https://127.0.0.1:1/latest.json", "http://127.0.0.1:1/latest.json"}) {
    // The plugin is already initialized, so this passes only if check reads the endpoints from the
    // host context at call time; a copy taken earlier would still reach the working server.
    host_.ctx.updater.endpoints = {endpoint};
    auto result = host_.call(plugin, "check", "{}");
    EXPECT_FALSE(result.ok) << endpoint;
    EXPECT_NE(result.body.find("update check failed"), std::string::npos) << result.body;
  }
}

// The prefix puts the same files under a top directory. Both layouts must install to the same
// tree, so "lumora/bin/lumora" has to end up as bin/lumora.
std::vector<Entry> new_bundle(const std::string& prefix = "") {
  return {{E::File, prefix + "bin/lumora", "#!/bin/sh\necho new\n", 0755},
          {E::File, prefix + "share/new.txt", "new", 0644}};
}

TEST_F(Updater, DownloadAndInstall) {
  enum Tamper { None, FlipByte, TrustedComment, BadBase64 };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool legacy = false;
    // Signs with b_ while the host is configured with a_, so the signature is well formed but
    // comes from the wrong key.
    bool by_other_key = false;
    Tamper tamper = None;
    const char* error = nullptr;  // nullptr: installs
    bool split = false;           // download, then install
  } cases[] = {
      {"good signature", new_bundle()},
      {"pure signature, bundle in a top directory, two steps", new_bundle("lumora/"), true, false,
       None, nullptr, true},
      {"other key", new_bundle(), false, true, None, "signed with key"},
      {"flipped byte in the archive", new_bundle(), false, false, FlipByte, "does not match"},
      {"tampered trusted comment", new_bundle(), false, false, TrustedComment, "trusted comment"},
      {"signature not Base64", new_bundle(), false, false, BadBase64, "not valid Base64"},
      {"entry climbing out",
       {{E::File, "bin/lumora", "x", 0755}, {E::File, "../x", "evil"}},
       false,
       false,
       None,
       "parent directory step"},
      {"absolute entry",
       {{E::File, "bin/lumora", "x", 0755}, {E::File, "@/x", "evil"}},
       false,
       false,
       None,
       "absolute path"},
      {"no executable",
       {{E::File, "share/new.txt", "new"}},
       false,
       false,
       None,
       "no executable bin/lumora"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place("install");
    fs::path bundle = place.path / "app";
    write_text(bundle / "bin/lumora", "#!/bin/sh\necho old\n");
    fs::permissions(bundle / "bin/lumora", fs::perms::owner_all);
    write_text(bundle / "share/old.txt", "old");
    // Entry paths starting with "@" become absolute once the temporary directory is known: "@/x"
    // turns into that directory plus "/x". If the installer wrote such an entry, the file would
    // show up in the listing of the directory below.
    for (auto& e : c.entries)
      if (e.path.starts_with("@")) e.path = place.path.string() + e.path.substr(1);

    std::string archive = make_tar_gz(c.entries);
    fs::path archive_file = dir_->path / ("update-" + std::to_string(++n) + ".tar.gz");
    write_text(archive_file, archive);
    std::string minisig = sign(c.by_other_key ? b_ : a_, archive_file, c.legacy);
    std::string signature = base64(minisig);
    // The signature was made from the file written above, so changing one bit here makes the
    // served bytes differ from the signed ones.
    if (c.tamper == FlipByte) archive[archive.size() / 2] ^= 0x40;
    if (c.tamper == TrustedComment) {
      // The leading newline keeps the search from matching inside the "untrusted comment" line.
      // The pattern is 18 characters long, so the insertion lands on the first character of the
      // comment text.
      auto at = minisig.find("\ntrusted comment: ") + 18;
      minisig.insert(at, "x");
      signature = base64(minisig);
    }
    if (c.tamper == BadBase64) signature = "%%%";
    std::string url = publish_file("update-" + std::to_string(n) + ".tar.gz", archive);
    publish_manifest(manifest("0.1.8", url, signature));

    UpdaterPluginOptions options;
    options.bundle_dir = bundle;
    UpdaterPlugin plugin(options);
    plugin.initialize(host_);
    // Check must succeed even for the bad archives and the "%%%" signature; those faults are
    // expected to surface in the download or install step.
    auto checked = host_.call(plugin, "check", "{}");
    ASSERT_TRUE(checked.ok) << checked.body;
    auto rid = json::parse(checked.body)["rid"].get<std::uint64_t>();
    std::string args = json{{"rid", rid}, {"onEvent", {{"__channel", 7}}}}.dump();
    lumora::CommandResult result;
    if (c.split) {
      result = host_.call(plugin, "download", args);
      ASSERT_TRUE(result.ok) << result.body;
      // Install gets the record id alone, so the plugin has to keep the downloaded archive with
      // the record between the two calls.
      result = host_.call(plugin, "install", json{{"rid", rid}}.dump());
    } else {
      result = host_.call(plugin, "download_and_install", args);
    }

    std::vector<std::string> beside;
    for (auto& p : fs::directory_iterator(place.path)) beside.push_back(p.path().filename());
    // Holds after success and failure alike.
    EXPECT_EQ(beside, std::vector<std::string>{"app"}) << "no staging or old bundle left";
    if (!c.error) {
      ASSERT_TRUE(result.ok) << result.body;
      EXPECT_EQ(result.body, "null");
      // The absence of share/old.txt shows that the bundle is replaced as a whole, not merged with
      // the old one.
      EXPECT_EQ(tree(bundle),
                (std::vector<std::string>{"bin", "bin/lumora", "share", "share/new.txt"}));
      EXPECT_EQ(read_text(bundle / "bin/lumora"), "#!/bin/sh\necho new\n");
      // The record is used up.
      EXPECT_FALSE(host_.call(plugin, "install", json{{"rid", rid}}.dump()).ok);
    } else {
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.body.find(c.error), std::string::npos) << result.body;
      // A failed update must leave the old bundle exactly as it was, including the file that a
      // successful one removes.
      EXPECT_EQ(tree(bundle),
                (std::vector<std::string>{"bin", "bin/lumora", "share", "share/old.txt"}));
      EXPECT_EQ(read_text(bundle / "bin/lumora"), "#!/bin/sh\necho old\n");
    }
  }
}

TEST_F(Updater, ProgressReachesTheChannel) {
  std::string archive = make_tar_gz({{E::File, "bin/lumora", std::string(300000, 'a'), 0755}});
  fs::path file = dir_->path / "progress.tar.gz";
  write_text(file, archive);
  std::string url = publish_file("progress.tar.gz", archive);
  publish_manifest(manifest("0.1.8", url, base64(sign(a_, file))));
  TempDir place("progress");
  write_text(place.path / "app/bin/lumora", "old");

  UpdaterPluginOptions options;
  options.bundle_dir = place.path / "app";
  UpdaterPlugin plugin(options);
  plugin.initialize(host_);
  auto rid = json::parse(host_.call(plugin, "check", "{}").body)["rid"].get<std::uint64_t>();
  auto result = host_.call(plugin, "download_and_install",
                           json{{"rid", rid}, {"onEvent", {{"__channel", 9}}}}.dump());
  ASSERT_TRUE(result.ok) << result.body;

  auto messages = host_.messages();
  // The minimum is Started, one Progress and Finished. The number of Progress messages depends on
  // chunking, so it is not fixed.
  ASSERT_GE(messages.size(), 3u);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].first, 9u);
    json m = json::parse(messages[i].second);
    if (i == 0) {
      // The extra parentheses keep the commas inside the braces from being read as separate macro
      // arguments.
      EXPECT_EQ(m, (json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
    } else if (i + 1 == messages.size()) {
      EXPECT_EQ(m, (json{{"event", "Finished"}}));
    } else {
      EXPECT_EQ(m["event"], "Progress");
      total += m["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  // Chunk lengths add up to the size of the archive as served, not to the 300000 bytes of the file
  // packed in it.
  EXPECT_EQ(total, archive.size());
}

TEST_F(Updater, RefusesUnknownRecordsAndCommands) {
  UpdaterPlugin plugin;
  plugin.initialize(host_);
  // A missing id, an id never issued, an id of the wrong type and unparsable arguments must all
  // give the same error. No check runs first, so no record exists.
  for (std::string args : {"{}", R"({"rid":999})", R"({"rid":"1"})", "not json"}) {
    auto result = host_.call(plugin, "download_and_install", args);
    EXPECT_FALSE(result.ok) << args;
    EXPECT_NE(result.body.find("unknown update"), std::string::npos) << result.body;
  }
  // A command the plugin does not know is declined as not handled, not answered with an updater
  // error.
  EXPECT_EQ(host_.call(plugin, "uninstall", "{}").body, "<not handled>");
}

TEST(UpdaterInstall, RefusesWithoutABundle) {
  std::string archive = make_tar_gz(new_bundle());
  // The span only views the string's bytes, so archive must stay alive and unchanged through both
  // calls.
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()),
                                      archive.size());
  EXPECT_THROW(install_update_archive(bytes, fs::path()), std::runtime_error);
  TempDir place("nobundle");
  EXPECT_THROW(install_update_archive(bytes, place.path / "missing"), std::runtime_error);
  // The missing bundle directory must not be created, and no staging files may be left beside it.
  EXPECT_TRUE(fs::is_empty(place.path));
}

}  // namespace
