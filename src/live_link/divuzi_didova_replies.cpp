// DivuziDidova: buyers' items, sending, the automatic reply pipeline and the
// admin dry runs, wired to the client's own state.
#include "live_link/admin_tests.h"
#include "live_link/divuzi_didova.h"
#include "live_link/item_context.h"

namespace sh::live {

// Sets chat_ and replies_, which dispatch_from and auto_reply use without a null check, so it must
// run before the first push is dispatched.
void DivuziDidova::build_reply_path() {
    // The connection and the stop flag go in as functions, so that a reconnect or a stop after
    // this point is seen when they are called; values captured here would go stale.
    chat_ = std::make_unique<ChatSender>(
        store_, apis_, ChatLink{[this] { return current_connection(); }, [this] { return stop_requested(); }});
    ReplyLink link;
    link.user_item = [this](const std::string& sender_id) { return get_user_item(sender_id); };
    // Captures the store pointer itself rather than the client, unlike the links that capture
    // this.
    link.item_plan = [store = store_](const Json& item_id) { return live::item_plan(*store, item_id); };
    link.send_text = [this](const std::string& cid, const std::string& to, const std::string& text,
                            const std::string& seller) { chat_->send_text(cid, to, text, seller); };
    link.send_image = [this](const std::string& cid, const std::string& to, const std::string& image,
                             const std::string& seller) { chat_->send_image(cid, to, image, seller); };
    // Read at call time, since the account's login can change while the client lives.
    link.seller = [this] { return myid(); };
    // An AI job keeps the client alive until it has sent (or given up).
    link.keep_alive = [this]() -> std::shared_ptr<void> { return weak_from_this().lock(); };
    replies_ =
        std::make_unique<ReplyPipeline>(ReplyServices{store_, state_, ai_, safety_, reply_rules_}, std::move(link));
}

std::optional<Json> DivuziDidova::get_user_item(const std::string& user_id, const std::string& cid) const {
    return user_item_context(tracker_, *store_, user_id, cid);
}

// The live:: qualifier is required: inside the class the bare name finds this member, which hides
// the free function.
Json DivuziDidova::item_plan(const Json& item_id) const { return live::item_plan(*store_, item_id); }
std::string DivuziDidova::item_desc(const Json& item_id) const { return live::item_desc(*store_, item_id); }
std::string DivuziDidova::item_talk(const Json& item_id) const { return live::item_talk(*store_, item_id); }

Json DivuziDidova::test_reply(std::string_view text) { return live::test_reply(*reply_rules_, *store_, text); }

// Built from the item id alone; unlike get_user_item it needs no tracked buyer.
Json DivuziDidova::item_ctx(const Json& item_id) const { return admin_item_context(*store_, item_id); }

// An AI agent is required even when with_ai is false, because ai_ is dereferenced to pass it on.
Json DivuziDidova::test_item_plan(const Json& item_id, const Json& text, bool with_ai) {
    if (!ai_) throw std::runtime_error("no AI agent");
    return live::test_item_plan(*store_, *reply_rules_, *ai_, item_id, text, with_ai);
}

}  // namespace sh::live
