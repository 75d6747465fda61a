/*
 * Looks a pattern up in a mutex-guarded map and, on a miss, compiles it between two short locked
 * sections.
 */
#include "item_plans/keyword_regex.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace sh::plans {

namespace {

constexpr size_t kCacheSize = 512;

}  // namespace

std::shared_ptr<const Regex> keyword_regex(std::string_view pattern) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
    const std::string key(pattern);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    RegexOptions options;
    options.caseless = true;
    auto compiled = std::make_shared<const Regex>(pattern, options);  // compiled outside the lock
    std::lock_guard<std::mutex> lock(mutex);
    // Emptying the whole map leaves running matches alone, since each caller holds its own
    // shared_ptr.
    if (cache.size() >= kCacheSize) cache.clear();
    // If two threads compile the same new pattern, emplace keeps the entry that came first.
    cache.emplace(key, compiled);
    return compiled;
}

}  // namespace sh::plans
