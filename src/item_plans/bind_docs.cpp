// app.item_plans: the description of the module's public face (docstrings,
// signatures, stub types).
#include "py/api_table.h"

namespace sh::py {

namespace {

// Each row holds a name, a type or signature, and a description; the row with an empty name
// describes the module itself. The texts repeat what the bind functions pass to docs.value and
// docs.fn, so a changed parameter or default has to be edited in each place: the False of
// ai_available in decide stands here, in the docs.fn signature and as the real default in m.def.
// Adjacent string literals are joined with nothing between them, so a text split over two lines
// must carry its own space at the break. Helpers with a leading underscore, such as _res and
// _merge_raw_plan, have no row.
constexpr ApiEntry kApi[] = {
    {"", "",
     "Per-item reply plans: description flattening, the completion of stored plans, per-item keyword matching "
     "and placeholders, the AI material of an item, and the one reply decision. Pure functions of their "
     "arguments; any thread."},
    {"AI_DEFAULTS", "dict[str, Any]", "The AI settings of a plan that says nothing: mode, prompt, use_desc, use_talk."},
    {"AI_MODES", "tuple[str, ...]", "The AI modes of a plan: \"inherit\", \"on\", \"off\"."},
    {"KW_MODES", "tuple[str, ...]", "The keyword modes of a plan: \"fixed\", \"ai\"."},
    {"PLAN_DEFAULTS", "dict[str, Any]", "The fields of a plan that says nothing."},
    {"DEFAULT_DESC_MAX", "int", "The description answer's default length, in characters."},
    {"DESC_MAX_FLOOR", "int", "The smallest description length a plan may set."},
    {"DESC_MAX_CEIL", "int", "The largest description length a plan may set."},
    {"DEFAULT_DESC_PREFIX", "str", "The text put before the description answer when the plan sets none."},
    {"DESC_QUESTION_RE", "re.Pattern[str]", "Recognises a buyer's question about the item's details."},
    {"flatten_richtext", "(raw: object, limit: int = 5000) -> str",
     "An item description (marketplace rich text, HTML, JSON text or plain text) as plain text of at most limit "
     "characters."},
    {"normalize_keyword", "(raw: object) -> app._records.PlanKeyword | None",
     "A stored per-item keyword rule completed, or None when it lacks what it cannot do without."},
    {"normalize_ai", "(raw: object, base: dict[str, Any] | None = None) -> app._records.AiSettings",
     "A plan's AI settings completed over base (AI_DEFAULTS when missing)."},
    {"normalize_plan", "(raw: object, item_id: str = '') -> app._records.ReplyPlan", "A stored plan completed into a reply "
     "plan."},
    {"find_plan", "(reply_cfg: dict[str, Any] | None, item_id: str | int) -> app._records.ReplyPlan",
     "The completed plan of one item from the configuration's reply section (item defaults when it has none); "
     "never None."},
    {"has_custom_plan", "(reply_cfg: dict[str, Any] | None, item_id: str | int) -> bool",
     "True when the reply section holds a plan of the item's own."},
    {"match_plan_keywords", "(plan: app._records.ReplyPlan, text: str, item: app._records.ItemContext | None = None) -> "
     "app._records.PlanMatch | None",
     "The plan's first keyword hit on the buyer's text (or the built-in description answer): {\"reply\", "
     "\"rule\", \"kind\", \"builtin\"}, or None."},
    {"expand_placeholders", "(text: object, item: dict[str, Any] | None = None, plan: dict[str, Any] | None = None) "
     "-> str",
     "An answer text with the item's placeholders ({标题}, {价格}, {简介}, ...) filled in."},
    {"build_ai_context", "(plan: app._records.ReplyPlan, item: app._records.ItemContext | None = None, matched: "
     "app._records.PlanMatch | None = None) -> app._records.AiContext",
     "The item's material for the AI agent: two text fields, both empty when there is nothing to inject."},
    {"decide",
     "(plan: app._records.ReplyPlan, item: app._records.ItemContext | None, text: str, reply_cfg: dict[str, Any] | None = None, "
     "global_match: app._records.RuleMatch | None = None, ai_available: bool = False) -> app._records.ReplyDecision",
     "The one answer to a buyer's message: {\"action\": \"fixed\" | \"ai\" | \"keyword\" | \"talk\" | \"default\" | "
     "\"none\", \"reply\", \"rule\", \"kind\", \"reason\", \"matched\", \"ai_ctx\", ...}. Sends nothing."},
    {"plan_summary", "(plan: app._records.ReplyPlan) -> str", "A one-line summary of a plan for the admin interface."},
};

}  // namespace

// Hands the whole table to apply_api_table for the given module. The array takes its length from
// its initialiser, so a new row needs no count changed elsewhere. A row is text only: the function
// or value it names is put on the module by the bind functions, so adding a row here does not make
// anything callable, and a renamed function needs its row renamed too. It lives in sh::py, unlike
// the bind functions, which are in sh::plans.
void describe_module(pybind11::module_& m) { apply_api_table(m, kApi); }

}  // namespace sh::py
