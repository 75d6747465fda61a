/*
 * Exercises the file helpers on a real temporary folder: atomic replacement, owner-only modes,
 * setting corrupt files aside and sweeping temporaries left by dead processes. The fixture gives
 * each of its tests an empty folder and deletes it afterwards. Tests compare the folder's full
 * listing with the expected names, so a leftover temporary shows up as an extra entry. One test
 * without the fixture pins the layout of indented JSON.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/json_indent.h"

namespace fs = std::filesystem;
using namespace sh;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests apart when they run in parallel processes.
        dir_ = fs::temp_directory_path() / ("atomic_file_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Ids are reused, so a run that died before TearDown may have left a folder of this name.
        // Its files would upset the listings and sweep counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Drops the file type bits, leaving the permissions to compare with values such as 0600.
        return st.st_mode & 0777;
    }
    fs::path dir_;
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    const fs::path target = dir_ / "a.json";
    files::write_atomic(target, "first");
    files::WriteOptions secret;
    secret.owner_only = true;
    // The target already exists from a write without owner_only, so this shows that the option
    // also applies when a file is replaced, not just when it is created.
    files::write_atomic(target, "second", secret);
    EXPECT_EQ(files::read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"a.json"});
}

TEST_F(AtomicFile, FailedReplaceKeepsTheTargetAndLeavesNoTemporary) {
    const fs::path target = dir_ / "busy";
    fs::create_directories(target / "inside");  // rename of a file over a non-empty folder fails
    EXPECT_THROW(files::write_atomic(target, "new"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"busy"});
    // A temporary named by the caller is the caller's to keep.
    files::WriteOptions named;
    named.temp = dir_ / "busy.staged";
    EXPECT_THROW(files::write_atomic(target, "new", named), fs::filesystem_error);
    EXPECT_EQ(files::read_file(dir_ / "busy.staged"), "new");
}

TEST_F(AtomicFile, ContentInPiecesIsWrittenInOrder) {
    const fs::path target = dir_ / "pieces.json";
    const std::string big(100000, 'x');
    // The empty piece must add nothing and must not end the write early: 1 + 0 + 100000 + 1 =
    // 100002 bytes are expected.
    const std::string_view pieces[] = {"{", "", big, "}"};
    files::write_atomic(target, pieces);
    EXPECT_EQ(files::read_file(target), "{" + big + "}");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"pieces.json"});
}

TEST_F(AtomicFile, ConcurrentWritersOfOneFileNeverShareATemporary) {
    const fs::path target = dir_ / "shared.json";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Each thread writes one repeated letter, 'a' to 'd', at the same length. A torn file
            // then shows as a wrong size or as a byte that differs from the first.
            const std::string body(4096, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i) files::write_atomic(target, body);
        });
    for (auto& w : writers) w.join();
    const std::string got = files::read_file(target);
    // Has to be an ASSERT: the next check reads got[0], which means nothing for an empty file.
    ASSERT_EQ(got.size(), 4096u);
    EXPECT_EQ(got, std::string(4096, got[0]));  // one writer's whole content, never a mix
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"shared.json"});
}

TEST_F(AtomicFile, OwnerOnlyFolderKeepsParentsOrdinary) {
    const fs::path leaf = dir_ / "data" / "cards";
    files::ensure_directory(leaf, true);
    files::ensure_directory(leaf, true);  // existing: no error
    EXPECT_EQ(mode_of(leaf), 0700u);
    EXPECT_NE(mode_of(dir_ / "data"), 0700u);
    // Existing is accepted just for folders; a regular file at the path is an error.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_THROW(files::ensure_directory(dir_ / "file", true), fs::filesystem_error);
}

TEST_F(AtomicFile, SetAsideNeverOverwritesAnEarlierCopy) {
    const fs::path file = dir_ / "1.json";
    std::ofstream(file) << "one";
    const fs::path first = files::set_aside_corrupt(file);
    // set_aside_corrupt moved the file away, so it is created again. The two calls come so close
    // together that a coarse time in the name could not tell the copies apart.
    std::ofstream(file) << "two";
    const fs::path second = files::set_aside_corrupt(file);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.filename().string().starts_with("1.json.corrupt-"));
    EXPECT_EQ(files::read_file(first), "one");
    EXPECT_EQ(files::read_file(second), "two");
    EXPECT_FALSE(fs::exists(file));
    // Removing a file that is already gone answers false and does not throw.
    EXPECT_FALSE(files::remove_durable(file));
}

TEST(JsonIndent, HostLayout) {
    const Json v = parse_json(R"({"a": [1, {"b": []}], "c": {}, "d": "ü\n", "e": 1.0})");
    // Two spaces per level, empty containers on one line, no newline at the end. "ü" stays as it
    // is, the line break stays escaped, and 1.0 keeps its fraction.
    EXPECT_EQ(
        dump_json_indented(v),
        "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {},\n  \"d\": \"ü\\n\",\n  \"e\": 1.0\n}");
    EXPECT_EQ(dump_json_indented(parse_json("[]")), "[]");
}

TEST_F(AtomicFile, StaleCopiesOfGoneWritersAreRemovedOnce) {
    // Yields an id that belongs to no running process. The waitpid is needed because an unreaped
    // child still holds its id; _exit keeps the child from running the test program's exit
    // handlers.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string me = std::to_string(::getpid()), dead = std::to_string(gone);
    struct Case {
        std::string name;
        bool old;  // written long before this process began
        bool kept;
    };
    // A name is swept when it ends in ".<pid>-<digits>.tmp" and its writer is gone. For this
    // process's own id the file's age decides, since an earlier process may have had the same id.
    const std::vector<Case> cases = {
        {"7.json." + dead + "-1.tmp", false, false},
        {"7.json." + me + "-900002.tmp", true, false},  // this id, an earlier process
        {"7.json." + me + "-900003.tmp", false, true},  // this process's own write
        {"a-b.json." + dead + "-12.tmp", false, false},
        {"7.json.tmp", false, true},  // a caller's own name
        {"7.json." + dead + "-x.tmp", false, true},
        {"7.json." + dead + ".tmp", false, true},
        {"7.json", false, true},
    };
    for (const Case& c : cases) {
        files::write_atomic(dir_ / c.name, "K-SECRET");
        if (c.old) {
            // Moves access and modification time back by years, well before this process started.
            const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
            ::utimensat(AT_FDCWD, (dir_ / c.name).c_str(), times, 0);
        }
    }
    // The three rows with kept == false: two from the dead id and the old one with this id.
    EXPECT_EQ(files::remove_stale_temps(dir_), 3u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.kept) << c.name;

    // Once per folder: a copy left after the first sweep stays until the next process.
    files::remove_stale_temps_once(dir_);
    files::write_atomic(dir_ / ("8.json." + dead + "-1.tmp"), "K");
    files::remove_stale_temps_once(dir_);
    EXPECT_TRUE(fs::exists(dir_ / ("8.json." + dead + "-1.tmp")));
    // A missing folder counts as nothing to sweep, not as an error.
    EXPECT_EQ(files::remove_stale_temps(dir_ / "missing"), 0u);
}
