/*
 * Runs the Edge search against a made-up machine, with no real registry or disk behind it.
 * `Machine::lookups` returns three callbacks that answer from the machine's fields, and the file
 * and registry ones also log what was asked. The table test compares the hives read as well as the
 * path returned, so a right path found by a wrong route fails too. The callbacks keep a pointer to
 * the machine, so it must outlive them.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "verify_desk/browser_env.h"

using namespace sh::desk;

namespace {

// A Windows machine as the search sees it: the environment, the files that
// exist, and what each hive's App Paths value reads as.
struct Machine {
    std::map<std::string, std::string> env{{"ProgramFiles", "C:\\Program Files"},
                                           {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                           {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
    std::set<std::string> files;
    RegistryRead hklm, hkcu;
    std::vector<std::string> tested;  // file tests, in order
    std::vector<int> hives_read;

    EdgeLookups lookups() {
        EdgeLookups l;
        l.expand = [this](const std::string& t) {
            std::string out;
            for (size_t i = 0; i < t.size();) {
                // A pair of percent signs counts only when the name between them is in `env`. In
                // `%ProgramFiles(x86)%` the closing sign is at 18, the 17 characters between are
                // looked up, and reading goes on at 19. With an unknown name the opening sign is
                // copied as plain text and the scan moves on by one.
                const size_t end = t[i] == '%' ? t.find('%', i + 1) : std::string::npos;
                if (end != std::string::npos && env.count(t.substr(i + 1, end - i - 1))) {
                    out += env.at(t.substr(i + 1, end - i - 1));
                    i = end + 1;
                } else {
                    out += t[i++];
                }
            }
            return out;
        };
        l.is_regular_file = [this](const std::string& p) {
            tested.push_back(p);
            return files.count(p) > 0;
        };
        l.read_app_path = [this](int hive) {
            hives_read.push_back(hive);
            // Hive 0 is HKLM; any other number reads as HKCU.
            return hive == 0 ? hklm : hkcu;
        };
        return l;
    }
};

const std::string kX86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string k64 = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kUser = "C:\\Users\\u\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kReg = "D:\\Edge\\msedge.exe";

RegistryRead found(std::string data) { return {RegistryRead::found, std::move(data)}; }
RegistryRead os_error() { return {RegistryRead::os_error, {}}; }
RegistryRead failure() { return {RegistryRead::other_failure, {}}; }

TEST(EdgeSearch, InstallFoldersThenTheRegistryInTheirOrder) {
    struct Case {
        const char* what;
        std::set<std::string> files;
        RegistryRead hklm, hkcu;
        std::string expected;
        std::vector<int> hives;
    };
    // The last column shows how far the search went: {} when an install folder answered, {0} when
    // HKLM settled it, {0, 1} when HKCU was read too.
    const std::vector<Case> cases = {
        {"only the per-user install", {kUser}, os_error(), os_error(), kUser, {}},
        {"32-bit and 64-bit folders: the 32-bit one wins", {kX86, k64}, os_error(), os_error(), kX86, {}},
        {"HKCU names a file after HKLM was missing", {kReg}, os_error(), found(kReg), kReg, {0, 1}},
        {"HKLM names a missing file and HKCU has no key", {}, found(kReg), os_error(), "", {0, 1}},
        {"HKLM wins over HKCU", {kReg, "E:\\e.exe"}, found(kReg), found("E:\\e.exe"), kReg, {0}},
        {"data is taken as stored: quotes stay", {kReg}, found("\"" + kReg + "\""), os_error(), "", {0, 1}},
        {"another failure ends the search", {kReg}, failure(), found(kReg), "", {0}},
        {"an empty value is skipped", {kReg}, found(""), found(kReg), kReg, {0, 1}},
    };
    for (const auto& c : cases) {
        // A new machine per case keeps one case's logs out of the next.
        Machine m;
        m.files = c.files;
        m.hklm = c.hklm;
        m.hkcu = c.hkcu;
        EXPECT_EQ(find_edge_with(m.lookups()), c.expected) << c.what;
        EXPECT_EQ(m.hives_read, c.hives) << c.what;
    }
}

TEST(EdgeSearch, AnUndefinedVariableStaysAndNamesNoFile) {
    Machine m;
    m.env.erase("ProgramFiles(x86)");
    m.files = {k64};
    EXPECT_EQ(find_edge_with(m.lookups()), k64);
    // The first file test carries the unexpanded text, which is not in `files`, so the search
    // moves on to the 64-bit folder.
    EXPECT_EQ(m.tested.front(), "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe");
}

}  // namespace
