// Entry tests per second for the exclusion rules, the way the planners use
// them: one test per scanned entry, with the page's preset patterns and the
// paths of an ordinary home folder.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/exclusions.h"

namespace {

using kova::sync_engine::ExclusionList;
using kova::sync_engine::is_entry_excluded;

// Returns a function-local static, built once on first call and then shared by reference. Callers
// that add patterns copy it first, so the 13 presets themselves never change between benchmarks.
const std::vector<std::string>& preset_patterns() {
  static const std::vector<std::string> patterns = {
      "*.tmp",         "~$*",   "~*.*",  "node_modules/*", ".git/*",      "target/*",    "dist/*",
      "__pycache__/*", "*.bak", "*.swp", "Thumbs.db",      "desktop.ini", "$RECYCLE.BIN"};
  return patterns;
}

// Folders the user unticked in the tree, sent with the presets.
std::vector<std::string> presets_and_unticked_folders() {
  // Starts from a copy of the 13 presets and appends 10 absolute folder paths, giving 23 patterns.
  // Literal whole paths sit beside the wildcard presets in one list.
  std::vector<std::string> patterns = preset_patterns();
  for (const char* folder :
       {"/home/anna/Documents/Archiv", "/home/anna/Videos", "/home/anna/Downloads/ISO", "/home/anna/.cache",
        "/home/anna/Musik/Hörbücher", "/home/anna/Documents/Projekte/Alt", "/home/anna/.local/share/Trash",
        "/home/anna/Bilder/Urlaub 2019", "/home/anna/snap", "/home/anna/.mozilla"}) {
    patterns.emplace_back(folder);
  }
  return patterns;
}

// Each test takes two inputs: the absolute path and the same path relative to the scanned root.
// Both are passed to excludes() or is_entry_excluded().
struct Entry {
  std::string path;
  std::string relative;
};

// Ends in a slash so under_root can join by plain concatenation. For example, "Desktop/notes.txt"
// gives the path kRoot + "Desktop/notes.txt" and the relative "Desktop/notes.txt".
constexpr std::string_view kRoot = "/home/anna/";

Entry under_root(std::string_view relative) {
  return Entry{std::string(kRoot) + std::string(relative), std::string(relative)};
}

// 22 ASCII paths. They include names that appear in the presets (Thumbs.db, node_modules, .git,
// target, dist, __pycache__), the suffixes .swp, .bak and .tmp, and the ~$ prefix, beside ordinary
// files.
std::vector<Entry> ascii_entries() {
  std::vector<Entry> entries;
  for (const char* relative : {
           "Documents/Reports/2023/Q4/summary.pdf",
           "Documents/Reports/2023/Q4/figures/chart_revenue.png",
           "Documents/letters/insurance_2022.odt",
           "Documents/letters/~$surance_2022.docx",
           "Pictures/Camera/IMG_20230714_181502.jpg",
           "Pictures/Camera/IMG_20230714_181533.jpg",
           "Pictures/Thumbs.db",
           "Music/Artist Name/Album (2011)/03 - Track Title.flac",
           "code/webshop/src/components/Checkout/PaymentForm.tsx",
           "code/webshop/node_modules/react-dom/cjs/react-dom.development.js",
           "code/webshop/dist/assets/index-4f3c1a2b.js",
           "code/webshop/.git/objects/pack/pack-9a8b7c6d5e4f.pack",
           "code/engine/target/debug/deps/libserde-1234abcd.rlib",
           "code/engine/src/planner/compare.rs",
           "code/tools/__pycache__/helpers.cpython-311.pyc",
           "code/tools/scripts/migrate_users.py",
           "code/tools/scripts/.migrate_users.py.swp",
           "Desktop/notes.txt",
           "Desktop/notes.txt.bak",
           "Downloads/setup-1.4.2.tmp",
           "Downloads/manual.pdf",
           "Videos/Holiday/clip0001.mp4",
       }) {
    entries.push_back(under_root(relative));
  }
  return entries;
}

// 12 paths with multibyte UTF-8 text in Latin, Cyrillic, Greek and CJK scripts. mixed_entries
// appends them to the ASCII set for 34 entries in all.
std::vector<Entry> non_ascii_entries() {
  std::vector<Entry> entries;
  for (const char* relative : {
           "Documents/Projekte/Übersicht 2024/Bericht_final.docx",
           "Documents/Projekte/Übersicht 2024/Anhänge/Kostenschätzung.xlsx",
           "Documents/Projekte/Übersicht 2024/~$richt_final.docx",
           "Documents/Steuer/Erklärung 2023/Belege/Quittung_Bäckerei.pdf",
           "Musik/Hörbücher/Kapitel 01 – Einführung.mp3",
           "Bilder/Urlaub in Österreich/Straße am Fluß.jpg",
           "Bilder/Urlaub in Österreich/Thumbs.db",
           "Документы/Отчёты/отчёт_за_март.pdf",
           "Έγγραφα/Σημειώσεις/ΣΗΜΕΙΩΣΗ.txt",
           "写真/2023年/旅行/IMG_0001.HEIC",
           "Projekte/Büro-App/node_modules/größe/index.js",
           "Projekte/Büro-App/src/Übersetzung.ts",
       }) {
    entries.push_back(under_root(relative));
  }
  return entries;
}

std::vector<Entry> mixed_entries() {
  std::vector<Entry> entries = ascii_entries();
  // Moves each element out of the temporary vector, which is destroyed at the end of the loop, so
  // the strings are not copied.
  for (Entry& e : non_ascii_entries()) entries.push_back(std::move(e));
  return entries;
}

// The list is built once, before the timed loop, so only excludes() is measured. Each iteration
// tests every entry, so items processed is iterations × entries.
void run_compiled(benchmark::State& state, const std::vector<std::string>& patterns,
                  const std::vector<Entry>& entries) {
  const ExclusionList list(patterns);
  std::size_t excluded = 0;
  for (auto _ : state) {
    for (const Entry& e : entries) excluded += list.excludes(e.path, e.relative) ? 1 : 0;
  }
  // Keeps the compiler from dropping the calls, whose results would otherwise be unused.
  benchmark::DoNotOptimize(excluded);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
  // The inputs are fixed, so the share is the same in every iteration. If k of 22 entries are
  // excluded over n iterations, this is k·n/(22·n) = k/22.
  state.counters["excluded_share"] =
      static_cast<double>(excluded) / static_cast<double>(state.iterations() * entries.size());
}

// Passes the raw pattern strings on every call, so any preparation inside is_entry_excluded is
// timed too. Against BM_ExclusionList_Presets_Mixed, on the same inputs, this shows what building
// the list once saves.
void run_one_shot(benchmark::State& state, const std::vector<std::string>& patterns,
                  const std::vector<Entry>& entries) {
  std::size_t excluded = 0;
  for (auto _ : state) {
    for (const Entry& e : entries) excluded += is_entry_excluded(e.path, e.relative, patterns) ? 1 : 0;
  }
  benchmark::DoNotOptimize(excluded);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}

// Ascii, NonAscii and Mixed use the same presets, so their difference is the cost of the path text
// alone.
void BM_ExclusionList_Presets_Ascii(benchmark::State& state) {
  run_compiled(state, preset_patterns(), ascii_entries());
}
void BM_ExclusionList_Presets_NonAscii(benchmark::State& state) {
  run_compiled(state, preset_patterns(), non_ascii_entries());
}
void BM_ExclusionList_Presets_Mixed(benchmark::State& state) {
  run_compiled(state, preset_patterns(), mixed_entries());
}
// The same 34 mixed entries, but tested against all 23 patterns.
void BM_ExclusionList_PresetsAndUnticked_Mixed(benchmark::State& state) {
  run_compiled(state, presets_and_unticked_folders(), mixed_entries());
}
void BM_IsEntryExcluded_Presets_Mixed(benchmark::State& state) {
  run_one_shot(state, preset_patterns(), mixed_entries());
}

// Only the list's construction is timed: preset_patterns() returns the static vector, built before
// the first iteration.
void BM_ExclusionList_Compile_Presets(benchmark::State& state) {
  for (auto _ : state) {
    ExclusionList list(preset_patterns());
    benchmark::DoNotOptimize(list);
  }
}

}  // namespace

// Each BENCHMARK registers one function with the library's runner, which runs and reports them in
// this order.
BENCHMARK(BM_ExclusionList_Presets_Ascii);
BENCHMARK(BM_ExclusionList_Presets_NonAscii);
BENCHMARK(BM_ExclusionList_Presets_Mixed);
BENCHMARK(BM_ExclusionList_PresetsAndUnticked_Mixed);
BENCHMARK(BM_IsEntryExcluded_Presets_Mixed);
BENCHMARK(BM_ExclusionList_Compile_Presets);
