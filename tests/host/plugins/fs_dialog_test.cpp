/*
 * Checks the parts of the file dialogs that work without a window: reading the request, building
 * filter patterns and shaping the answer. JSON arguments go through a parser that returns either a
 * request or an error text, and the chosen paths go through answer(), which builds the JSON reply
 * and also records the paths in picked_paths(). That record is shared by the whole process, so the
 * test that uses it clears it before and after. In automation builds, answers can come from a
 * queue file named by an environment variable.
 */
#include "plugins/fs_dialog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/fs.hpp"

namespace fs = std::filesystem;
namespace dialog = lumora::plugins::dialog;

namespace {

// Each row gives the arguments, whether the command is save or open, and the expected request or
// error. Missing options and null options both give the defaults, while the error texts name the
// command that was called.
TEST(DialogOptions, OpenAndSaveRequests) {
  auto tmp = fs::temp_directory_path();
  struct Case {
    std::string args;
    bool save;
    std::string error;  // empty: parses
    bool multiple = false, directory = false;
    std::string folder = "", name = "", filters = "";
  } cases[] = {
      {R"({})", false, ""},
      {R"({"options":null})", false, ""},
      {R"({"options":{"multiple":true,"filters":[{"name":"PDF","extensions":["pdf"]}]}})", false,
       "", true, false, "", "", "PDF:pdf;"},
      {R"({"options":{"directory":true,"title":"Pick"}})", false, "", false, true},
      {R"({"options":{"defaultPath":"digitization-p3-2026-01-02.csv","filters":[{"name":"CSV","extensions":["csv"]}]}})",
       true, "", false, false, "", "digitization-p3-2026-01-02.csv", "CSV:csv;"},
      {R"({"options":{"defaultPath":")" + (tmp / "out.csv").string() + R"("}})", true, "", false,
       false, tmp.string(), "out.csv"},
      {R"({"options":{"defaultPath":")" + tmp.string() + R"("}})", false, "", false, false,
       tmp.string()},
      {R"({"options":{"filters":[{"name":"Any","extensions":[".TXT","*.md","*"]}]}})", false, "",
       false, false, "", "", "Any:TXT,md,*;"},
      {R"([])", false,
       "invalid args `options` for command `open`: the arguments are not a JSON object"},
      {R"({"options":"x"})", true, "invalid args `options` for command `save`: expected an object"},
      {R"({"options":{"multiple":"yes"}})", false,
       "invalid args `options` for command `open`: multiple must be true or false"},
      {R"({"options":{"filters":[{"name":"PDF"}]}})", false,
       "invalid args `options` for command `open`: each filter needs a name and a list of "
       "extensions"},
      {R"({"options":{"filters":[{"name":"PDF","extensions":[1]}]}})", false,
       "invalid args `options` for command `open`: extensions must be strings"},
  };
  for (const auto& c : cases) {
    auto parsed = dialog::parse_file_request(c.args, c.save);
    // An error row ends here, since std::get for a FileRequest would throw on a result that holds
    // a string.
    if (!c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.args;
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
      continue;
    }
    // The streamed std::get runs only when the assertion fails. On success the variant holds no
    // string and the call would throw.
    ASSERT_TRUE(std::holds_alternative<dialog::FileRequest>(parsed))
        << c.args << ": " << std::get<std::string>(parsed);
    const auto& r = std::get<dialog::FileRequest>(parsed);
    EXPECT_EQ(r.save, c.save);
    EXPECT_EQ(r.multiple, c.multiple) << c.args;
    EXPECT_EQ(r.directory, c.directory) << c.args;
    // A bare file name as defaultPath leaves the folder empty and fills the name. A path such as
    // /tmp/out.csv is split into "/tmp" and "out.csv", while an existing directory given to open
    // stays whole as the folder.
    EXPECT_EQ(r.folder, c.folder) << c.args;
    EXPECT_EQ(r.name, c.name) << c.args;
    // The filters are flattened into one string for comparison. The extensions ".TXT", "*.md" and
    // "*" of the filter "Any" become "Any:TXT,md,*;": a leading dot or "*." is removed, the case
    // is kept and a lone star stays.
    std::string filters;
    for (const auto& f : r.filters) {
      filters += f.name + ":";
      for (std::size_t i = 0; i < f.extensions.size(); ++i)
        filters += (i ? "," : "") + f.extensions[i];
      filters += ";";
    }
    EXPECT_EQ(filters, c.filters) << c.args;
  }
}

TEST(DialogOptions, MessageRequests) {
  auto r =
      dialog::parse_message_request(R"({"message":"Saved","title":"Export","kind":"warning"})");
  ASSERT_TRUE(std::holds_alternative<dialog::MessageRequest>(r));
  EXPECT_EQ(std::get<dialog::MessageRequest>(r).text, "Saved");
  EXPECT_EQ(std::get<dialog::MessageRequest>(r).title, "Export");
  EXPECT_EQ(std::get<dialog::MessageRequest>(r).kind, "warning");
  // An unknown kind is no error but falls back to "info"; a missing message is an error.
  EXPECT_EQ(std::get<dialog::MessageRequest>(
                dialog::parse_message_request(R"({"message":"x","kind":"odd"})"))
                .kind,
            "info");
  EXPECT_EQ(
      std::get<std::string>(dialog::parse_message_request("{}")),
      "invalid args `message` for command `message`: command message missing required key message");
}

// Each letter becomes a bracket pair, so "pdf" also matches "PDF" in a case-sensitive glob. Digits
// and dots stand for themselves and a lone star stays as it is. A "[" gets brackets of its own,
// because it would otherwise open a character set.
TEST(DialogOptions, ExtensionPatternsIgnoreCase) {
  EXPECT_EQ(dialog::extension_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(dialog::extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(dialog::extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(dialog::extension_pattern("*"), "*");
  EXPECT_EQ(dialog::extension_pattern("a[b"), "*.[aA][[][bB]");
}

// The shape follows the request, not the number of paths: with multiple set, even one path comes
// back as an array, and without it as a plain string. No path at all gives null in both cases.
TEST(DialogAnswers, ShapeAndPickedPaths) {
  lumora::plugins::picked_paths().clear();
  dialog::FileRequest single, multi, save;
  multi.multiple = true;
  save.save = true;
  EXPECT_EQ(dialog::answer(single, {}), "null");
  EXPECT_EQ(dialog::answer(multi, {}), "null");
  EXPECT_EQ(dialog::answer(single, {"/mnt/usb/a.pdf"}), R"("/mnt/usb/a.pdf")");
  EXPECT_EQ(dialog::answer(multi, {"/mnt/usb/b.pdf", "/mnt/usb/c.pdf"}),
            R"(["/mnt/usb/b.pdf","/mnt/usb/c.pdf"])");
  EXPECT_EQ(dialog::answer(multi, {"/mnt/usb/d.pdf"}), R"(["/mnt/usb/d.pdf"])");
  EXPECT_EQ(dialog::answer(save, {"/mnt/usb/out.csv"}), R"("/mnt/usb/out.csv")");
  // The second path of the multiple pick is among these, which shows that the record does not stop
  // at the first.
  for (auto p : {"/mnt/usb/a.pdf", "/mnt/usb/c.pdf", "/mnt/usb/out.csv"}) {
    EXPECT_TRUE(lumora::plugins::picked_paths().admits(p)) << p;
  }
  EXPECT_FALSE(lumora::plugins::picked_paths().admits("/mnt/usb/other.pdf"));
  // Picking a file does not admit the directory that holds it.
  EXPECT_FALSE(lumora::plugins::picked_paths().admits("/mnt/usb"));
  lumora::plugins::picked_paths().clear();
}

#ifdef LUMORA_AUTOMATION
// Each call uses up one line of the file, and the blank line is skipped. An empty optional means
// that no queue is set; an empty list means that the dialog was cancelled.
TEST(DialogQueue, AnswersComeInOrderThenCancel) {
  auto file = fs::temp_directory_path() / ("dialog-queue-" + std::to_string(::getpid()));
  ::unsetenv("LUMORA_TEST_DIALOG_QUEUE");
  EXPECT_FALSE(dialog::take_queued_answer().has_value());  // no queue: the real dialog
  // The process id in the name keeps test processes that run at the same time apart.
  std::ofstream(file) << "\"/home/u/a.pdf\"\n\n[\"/x/1.pdf\",\"/x/2.pdf\"]\nnull\n42\n";
  ::setenv("LUMORA_TEST_DIALOG_QUEUE", file.c_str(), 1);
  using V = std::vector<std::string>;
  EXPECT_EQ(dialog::take_queued_answer(), V{"/home/u/a.pdf"});
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as the end of a macro argument.
  EXPECT_EQ(dialog::take_queued_answer(), (V{"/x/1.pdf", "/x/2.pdf"}));
  // This comparison holds only if the optional has a value, so it also rules out falling through
  // to the real dialog.
  EXPECT_EQ(dialog::take_queued_answer(), V{});  // null: cancelled
  EXPECT_EQ(dialog::take_queued_answer(), V{});  // not a path: cancelled
  EXPECT_EQ(dialog::take_queued_answer(), V{});  // empty
  fs::remove(file);
  // While the variable is set, a missing file still counts as cancelled.
  EXPECT_EQ(dialog::take_queued_answer(), V{});  // file gone
  ::unsetenv("LUMORA_TEST_DIALOG_QUEUE");
}
#endif

}  // namespace
