#include "lister/lister.h"

#include <exception>

#include "base/background.h"
#include "base/log.h"
#include "host/config_store.h"
#include "lister/item_list.h"
#include "lister/listing_config.h"

namespace sh::lister {

double now() { return clock::wall(); }

Lister::Lister(ListerServices services) : services_(std::move(services)) {
    if (!services_.items) services_.items = std::make_shared<ConfigItemShelf>(*services_.config);
}

Json Lister::cfg() const { return read_listing(*services_.config); }
bool Lister::enabled() const { return listing_switch(*services_.config, "enabled", false); }
bool Lister::dry_run() const { return listing_switch(*services_.config, "dry_run", true); }

void Lister::attach_client_provider(std::shared_ptr<ports::ClientProvider> provider) {
    std::shared_ptr<ports::ClientProvider> old;
    {
        std::lock_guard lk(provider_mutex_);
        old = std::exchange(provider_, std::move(provider));
    }
    // `old` is dropped here, outside the lock: dropping a host object may take the GIL
}

std::shared_ptr<ports::ClientProvider> Lister::client_provider() const {
    std::lock_guard lk(provider_mutex_);
    return provider_;
}

ports::AccountClient Lister::apis_for(std::string_view account_id) const {
    auto provider = client_provider();
    if (!provider) return {};
    try {
        return provider->client_for(account_id);
    } catch (const ports::ProviderAnswerError& e) {
        // the refusals built on the missing client name the reason too
        log_warning("获取账号 {} 接口失败: {}", account_id, e.what());
        ports::AccountClient none;
        none.why = e.what();
        return none;
    } catch (const std::exception& e) {
        bg::rethrow_if_passing(e);  // the user's Ctrl-C during a call of the host's ends that call
        log_warning("获取账号 {} 接口失败: {}", account_id, host::shown_error(e));
        return {};
    }
}

LocalItems Lister::my_local_items() const { return read_local_items(item_shelf()); }
Json Lister::my_items() const { return read_items(item_shelf()); }
Json Lister::save_my_items(const Json& items) { return write_items(item_shelf(), items); }

}  // namespace sh::lister
