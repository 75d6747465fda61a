// app.cardpool: the card-key stock, one JSON file per item under data/cards.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>

#include "cardpool/cardpool.h"
#include "py/base_dir_py.h"
#include "py/error_table.h"
#include "py/exit_hook.h"
#include "py/json_py.h"
#include "py/loose_arg_py.h"
#include "py/module_docs.h"
#include "py/nogil.h"

namespace pb = pybind11;
using namespace pb::literals;
namespace cp = sh::cardpool;
using sh::Json;
using sh::py::loose_arg;
using sh::py::to_py;
using sh::py::truth;
using sh::py::without_gil;

namespace {

// Card files are behind the one stock lock, which may be held by a shipper
// thread for a whole save: every call waits for it without the GIL.
// The host's `with _LOCK:` / acquire() / release() over the core's hold: the
// process's lock and, inside it, the lock file other processes take, so the
// host's own load-change-save is as safe across processes as ours.
struct StockLockHandle {
    // Takes the stock lock, then the file hold. False means the stock lock was not free in time; a
    // lock file that stays held by another process raises StockBusy instead. Both locks count
    // nesting, so each true result needs one release on the same thread.
    bool acquire(bool blocking, double timeout) {
        // -1 is the default and means no timeout was given, so a non-blocking call may carry it.
        // Any other value, even 0, is refused, as Python's own RLock does.
        if (!blocking && timeout != -1) throw pb::value_error("can't specify a timeout for a non-blocking call");
        if (timeout < 0 && timeout != -1) throw pb::value_error("timeout value must be a non-negative number");
        return without_gil([&] {
            // Resolved before this call takes a lock, because finding the folder may mean asking
            // the host, which must not happen under the stock lock.
            const std::string lock_file = cp::stock_lock_file();
            // A timeout of -1 reaches try_lock_for as a wait without limit, 2.5 as a wait of at
            // most two and a half seconds.
            if (!(blocking ? cp::stock_lock().try_lock_for(timeout) : cp::stock_lock().try_lock())) return false;
            try {
                cp::take_file_hold(lock_file);
            } catch (...) {
                // Undoes the one count taken above. Without it a failed file hold would leave this
                // thread owning the stock lock, and every other thread of the process would wait
                // for a release that never comes.
                cp::stock_lock().unlock();
                throw;
            }
            return true;
        });
    }
    // Gives the two holds back in the reverse order of acquire. If the stock lock went first,
    // another thread of this process could take it and then have to wait for the lock file this
    // thread still holds.
    void release() {
        // A thread that does not hold the lock is refused before any count changes.
        if (!cp::stock_lock().owned_by_this_thread()) cp::stock_lock().unlock();
        cp::release_file_hold();
        cp::stock_lock().unlock();
    }
};

// A count for peek's and stats' slices: an int beyond 64 bits is as good as
// the largest (or, negative, the smallest) one, as a slice bound takes it.
Json count_arg(pb::handle obj) {
    // Python's bool is a subclass of int, so True and False would pass the first test; they are
    // left to loose_arg like other values.
    if (PyLong_Check(obj.ptr()) && !PyBool_Check(obj.ptr())) {
        int overflow = 0;
        // Reports overflow through the flag instead of raising: 2**70 sets it to 1 and becomes
        // 9223372036854775807, -2**70 sets it to -1 and becomes -9223372036854775808. An int that
        // fits leaves it 0 and goes on to loose_arg.
        PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
        if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
    }
    return loose_arg(obj);
}

}  // namespace

PYBIND11_MODULE(cardpool, m) {
    sh::py::ModuleDocs docs(
        m,
        "Card-key stock: one JSON file per item under the base directory's cards folder, changed all or nothing under "
        "one process-wide lock. Every function may be called from any thread; item ids are reduced to their digits.");
    // Has to happen at load, before a function can touch a card file: with no service installed,
    // base_dir_or_cwd falls back to the current working directory.
    sh::py::install_py_base_dir();

    sh::py::install_error_table();
    sh::py::install_exit_hook();
    sh::py::translate_error<cp::TypeError>(PyExc_TypeError);
    // StockBusy derives from std::runtime_error, which pybind11 raises as RuntimeError by default.
    // This entry lets Python callers tell a busy stock from other failures.
    sh::py::translate_error<cp::StockBusy>(PyExc_TimeoutError);

    // `__enter__` hands back acquire's True, not the lock object. `__exit__` ignores the exception
    // details and returns None, so an exception from the with body goes on to the caller after the
    // release.
    pb::class_<StockLockHandle>(m, "_StockLock", "The module's re-entrant lock (owned by a thread, like RLock).")
        .def("acquire", &StockLockHandle::acquire, "blocking"_a = true, "timeout"_a = -1.0)
        .def("release", &StockLockHandle::release)
        .def("__enter__", [](StockLockHandle& l) { return l.acquire(true, -1); })
        .def("__exit__", [](StockLockHandle& l, pb::args) { l.release(); });
    // The handle has no state of its own: each method goes to the process-wide stock_lock() and
    // the calling thread's file hold, so a with block in Python excludes the core's draws too.
    m.attr("_LOCK") = pb::cast(StockLockHandle{});

    // The GIL is dropped here because the host's adapter takes it itself for the one call to the
    // base directory service.
    m.def("_base_dir", [] { return without_gil([] { return cp::base_dir(); }); });
    m.def(
        "cards_dir", [] { return without_gil([] { return cp::cards_dir(); }); },
        docs.fn("() -> str", "The card folder's path (created when missing)."));
    m.def(
        "_safe_item_id", [](pb::object item_id) { return cp::safe_item_id(loose_arg(item_id)); }, "item_id"_a);
    m.def(
        "_path_of",
        [](pb::object item_id) {
            // The pattern of the bindings below: Python values are turned into Json while the GIL
            // is held, the core works on those copies without it, and the result becomes a Python
            // object once it is back. No Python object may be touched inside without_gil.
            const Json id = loose_arg(item_id);
            return without_gil([&] { return cp::path_of(id); });
        },
        "item_id"_a);
    m.def(
        "mask_key", [](pb::object key) { return cp::mask_key(loose_arg(key)); }, "key"_a,
        docs.fn("(key: object) -> str",
                "A key as shown to the user: longer than 8 characters its first and last 4 kept, else all stars."));

    m.def(
        "_load",
        [](pb::object item_id) {
            const Json id = loose_arg(item_id);
            return to_py(without_gil([&] { return cp::load(id); }));
        },
        "item_id"_a);
    // The core saves a Json copy of the dict. What the save changes in that copy reaches the
    // caller only through stamp, which carries over `updated` and nothing else.
    m.def(
        "_save",
        [](pb::object item_id, pb::dict d) {
            const Json id = loose_arg(item_id);
            Json record = sh::py::from_py(d);
            // The caller's record carries the new stamp, even when the save failed.
            const auto stamp = [&] {
                if (record.contains("updated")) d["updated"] = to_py(record["updated"]);
            };
            try {
                without_gil([&] { cp::save(id, record); });
            } catch (...) {
                // without_gil has been left by the time the exception arrives here, so the GIL is
                // held again and the dict may be written.
                stamp();
                throw;
            }
            stamp();
        },
        "item_id"_a, "d"_a);

    m.def(
        "stats",
        [](pb::object item_id, pb::object mask, pb::object sample, pb::object with_used) {
            // The sample goes through count_arg because it ends up as a slice bound, where a huge
            // int means as many as there are.
            const Json id = loose_arg(item_id), count = count_arg(sample);
            // Flags are read by truth value, which can run Python code, so this too must be done
            // before the GIL is dropped.
            const bool masked = truth(mask), with_list = truth(with_used);
            return to_py(without_gil([&] { return cp::stats(id, masked, count, with_list); }));
        },
        "item_id"_a, "mask"_a = true, "sample"_a = 3, "with_used"_a = true,
        docs.fn("(item_id: str | int, mask: bool = True, sample: int = 3, with_used: bool = True) -> "
                "app._records.CardStats",
                "The item's stock summary: {\"item_id\", \"left\", \"used\", \"total\", \"sample\", \"has_file\", "
                "\"empty\", \"corrupt\" (only when true), \"used_list\" (with with_used)}."));
    m.def(
        "add",
        [](pb::object item_id, pb::object text) {
            const Json id = loose_arg(item_id), body = loose_arg(text);
            return to_py(without_gil([&] { return cp::add(id, body); }));
        },
        "item_id"_a, "text"_a,
        docs.fn("(item_id: str | int, text: str) -> app._records.CardAdd",
                "Imports keys (one per line or comma-separated), skipping every key held before: {\"ok\", \"added\", "
                "\"dup\", ...stats} or {\"ok\": False, \"error\"}."));
    m.def(
        "pop",
        [](pb::object item_id, pb::object n, pb::object buyer, pb::object order) {
            // Here n is a number of keys to deliver, not a slice bound, so it passes through
            // loose_arg without the clamping that peek and stats get from count_arg.
            const Json id = loose_arg(item_id), count = loose_arg(n), who = loose_arg(buyer), what = loose_arg(order);
            return to_py(without_gil([&] { return cp::pop(id, count, who, what); }));
        },
        "item_id"_a, "n"_a = 1, "buyer"_a = "", "order"_a = "",
        docs.fn("(item_id: str | int, n: int = 1, buyer: str = '', order: str = '') -> app._records.CardPop",
                "Draws n keys for one delivery, all or nothing: {\"ok\": True, \"keys\", \"left\"} or {\"ok\": False, "
                "\"error\", \"left\", \"need\"}."));
    m.def(
        "peek",
        [](pb::object item_id, pb::object n) {
            const Json id = loose_arg(item_id), count = count_arg(n);
            // The vector of strings needs no to_py: pybind11 turns it into a list after the lambda
            // returns, with the GIL held.
            return without_gil([&] { return cp::peek(id, count); });
        },
        "item_id"_a, "n"_a = 1,
        docs.fn("(item_id: str | int, n: int = 1) -> list[str]", "The next n keys, masked, without taking them."));
    m.def(
        "clear",
        [](pb::object item_id, pb::object mode) {
            // `how` is what the core acts on; `mode` stays untouched so that the same object can
            // go into the result.
            const Json id = loose_arg(item_id), how = loose_arg(mode);
            pb::dict out = to_py(without_gil([&] { return cp::clear(id, how); }));
            out["mode"] = mode;  // the caller's own value, whatever it is
            return out;
        },
        "item_id"_a, "mode"_a = "unused",
        docs.fn("(item_id: str | int, mode: str = 'unused') -> app._records.CardClear",
                "Empties the unsent keys (\"unused\"), the record of sent keys (\"used\") or deletes the stock "
                "(\"all\"): {\"ok\", \"mode\", ...stats}."));
    m.def(
        "remove_used",
        [](pb::object item_id) {
            // There is no mode object from the caller to put back here, so the core's record is
            // returned as it stands.
            const Json id = loose_arg(item_id);
            return to_py(without_gil([&] { return cp::remove_used(id); }));
        },
        "item_id"_a, docs.fn("(item_id: str | int) -> app._records.CardClear", "clear(item_id, \"used\")."));
    m.def(
        "overview",
        [](pb::object items) {
            // Walked as the host iterates it (a set, a tuple, a generator alike).
            Json ids = nullptr;
            // None and an empty list leave ids null, the same as naming no items. A generator
            // object counts as true even when it yields nothing, and then gives an empty array.
            if (truth(items)) {
                ids = Json::array();
                // Iterating may run Python code and raise, which at this point happens before a
                // lock is taken. A plain string is walked by character: "12" names the items 1 and
                // 2, not item 12.
                for (pb::handle item : pb::iter(items)) ids.push_back(loose_arg(item));
            }
            return to_py(without_gil([&] { return cp::overview(ids); }));
        },
        "items"_a = pb::none(),
        docs.fn("(items: app._records.ItemIds | None = None) -> app._records.CardOverview",
                "Every stock in the card folder plus the items named: {\"dir\", \"items\": {item_id: stats}}."));
}
