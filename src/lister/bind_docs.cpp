// app.lister: the description of the module's public face (docstrings,
// signatures, stub types) and the engine's repr.
#include "py/api_table.h"

namespace sh::py {

namespace {

// The ending shared by four docstrings: submit_publish, submit_offshelf, submit_edit_price and
// submit_copy. It is a macro because only adjacent string literals are joined at compile time; a
// named constant could not follow a literal inside a kApi row. For submit_copy the result is
// "Queues a copy of an online item to each account: " and then the braces, so the row's own
// literal has to end with the colon and a space. The two _from_list rows refer to submit_offshelf
// and submit_edit_price instead and add only the "missing" key. The #undef after the table keeps
// the name from reaching further.
#define SUBMIT_RESULT "{\"ok\": True, \"task_id\", \"total\", \"dry_run\", ...} (queued) or {\"error\": text}."

// One row per public name: the name, its signature or type, its text. The empty name stands for
// the module itself, a dotted one for a member of Lister, and a row with an empty signature
// describes the module or the class. Neighbouring literals form one string, so a comma lost
// between signature and text silently merges the two fields. The signatures are plain text, not
// tied to the bindings: a default such as page_size = 20 has to be changed here as well when the
// binding changes. Several rows, such as Lister.upload_images and Lister.my_items, repeat what
// docs.fn passes at the binding, so edit both.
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
    {"notifier_mod", "app._host.NotifierModule | None",
     "The host's notifier module as it stood when this module was imported, None when there was none then (a "
     "later one is not bound here; notices themselves look the module notifier up at each notice)."},
    {"parse_item_id", "(text: str) -> str", "The one item id in a pasted text or item link, \"\" when none."},
    {"split_item_ids", "(raw_text: str) -> list[tuple[str, str]]",
     "The pasted text cut into chunks, each paired with the item id found in it (\"\" when none)."},
    {"init_lister",
     "(config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: app._host.EventStore | None = "
     "None) -> Lister",
     "Builds the module-wide Lister and returns it; does not start its worker. An earlier instance is only "
     "replaced, not stopped: its worker keeps running, so stop a started one before replacing it."},
    {"get_lister", "() -> Lister | None", "The module-wide Lister, None before init_lister."},
    {"Lister", "",
     "The listing engine over the host's configuration store (the listing section), runtime state and event "
     "store; the accounts' API clients come from the attached client provider."},
    {"Lister.__init__",
     "(self, config_store: app._host.ConfigStore, state: app._host.RuntimeState | None = None, store: app._host.EventStore | None "
     "= None) -> None",
     "An engine over the host's services; starts nothing. Raises TypeError when config_store lacks get, section or "
     "update."},
    {"Lister.config", "app._host.ConfigStore", "The host's configuration store."},
    {"Lister.state", "app._host.RuntimeState | None", "The host's runtime state, or None."},
    {"Lister.store", "app._host.EventStore | None", "The host's event store, or None."},
    {"Lister.cfg", "(self) -> dict[str, Any]", "The listing section over DEFAULT_LISTING, read anew."},
    {"Lister.enabled", "(self) -> bool", "The listing engine's master switch."},
    {"Lister.dry_run", "(self) -> bool", "Whether tasks record results without contacting the marketplace."},
    {"Lister.attach_client_provider", "(self, provider: app._host.ClientProvider | None) -> None",
     "provider(account_id) gives (the account's MarketApis or None, its display name); \"\" asks for the "
     "default account. None detaches; anything else that cannot be called raises TypeError. An answer of another "
     "shape counts as no client: the refusals built on it (\"账号凭证不可用\") say what came instead."},
    {"Lister.status", "(self) -> app._records.ListerStatus",
     "{\"enabled\", \"dry_run\", \"templates\", \"tasks\", \"queued\", \"running\", \"ok\", \"fail\", \"alive\", "
     "\"delivery_modes\", \"stuff_status\", \"defaults\"}; when the store cannot be read, from the defaults "
     "(the engine switched off)."},
    {"Lister.my_items", "(self) -> list[app._records.LocalItem]",
     "The local item list, every entry normalised; [] when the store cannot be read (the failure is logged)."},
    {"Lister.save_my_items", "(self, items: Sequence[Mapping[str, Any]]) -> list[app._records.LocalItem]",
     "Writes the whole local item list (normalised, empty and repeated ids dropped) and returns it."},
    {"Lister.add_my_items", "(self, raw_text: str, account_id: str = '', note: str = '') -> app._records.ItemsAdded",
     "Adds the items of a pasted text (ids or links): {\"ok\": True, \"added\", ..., \"total\"} or {\"error\"}."},
    {"Lister.remove_my_items", "(self, item_ids: app._records.ItemIds) -> app._records.ItemsRemoved",
     "Removes items from the local list: {\"ok\": True, \"removed\", \"total\"} or {\"error\"} (also for a bare "
     "str: a list of ids is taken)."},
    {"Lister.check_my_items", "(self, item_ids: app._records.ItemIds | None = None, account_id: str = '') -> "
     "dict[str, Any]",
     "Checks local items online (blocks on the gateway): {\"ok\", \"checked_ok\", \"checked_fail\", ..., \"items\"}."},
    {"Lister.templates", "(self) -> list[app._records.ListingTemplate]", "The listing templates, normalised."},
    {"Lister.save_templates", "(self, templates: Sequence[Mapping[str, Any]]) -> list[app._records.ListingTemplate]",
     "Writes the whole template list and returns what was written."},
    {"Lister.validate_template", "(self, tpl: Mapping[str, Any]) -> str | None",
     "None when the template may be published, else the first failed check's text."},
    {"Lister.upload_images", "(self, images: Sequence[str], apis: app.market_apis.MarketApis | None = None) -> dict[str, Any]",
     "Uploads a template's pictures: {\"infos\": [image info], \"errors\": [text]}."},
    {"Lister.recommend_category",
     "(self, title: str, image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: app.market_apis.MarketApis | None = None) -> "
     "dict[str, Any]",
     "The marketplace's category guess for a title and pictures (cached per account), or {\"error\"}."},
    {"Lister.ensure_category",
     "(self, tpl: dict[str, Any], image_infos: Sequence[dict[str, Any]], account_id: str = '', apis: app.market_apis.MarketApis | None = None) -> "
     "dict[str, Any]",
     "The template's own category when it has one, else the recogniser's."},
    {"Lister.get_location", "(self, account_id: str = '', apis: app.market_apis.MarketApis | None = None) -> dict[str, Any]",
     "The account's default publish address (cached per account), or {\"error\"}."},
    {"Lister.build_payload",
     "(self, tpl: Mapping[str, Any], apis: app.market_apis.MarketApis | None = None, account_id: str = '', "
     "image_infos: Sequence[dict[str, Any]] | None = None, cat_info: dict[str, Any] | None = None, location: "
     "app._records.Location | None = None) -> app._records.PublishPayload",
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
     "(self, item_ids: app._records.ItemIds | None = None, account_id: str = '', limit: int = 30, interval: float = "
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
    {"Lister.preview_payload", "(self, tpl: Mapping[str, Any], account_id: str = '') -> app._records.PayloadPreview",
     "The publish payload a template would produce, with placeholders for what is not known yet."},
    {"Lister.get_task", "(self, task_id: str) -> app._records.ListingTask | None", "The task record of that id, or None."},
    {"Lister.list_tasks", "(self, limit: int = 20) -> list[app._records.TaskSummary]", "Copies of the newest tasks, newest "
     "first."},
    {"Lister.cancel_task", "(self, task_id: str) -> app._records.TaskCancel",
     "Cancels a pending or running task: {\"ok\": True, \"cancelled\": \"pending\" | \"running\"} or {\"error\"}."},
    {"Lister.start", "(self) -> None", "Starts the worker thread unless it runs."},
    {"Lister.stop", "(self) -> None", "Stops the worker thread, waiting at most 3 seconds."},
    {"Lister.recent_published_items", "(self, limit: int = 50) -> list[dict[str, Any]]",
     "The newest successful publish and copy results, at most limit rows."},
    {"Lister.submit_publish", "(self, template: Mapping[str, Any], accounts: app._records.AccountIds, title_override: str = "
     "'') -> app._records.Submission",
     "Queues a publish of the template for each account: " SUBMIT_RESULT},
    {"Lister.submit_offshelf", "(self, items: Sequence[Mapping[str, Any]]) -> app._records.Submission",
     "Queues the take-down of items ({\"item_id\", \"account_id\"}): " SUBMIT_RESULT},
    {"Lister.submit_offshelf_from_list", "(self, item_ids: app._records.ItemIds, account_id: str = '') -> "
     "app._records.Submission",
     "submit_offshelf for local items by id (ids not listed come back in \"missing\")."},
    {"Lister.submit_edit_price", "(self, items: Sequence[Mapping[str, Any]]) -> app._records.Submission",
     "Queues re-pricing ({\"item_id\", \"price\" > 0, \"account_id\"}): " SUBMIT_RESULT},
    {"Lister.submit_edit_price_from_list", "(self, changes: Sequence[Mapping[str, Any]], account_id: str = '') -> "
     "app._records.Submission",
     "submit_edit_price for local items by id (ids not listed come back in \"missing\")."},
    {"Lister.submit_copy", "(self, src_item_id: str | int, template: Mapping[str, Any], accounts: app._records.AccountIds) -> "
     "app._records.Submission",
     "Queues a copy of an online item to each account: " SUBMIT_RESULT},
    {"Lister.__repr__", "(self) -> str", "Names the switches, the task count and whether the worker runs."},
};

#undef SUBMIT_RESULT

}  // namespace

// Gives the module its descriptions in two steps: first the repr of Lister, then the texts of
// kApi. The order follows from the table, whose last row describes Lister.__repr__ and so refers
// to the method the first step defines. The other rows name things registered elsewhere, such as
// parse_item_id by bind_item_ids and Lister.cfg by bind_lister, so this belongs after those
// binders. A public method added to Lister needs a row of its own in kApi; the helpers with a
// leading underscore, such as _resolve_image and _apis_for, have none.
void describe_module(pybind11::module_& m) {
    // The class is given by its name as text, so renaming Lister in the binding means changing it
    // here and in the dotted names of kApi too. The four fields are keys that the Lister.status
    // row lists as well. They also have to agree with the row for Lister.__repr__: "the switches"
    // are enabled and dry_run, "the task count" is tasks, and "whether the worker runs" is alive.
    // Adding or dropping a field here makes that sentence wrong until it is edited.
    define_status_repr(m, "Lister", {"enabled", "dry_run", "tasks", "alive"});
    // The table is passed as an array, with no separate count and no closing marker row, so a new
    // row is picked up without a change here. Its strings are literals and live as long as the
    // program, so a pointer to one of them stays valid after this call returns.
    apply_api_table(m, kApi);
}

}  // namespace sh::py
