/*
 * Runs lumora::sweep_stray_papers against a real database and real files in a temporary directory
 * made afresh for each test. A test plants files of a chosen age, may add a paper row, sweeps,
 * then checks the returned count and what is left on disk. File ages and sweep times are reckoned
 * from one fixed instant, so no test has to wait.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class StraySweep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumora-sweep-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    data_ = root_ / "app.lumora.desktop";
    auto conn = lumora::db::open_database(data_, "local@example.com");
    ASSERT_TRUE(std::holds_alternative<sqlite3*>(conn)) << std::get<std::string>(conn);
    db_ = std::make_unique<lumora::db::DbState>(std::get<sqlite3*>(conn));
    fs::create_directories(data_ / "papers");
    fs::create_directories(data_ / "covers");
  }
  void TearDown() override {
    // Release the database before deleting the directory that holds its files.
    db_.reset();
    fs::remove_all(root_);
  }

  // A file under the data directory, last written `age` ago.
  fs::path file(const std::string& key, std::chrono::minutes age) {
    auto p = data_ / key;
    // The temporary stream closes at the end of this statement; a write after the next line would
    // undo the back-dated time.
    std::ofstream(p, std::ios::binary) << "%PDF-1.4\n";
    fs::last_write_time(p, now_ - age);
    return p;
  }
  void row(const std::string& id, const std::string& pdf_url) {
    auto r = lumora::db::db_execute(
        *db_, "INSERT INTO paper (id, user_id, title, pdf_url) VALUES (?, 'local-default', 't', ?)",
        json::array({id, pdf_url}));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r.ok) << r.body;
  }

  fs::path root_, data_;
  std::unique_ptr<lumora::db::DbState> db_;
  fs::file_time_type now_ = fs::file_time_type::clock::now();
};

const std::string kA = "0b0f8f6e-1d2c-4b7a-9e3f-5a6b7c8d9e01";
const std::string kB = "1b0f8f6e-1d2c-4b7a-9e3f-5a6b7c8d9e02";
const std::string kC = "2b0f8f6e-1d2c-4b7a-9e3f-5a6b7c8d9e03";
const std::string kD = "3b0f8f6e-1d2c-4b7a-9e3f-5a6b7c8d9e04";

TEST_F(StraySweep, RemovesOnlyOldFilesWithoutARow) {
  using std::chrono::minutes;
  row(kA, "papers/" + kA + ".pdf");
  auto kept_row = file("papers/" + kA + ".pdf", minutes(600));
  auto stray = file("papers/" + kB + ".pdf", minutes(11));
  auto stray_cover = file("covers/" + kB + ".png", minutes(11));
  auto fresh = file("papers/" + kC + ".pdf", minutes(9));  // an import may still be running
  auto foreign = file("papers/notes.pdf", minutes(600));   // not a name the store gives
  // kD in capitals: old and without a row, yet kept, because its name is not in the lower-case
  // form.
  auto upper =
      file("papers/" + std::string("3B0F8F6E-1D2C-4B7A-9E3F-5A6B7C8D9E04") + ".pdf", minutes(600));
  fs::create_directories(data_ / "papers" / (kD + ".pdf"));  // a directory, never removed

  lumora::papers::PaperStore store(data_);
  // The count is 1 though two files go: kB's cover is not counted beside its paper.
  EXPECT_EQ(lumora::sweep_stray_papers(*db_, store, now_), 1u);
  EXPECT_TRUE(fs::exists(kept_row));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(stray_cover));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(upper));
  EXPECT_TRUE(fs::is_directory(data_ / "papers" / (kD + ".pdf")));

  // kC was 9 minutes old; two minutes later it is 11, the age at which kB went.
  EXPECT_EQ(lumora::sweep_stray_papers(*db_, store, now_ + minutes(2)), 1u);  // now old enough
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(StraySweep, KeepsEverythingWhenTheRowsCannotBeRead) {
  using std::chrono::minutes;
  auto stray = file("papers/" + kB + ".pdf", minutes(60));
  lumora::papers::PaperStore store(data_);
  // With the table renamed the rows cannot be queried; taking that for an empty result would make
  // every old paper a stray.
  ASSERT_TRUE(
      lumora::db::db_execute(*db_, "ALTER TABLE paper RENAME TO paper_gone", json::array()).ok);
  EXPECT_EQ(lumora::sweep_stray_papers(*db_, store, now_), 0u);
  EXPECT_TRUE(fs::exists(stray));
}

TEST_F(StraySweep, NoPapersDirectoryIsNothingToDo) {
  // SetUp made this directory, so it has to be taken away again here.
  fs::remove_all(data_ / "papers");
  lumora::papers::PaperStore store(data_);
  EXPECT_EQ(lumora::sweep_stray_papers(*db_, store, now_), 0u);
}

}  // namespace
