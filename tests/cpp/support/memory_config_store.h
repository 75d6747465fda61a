#pragma once
// An in-memory configuration store for C++ tests: the host's contract
// (copies out, deep-merge in, its own lock) without Python.
#include <mutex>

#include "host/config_store.h"

namespace sh::testing {

class MemoryConfigStore final : public host::ConfigStore {
public:
    explicit MemoryConfigStore(Json doc = Json::object()) : doc_(std::move(doc)) {}
    Json section(std::string_view name) override {
        std::lock_guard lk(mutex_);
        auto it = doc_.find(std::string(name));
        return it != doc_.end() && it->is_object() ? *it : Json::object();
    }
    Json get() override {
        std::lock_guard lk(mutex_);
        return doc_;
    }
    void update(const Json& patch) override {
        std::lock_guard lk(mutex_);
        host::deep_merge(doc_, patch);
    }
    Json feature(std::string_view name, const Json& default_value) override {
        std::lock_guard lk(mutex_);
        auto f = doc_.find("features");
        if (f == doc_.end() || !f->is_object()) return default_value;
        auto it = f->find(std::string(name));
        return it != f->end() ? *it : default_value;
    }

private:
    std::mutex mutex_;
    Json doc_;
};

}  // namespace sh::testing
