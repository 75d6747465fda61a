// app.lister: the description of the module's public face (docstrings,
// signatures, stub types) and the engine's repr.
#include "py/api_table.h"

namespace sh::py {

namespace {

#define SUBMIT_RESULT "{\"ok\": True, \"task_id\", \"total\", \"dry_run\", ...} (queued) or {\"error\": text}."

constexpr ApiEntry kApi[] = {
    {"", "",
     "The listing engine: the listing configuration, the local item list, templates, pictures, categories and "
     "publish payloads, the task queue with its worker thread (publish, copy, take-down, re-price) and the "
     "online catalog of every account. Every Lister method may be called from any host thread."},
    {"DEFAULT_LISTING", "dict[str, Any]", "The listing settings the configuration's listing section is laid over."},
    {"DEFAULT_SERVICE_STOCK", "int", "The stock of a service listing that sets none."},
    {"DELIVERY_MODES", "list[str]", "The delivery modes a template may choose."},
    {"ITEM_STATUS", "list[str]", "The statuses of a local item."},
    {"STUFF_STATUS", "dict[str, int]", "Item condition label -> the marketplace's condition code."},
    {"PUBLISH_SCENE", "str", "The publish scene sent with every publish payload."},
    {"PUBLISH_UNIQUE_CODE", "str", "The publish form code sent with every publish payload."},
    {"TASK_STATUS", "list[str]", "The states of a listing task."},
    {"notifier_mod", "types.ModuleType | None", "The host's notifier module, None when the host has none."},
    {"parse_item_id", "(text: str) -> str", "The one item id in a pasted text or item link, \"\" when none."},
    {"split_item_ids", "(raw_text: str) -> list[tuple[str, str]]",
     "The pasted text cut into chunks, each paired with the item id found in it (\"\" when none)."},
    {"init_lister", "(config_store: Any, state: Any = None, store: Any = None) -> Lister",
     "Builds the module-wide Lister (replacing an earlier one) and returns it; does not start its worker."},
    {"get_lister", "() -> Lister | None", "The module-wide Lister, None before init_lister."},
    {"Lister", "",
     "The listing engine over the host's configuration store (the listing section), runtime state and event "
     "store; the accounts' API clients come from the attached client provider."},
    {"Lister.__init__", "(self, config_store: Any, state: Any = None, store: Any = None) -> None",
     "An engine over the host's services; starts nothing."},
    {"Lister.config", "Any", "The host's configuration store."},
    {"Lister.state", "Any", "The host's runtime state, or None."},
    {"Lister.store", "Any", "The host's event store, or None."},
    {"Lister.cfg", "(self) -> dict[str, Any]", "The listing section over DEFAULT_LISTING, read anew."},
    {"Lister.enabled", "(self) -> bool", "The listing engine's master switch."},
    {"Lister.dry_run", "(self) -> bool", "Whether tasks record results without contacting the marketplace."},
    {"Lister.attach_client_provider", "(self, provider: Callable[[str], tuple[object, str]] | None) -> None",
     "provider(account_id) gives (the account's MarketApis or None, its display name); \"\" asks for the "
     "default account. None detaches."},
    {"Lister.status", "(self) -> dict[str, Any]",
     "{\"enabled\", \"dry_run\", \"templates\", \"tasks\", \"queued\", \"running\", \"ok\", \"fail\", \"alive\", "
     "\"delivery_modes\", \"stuff_status\", \"defaults\"}."},
    {"Lister.my_items", "(self) -> list[dict[str, Any]]", "The local item list, every entry normalised."},
    {"Lister.save_my_items", "(self, items: Sequence[dict[str, Any]]) -> list[dict[str, Any]]",
     "Writes the whole local item list (normalised, empty and repeated ids dropped) and returns it."},
    {"Lister.add_my_items", "(self, raw_text: str, account_id: str = '', note: str = '') -> dict[str, Any]",
     "Adds the items of a pasted text (ids or links): {\"ok\": True, \"added\", ..., \"total\"} or {\"error\"}."},
    {"Lister.remove_my_items", "(self, item_ids: Sequence[str | int]) -> dict[str, Any]",
     "Removes items from the local list: {\"ok\": True, \"removed\", \"total\"} or {\"error\"}."},
    {"Lister.check_my_items", "(self, item_ids: Sequence[str | int] | None = None, account_id: str = '') -> "
     "dict[str, Any]",
     "Checks local items online (blocks on the gateway): {\"ok\", \"checked_ok\", \"checked_fail\", ..., \"items\"}."},
    {"Lister.templates", "(self) -> list[dict[str, Any]]", "The listing templates, normalised."},
    {"Lister.save_templates", "(self, templates: Sequence[dict[str, Any]]) -> list[dict[str, Any]]",
     "Writes the whole template list and returns what was written."},
    {"Lister.validate_template", "(self, tpl: dict[str, Any]) -> str | None",
     "None when the template may be published, else the first failed check's text."},
    {"Lister.upload_images", "(self, images: Sequence[str], apis: object = None) -> dict[str, Any]",
     "Uploads a template's pictures: {\"infos\": [image info], \"errors\": [text]}."},
    {"Lister.recommend_category",
     "(self, title: str, image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: object = None) -> "
     "dict[str, Any]",
     "The marketplace's category guess for a title and pictures (cached per account), or {\"error\"}."},
    {"Lister.ensure_category",
     "(self, tpl: dict[str, Any], image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: object = None) -> "
     "dict[str, Any]",
     "The template's own category when it has one, else the recogniser's."},
    {"Lister.get_location", "(self, account_id: str = '', apis: object = None) -> dict[str, Any]",
     "The account's default publish address (cached per account), or {\"error\"}."},
    {"Lister.build_payload",
     "(self, tpl: dict[str, Any], apis: object = None, account_id: str = '', image_infos: Sequence[dict[str, Any]] | "
     "None = None, cat_info: dict[str, Any] | None = None, location: dict[str, Any] | None = None) -> dict[str, Any]",
     "The publish payload of a template for one account, or {\"error\": text}."},
    {"Lister.fetch_source_item", "(self, account_id: str, item_id: str | int) -> dict[str, Any]",
     "An online item of the account read back as a template (the source of a copy), or {\"error\"}."},
    {"Lister.list_my_items", "(self, account_id: str, page: int = 1, page_size: int = 20) -> dict[str, Any]",
     "One page of the account's online items, or {\"error\"}."},
    {"Lister.list_all_my_items", "(self, account_id: str, limit: int = 200) -> dict[str, Any]",
     "Up to limit online items of the account, or {\"error\"}."},
    {"Lister.sync_from_online",
     "(self, account_id: str, limit: int = 200, online_items: Sequence[dict[str, Any]] | None = None) -> dict[str, "
     "Any]",
     "Merges the account's online items into the local list: the counts of what changed, or {\"error\"}."},
    {"Lister.fetch_desc",
     "(self, item_ids: Sequence[str | int] | None = None, account_id: str = '', limit: int = 30, interval: float = "
     "0.6) -> "
     "dict[str, Any]",
     "Fetches the descriptions of local items that lack one, interval seconds apart (blocks)."},
    {"Lister.catalog", "(self, account_id: str = '', limit: int = 200, refresh: bool = True) -> dict[str, Any]",
     "The local items with their online state (refresh: read the marketplace first)."},
    {"Lister.recognize", "(self, title: str, images: Sequence[str], account_id: str, upload: bool = True) -> "
     "dict[str, Any]",
     "Uploads the pictures and asks for the item's category, or {\"error\"}."},
    {"Lister.locate", "(self, account_id: str) -> dict[str, Any]", "The account's default publish address, or "
     "{\"error\"}."},
    {"Lister.preview_payload", "(self, tpl: dict[str, Any], account_id: str = '') -> dict[str, Any]",
     "The publish payload a template would produce, with placeholders for what is not known yet."},
    {"Lister.get_task", "(self, task_id: str) -> dict[str, Any] | None", "The task record of that id, or None."},
    {"Lister.list_tasks", "(self, limit: int = 20) -> list[dict[str, Any]]", "Copies of the newest tasks, newest "
     "first."},
    {"Lister.cancel_task", "(self, task_id: str) -> dict[str, Any]",
     "Cancels a pending or running task: {\"ok\": True, \"cancelled\": \"pending\" | \"running\"} or {\"error\"}."},
    {"Lister.start", "(self) -> None", "Starts the worker thread unless it runs."},
    {"Lister.stop", "(self) -> None", "Stops the worker thread, waiting at most 3 seconds."},
    {"Lister.recent_published_items", "(self, limit: int = 50) -> list[dict[str, Any]]",
     "The newest successful publish and copy results, at most limit rows."},
    {"Lister.submit_publish", "(self, template: dict[str, Any], accounts: Sequence[str], title_override: str = '') "
     "-> dict[str, Any]",
     "Queues a publish of the template for each account: " SUBMIT_RESULT},
    {"Lister.submit_offshelf", "(self, items: Sequence[dict[str, Any]]) -> dict[str, Any]",
     "Queues the take-down of items ({\"item_id\", \"account_id\"}): " SUBMIT_RESULT},
    {"Lister.submit_offshelf_from_list", "(self, item_ids: Sequence[str | int], account_id: str = '') -> dict[str, "
     "Any]",
     "submit_offshelf for local items by id (ids not listed come back in \"missing\")."},
    {"Lister.submit_edit_price", "(self, items: Sequence[dict[str, Any]]) -> dict[str, Any]",
     "Queues re-pricing ({\"item_id\", \"price\" > 0, \"account_id\"}): " SUBMIT_RESULT},
    {"Lister.submit_edit_price_from_list", "(self, changes: Sequence[dict[str, Any]], account_id: str = '') -> "
     "dict[str, Any]",
     "submit_edit_price for local items by id (ids not listed come back in \"missing\")."},
    {"Lister.submit_copy", "(self, src_item_id: str | int, template: dict[str, Any], accounts: Sequence[str]) -> "
     "dict[str, Any]",
     "Queues a copy of an online item to each account: " SUBMIT_RESULT},
    {"Lister.__repr__", "(self) -> str", "Names the switches, the task count and whether the worker runs."},
};

#undef SUBMIT_RESULT

}  // namespace

void describe_module(pybind11::module_& m) {
    define_status_repr(m, "Lister", {"enabled", "dry_run", "tasks", "alive"});
    apply_api_table(m, kApi);
}

}  // namespace sh::py
