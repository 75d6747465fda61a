#pragma once
// An in-memory configuration store for C++ tests: the host's contract
// (copies out, deep-merge in, its own lock) without Python; `fail_calls`
// makes every call throw, as a failing host store would.
#include <atomic>
#include <mutex>

#include "host/config_store.h"

namespace sh::testing {

class MemoryConfigStore final : public host::ConfigStore {
public:
    explicit MemoryConfigStore(Json doc = Json::object()) : doc_(std::move(doc)) {}
    Json section(std::string_view name) override {
        std::lock_guard lk(mutex_);
        check("section");
        auto it = doc_.find(std::string(name));
        return it != doc_.end() && it->is_object() ? *it : Json::object();
    }
    Json get() override {
        std::lock_guard lk(mutex_);
        check("get");
        return doc_;
    }
    void update(const Json& patch) override {
        std::lock_guard lk(mutex_);
        check("update");
        host::deep_merge(doc_, patch);
    }
    Json feature(std::string_view name, const Json& default_value) override {
        std::lock_guard lk(mutex_);
        check("feature");
        auto f = doc_.find("features");
        if (f == doc_.end() || !f->is_object()) return default_value;
        auto it = f->find(std::string(name));
        return it != f->end() ? *it : default_value;
    }

    std::atomic<bool> fail_calls{false};

private:
    void check(const char* op) const {
        if (fail_calls.load()) throw host::HostError(std::string("config store unavailable (") + op + ")");
    }

    std::mutex mutex_;
    Json doc_;
};

}  // namespace sh::testing
