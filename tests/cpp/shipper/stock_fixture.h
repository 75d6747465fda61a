/*
 * Sets the host's base directory service to a fresh temporary folder before a test, and unsets it
 * before deleting the folder. `stock` writes through the card pool's own `add`, while `bytes` and
 * `record` read the file straight from disk. A test can thus check the stored file itself, not the
 * pool's account of it.
 */
#pragma once
// A real base directory of its own for every test, with helpers to fill an
// item's card file and read it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cardpool/cardpool.h"
#include "host/base_dir.h"

namespace shiptest {

namespace fs = std::filesystem;

class StockDir : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("shipper_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left cards here.
        fs::remove_all(base_);
        fs::create_directories(base_);
        sh::host::set_base_dir_service(std::make_shared<sh::host::FixedBaseDir>(base_.string()));
    }
    void TearDown() override {
        sh::host::set_base_dir_service(nullptr);
        fs::remove_all(base_);
    }
    fs::path card(const std::string& id) const { return base_ / "data" / "cards" / (id + ".json"); }
    void stock(const std::string& id, const std::string& keys) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(sh::cardpool::add(id, keys)["ok"].get<bool>());
    }
    std::string bytes(const std::string& id) const {
        std::ifstream in(card(id), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    sh::Json record(const std::string& id) const { return sh::Json::parse(bytes(id)); }
    fs::path base_;
};

}  // namespace shiptest
