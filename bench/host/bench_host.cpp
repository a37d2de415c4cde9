// Host benchmarks: the cost of the command bridge's own work (argument
// decoding, answer encoding) next to the work it wraps (SQLite, the disk).
// Targets: dispatch overhead <= 10 us over bare SQLite for a one-row select;
// 25 MiB paper_store (decode + write) <= 3x a plain write of the bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "base/bytes.hpp"
#include "db/db.hpp"
#include "papers/papers.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPdfBytes = 26'214'400;

// Fixture shared by the benchmarks, built once so that preparing the inputs is not timed. The
// constructor's order matters: the paper store must be in state before paper_store is dispatched,
// and that answer supplies the key for read_args.
struct World {
  fs::path root;
  lumora::StateStore state;
  std::vector<std::uint8_t> pdf;
  std::string store_args;
  std::string read_args;

  World() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/lumora-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    state.manage<lumora::papers::PaperStore>(root / "app.lumora.desktop");

    sqlite3* conn = nullptr;
    // NOMUTEX drops SQLite's per-connection lock, so two threads must not use this connection at
    // once.
    sqlite3_open_v2((root / "bench.db").c_str(), &conn,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Row 500, the one the single-row benchmarks fetch, becomes (500, 'Paper title number 500',
    // 250.0, 3500).
    sqlite3_exec(conn,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, score REAL, n INTEGER);"
                 "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i < 1000)"
                 " INSERT INTO t SELECT i, 'Paper title number ' || i, i * 0.5, i * 7 FROM c;",
                 nullptr, nullptr, nullptr);
    state.manage<lumora::db::DbState>(conn);

    // The fixed seed keeps the mix of one-, two- and three-digit numbers, and so the JSON length,
    // equal between runs.
    std::mt19937 rng(42);
    pdf.resize(kPdfBytes);
    for (auto& b : pdf) b = static_cast<std::uint8_t>(rng());
    store_args = "{\"bytes\":" + lumora::bytes::to_json_array(pdf) + "}";

    auto stored = lumora::dispatch_command("paper_store", store_args, state);
    auto answer = nlohmann::json::parse(stored->body);
    read_args = nlohmann::json{{"key", answer[1]}}.dump();
  }
  ~World() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
};

// Built on the first call, which each benchmark makes before its loop, and kept while the library
// repeats a benchmark to settle its iteration count.
World& world() {
  static World w;
  return w;
}

// Baseline for db_query. It prepares and finalizes on each call, so compiling the SQL is part of
// the measured time. Pass `one` only with SQL that has a parameter; it is bound to 500.
void bare_select(sqlite3* conn, const char* sql, bool one) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
  if (one) sqlite3_bind_int64(stmt, 1, 500);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
    benchmark::DoNotOptimize(sqlite3_column_double(stmt, 2));
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 3));
  }
  sqlite3_finalize(stmt);
}

constexpr const char* kOneRowSql = "SELECT id, title, score, n FROM t WHERE id = ?";
constexpr const char* kAllRowsSql = "SELECT id, title, score, n FROM t";

void BM_DbQuery1Row_Bare(benchmark::State& s) {
  auto* db = world().state.try_get<lumora::db::DbState>();
  for (auto _ : s) bare_select(db->conn, kOneRowSql, true);
}

void BM_DbQuery1Row_Dispatch(benchmark::State& s) {
  World& w = world();
  // Serialised before the loop, so decoding the arguments is timed but building them is not. SQL
  // and id match the bare variant, which leaves the bridge as the difference.
  const std::string args = nlohmann::json{{"sql", kOneRowSql}, {"params", {500}}}.dump();
  for (auto _ : s) benchmark::DoNotOptimize(lumora::dispatch_command("db_query", args, w.state));
}

void BM_DbQuery1000Rows_Bare(benchmark::State& s) {
  auto* db = world().state.try_get<lumora::db::DbState>();
  for (auto _ : s) bare_select(db->conn, kAllRowsSql, false);
}

void BM_DbQuery1000Rows_Dispatch(benchmark::State& s) {
  World& w = world();
  const std::string args =
      nlohmann::json{{"sql", kAllRowsSql}, {"params", nlohmann::json::array()}}.dump();
  for (auto _ : s) benchmark::DoNotOptimize(lumora::dispatch_command("db_query", args, w.state));
}

// There is no fsync, so the time covers handing the bytes to the kernel, not their arrival on the
// disk.
int plain_write(const fs::path& p, const std::vector<std::uint8_t>& data) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const ssize_t n = ::write(fd, data.data(), data.size());
  ::close(fd);
  return n == static_cast<ssize_t>(data.size()) ? 0 : 1;
}

// Each iteration writes a new file, as a paper_store does.
void BM_PlainWrite25MiB(benchmark::State& s) {
  World& w = world();
  const fs::path dir = w.root / "plain";
  fs::create_directories(dir);
  int i = 0;
  for (auto _ : s) {
    const fs::path p = dir / (std::to_string(i++) + ".pdf");
    benchmark::DoNotOptimize(plain_write(p, w.pdf));
    // Removal is untimed, and keeps the files from piling up by 25 MiB per iteration.
    s.PauseTiming();
    fs::remove(p);
    s.ResumeTiming();
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kPdfBytes));
}

void BM_PaperStore25MiB_FromJson(benchmark::State& s) {
  World& w = world();
  for (auto _ : s) {
    auto r = lumora::dispatch_command("paper_store", w.store_args, w.state);
    s.PauseTiming();
    if (!r || !r->ok) {
      // SkipWithError does not leave the loop by itself, hence the break.
      s.SkipWithError("paper_store failed");
      break;
    }
    auto answer = nlohmann::json::parse(r->body);
    fs::remove(w.root / "app.lumora.desktop" / answer[1].get<std::string>());
    s.ResumeTiming();
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kPdfBytes));
}

void BM_Decode25MiB(benchmark::State& s) {
  World& w = world();
  // The nine characters skipped are {"bytes": and the view starts at the bracket. The closing
  // brace left at the end does not matter, since decoding stops at the array's own ]. Changing the
  // prefix in World means changing this offset.
  const std::string_view array = std::string_view(w.store_args).substr(9);
  std::vector<std::uint8_t> out;
  for (auto _ : s) benchmark::DoNotOptimize(lumora::bytes::decode_json_array(array, out));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kPdfBytes));
}

// Reads back the paper that World's constructor stored. Set against BM_Encode25MiB, it shows what
// reading and dispatch add to encoding.
void BM_PaperRead25MiB_ToJson(benchmark::State& s) {
  World& w = world();
  for (auto _ : s)
    benchmark::DoNotOptimize(lumora::dispatch_command("paper_read", w.read_args, w.state));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kPdfBytes));
}

void BM_Encode25MiB(benchmark::State& s) {
  World& w = world();
  for (auto _ : s) benchmark::DoNotOptimize(lumora::bytes::to_json_array(w.pdf));
  s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * kPdfBytes));
}

}  // namespace

BENCHMARK(BM_DbQuery1Row_Bare);
BENCHMARK(BM_DbQuery1Row_Dispatch);
BENCHMARK(BM_DbQuery1000Rows_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbQuery1000Rows_Dispatch)->Unit(benchmark::kMicrosecond);
// Measured in real time, because waiting for the disk does not count as CPU time.
BENCHMARK(BM_PlainWrite25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaperStore25MiB_FromJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode25MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaperRead25MiB_ToJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode25MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
