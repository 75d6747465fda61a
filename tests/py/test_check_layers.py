"""The layer check (tools/check_layers) on small trees with one planted
include each: it must fail on every bad one and pass the allowed ones."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
CHECK = ROOT / "tools" / "check_layers"

# A tree that passes: shared folders that include each other, a deliverable on
# top of them, a binding file with Python.
BASE_TREE = {
    "src/base/json.h": "#pragma once\n#include <string>\n",
    "src/net/http_session.h": '#pragma once\n#include "base/json.h"\n',
    "src/ports/chat_port.h": '#pragma once\n#include "base/json.h"\n',
    "src/py/gil.h": "#pragma once\n#include <pybind11/pybind11.h>\n#include <Python.h>\n",
    "src/market_apis/market_apis.h": '#pragma once\n#include "net/http_session.h"\n',
    "src/cardpool/stock.h": '#pragma once\n#include "ports/chat_port.h"\n',
    "src/cardpool/module.cpp": '#include <pybind11/pybind11.h>\n#include "py/gil.h"\n#include "stock.h"\n',
}


def run_check(tmp_path, plants):
    for rel, text in {**BASE_TREE, **plants}.items():
        path = tmp_path / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return subprocess.run([sys.executable, str(CHECK), "--root", str(tmp_path)], capture_output=True, text=True,
                          timeout=60)


BAD = [
    ("python in a core file", {"src/cardpool/stock.cpp": "#include <pybind11/stl.h>\n"},
     "src/cardpool/stock.cpp:1: includes pybind11/stl.h"),
    ("Python.h in a shared folder", {"src/base/text.h": "#pragma once\n#  include <Python.h>\n"},
     "src/base/text.h:2: includes Python.h"),
    ("a src/py header in a core file", {"src/market_apis/gateway.cpp": '#include "py/gil.h"\n'},
     "src/market_apis/gateway.cpp:1: includes py/gil.h"),
    ("python below a deliverable's top folder", {"src/cardpool/x/module.cpp": "#include <pybind11/pybind11.h>\n"},
     "src/cardpool/x/module.cpp:1: includes pybind11"),
    ("net on a deliverable", {"src/net/cookie_jar.cpp": '#include "market_apis/market_apis.h"\n'},
     "src/net must not depend on a deliverable"),
    ("base on a deliverable without a folder yet", {"src/base/log.cpp": '#include "shipper/shipper.h"\n'},
     "src/base must not depend on a deliverable"),
    ("an include in angle brackets", {"src/net/url.cpp": "#include <lister/lister.h>\n"},
     "src/net/url.cpp:1: includes lister/lister.h"),
    ("an include by a relative path", {"src/net/url.cpp": '#include "../reply_rules/rule_set.h"\n'},
     "src/net/url.cpp:1: includes ../reply_rules/rule_set.h"),
    ("host on a deliverable", {"src/host/notifier.h": '#include "live_link/divuzi_didova.h"\n'},
     "src/host must not depend on a deliverable"),
    ("ports on a deliverable", {"src/ports/order_receiver.h": '#include "cardpool/stock.h"\n'},
     "src/ports must not depend on a deliverable"),
    ("py on a deliverable", {"src/py/market_ops_py.h": '#include "market_apis/market_apis.h"\n'},
     "src/py must not depend on a deliverable"),
    ("two deliverables both ways",
     {"src/shipper/shipper.h": '#include "cardpool/stock.h"\n',
      "src/cardpool/bind_ship.cpp": '#include "shipper/shipper.h"\n'},
     "deliverables include each other: cardpool -> shipper (src/cardpool/bind_ship.cpp:1), "
     "shipper -> cardpool (src/shipper/shipper.h:1)"),
    ("the client on a deliverable above it", {"src/market_apis/records.cpp": '#include "cardpool/stock.h"\n'},
     "src/market_apis/records.cpp:1: includes cardpool/stock.h: src/market_apis is the client layer"),
    ("the protocol values on the client", {"src/proto_utils/sign.cpp": '#include "market_apis/market_apis.h"\n'},
     "src/proto_utils is the client layer and must not depend on src/market_apis"),
    ("a cycle of three",
     {"src/lister/a.h": '#include "reviewer/b.h"\n', "src/reviewer/b.h": '#include "shipper/c.h"\n',
      "src/shipper/c.h": '#include "lister/a.h"\n'},
     "deliverables include each other: lister -> reviewer"),
    ("a str of a core text", {"src/cardpool/bind_cards.cpp": "auto f(const std::string& s) { return pybind11::str(s); }\n"},
     "src/cardpool/bind_cards.cpp:1: pybind11's str of a text"),
    ("a str declared from a core text", {"src/py/keys_py.cpp": "void f(std::string k) {\n    pb::str key(k);\n}\n"},
     "src/py/keys_py.cpp:2: pybind11's str of a text"),
    ("the C API's strict decoder", {"src/py/keys_py.cpp": "PyObject* k = PyUnicode_FromStringAndSize(s.data(), n);\n"},
     "src/py/keys_py.cpp:1: a strict decoder of the C API"),
    ("a decoder without surrogatepass", {"src/lister/bind_x.cpp": 'auto o = PyUnicode_DecodeUTF8(s.data(), n, "strict");\n'},
     "src/lister/bind_x.cpp:1: a decoder without surrogatepass"),
    ("an error message of a core text", {"src/py/errors_py.cpp": "PyErr_SetString(PyExc_ValueError, e.what());\n"},
     "src/py/errors_py.cpp:1: PyErr_SetString of a text"),
    ("a service on another service", {"src/lister/publish.cpp": '#include "shipper/shipper.h"\n'},
     "src/lister/publish.cpp:1: includes shipper/shipper.h: src/lister is a service and must not depend on "
     "src/shipper (a service): services meet through src/ports"),
    ("a library on a service", {"src/cardpool/draw.cpp": '#include "live_link/client.h"\n'},
     "src/cardpool is a library and must not depend on src/live_link (a service)"),
    ("a library on another library", {"src/ship_book/ledger.cpp": '#include "cardpool/stock.h"\n'},
     "src/ship_book is a library and must not depend on src/cardpool (a library)"),
    ("a service on the composition root", {"src/reviewer/loop.cpp": '#include "account_hub/account_hub.h"\n'},
     "src/reviewer is a service and must not depend on src/account_hub (the composition root)"),
]

# The catch rule on planted handlers (src/live_link/worker.cpp): the line of
# the catch (...) that may swallow the forced unwind of a thread being ended.
SWALLOWING = [
    ("a catch (...) that swallows", "void f() {\n    try { g(); } catch (...) {\n        note();\n    }\n}\n", 2),
    ("a rethrow said only in a string", 'void f() {\n    try { g(); } catch (...) { note("throw;"); }\n}\n', 2),
    ("an opening brace in a string, then a rethrowing catch",
     'void f() {\n    try { g(); } catch (...) { note("{"); }\n    try { h(); } catch (...) { throw; }\n}\n', 2),
    ("an opening brace as a character", "void f() {\n    try { g(); } catch (...) { put('{'); }\n"
     "    try { h(); } catch (...) { throw; }\n}\n", 2),
    ("a forced-unwind handler that does not rethrow",
     "void f() {\n    try { g(); } catch (abi::__forced_unwind&) {\n        note();\n"
     "    } catch (...) {\n    }\n}\n", 4),
    ("a rethrow only in a comment", "void f() {\n    try { g(); } catch (...) { note(); /* throw; */ }\n}\n", 2),
]


@pytest.mark.parametrize("name,code,line", SWALLOWING, ids=[b[0] for b in SWALLOWING])
def test_a_planted_swallowing_catch_fails_the_check(tmp_path, name, code, line):
    r = run_check(tmp_path, {"src/live_link/worker.cpp": code})
    assert r.returncode == 1, r.stdout + r.stderr
    assert f"src/live_link/worker.cpp:{line}: catch (...) neither rethrows" in r.stderr
    assert r.stderr.count("catch (...) neither rethrows") == 1, r.stderr


@pytest.mark.parametrize("name,plants,expected", BAD, ids=[b[0] for b in BAD])
def test_a_planted_bad_include_fails_the_check(tmp_path, name, plants, expected):
    r = run_check(tmp_path, plants)
    assert r.returncode == 1, r.stdout + r.stderr
    assert expected in r.stderr


GOOD = [
    ("the tree as it is", {}),
    ("the client on the protocol values, a deliverable on both",
     {"src/market_apis/sign_use.cpp": '#include "proto_utils/sign.h"\n',
      "src/lister/copy.cpp": '#include "market_apis/market_apis.h"\n#include "proto_utils/ids.h"\n'}),
    ("one deliverable on others, one way",
     {"src/shipper/shipper.h": '#include "market_apis/market_apis.h"\n#include "cardpool/stock.h"\n'}),
    ("binding files with Python",
     {"src/shipper/bind_orders.cpp": '#include <pybind11/functional.h>\n#include "py/gil.h"\n',
      "src/py/http_session_py.cpp": '#include "net/http_session.h"\n#include "py/gil.h"\n'}),
    ("a header beside the includer", {"src/net/cookie_jar.cpp": '#include "cookie_jar.h"\n'}),
    ("a system header under a shared folder's name", {"src/net/url.cpp": "#include <net/if.h>\n"}),
    ("text through the one rule",
     {"src/cardpool/bind_cards.cpp": 'auto a = py::py_text(s);\nauto b = py::text(obj);\n'
                                     'auto c = pb::str("items");\nPyErr_SetString(PyExc_TypeError, "bad type");\n'
                                     "// pb::str(s) said in a comment\n",
      "src/py/host_text_py.h": 'auto o = PyUnicode_DecodeUTF8(t.data(), n, "surrogatepass");\n'}),
    ("the composition root on the services, the services on the libraries",
     {"src/account_hub/account_context.h": '#include "live_link/client.h"\n#include "shipper/shipper.h"\n',
      "src/live_link/reply.cpp": '#include "reply_rules/reply_rules.h"\n#include "item_plans/plan.h"\n',
      "src/lister/sync.cpp": '#include "ship_book/ledger.h"\n#include "market_apis/market_apis.h"\n'}),
    ("catches that rethrow", {"src/live_link/worker.cpp": (
        "void f() {\n"
        "    try { g(); } catch (...) { note(); throw; }\n"
        "    try { g(); } catch (abi::__forced_unwind&) { throw; } catch (const std::exception& e) {\n"
        "        note(e);\n    } catch (...) {\n        note();\n    }\n"
        '    try { g(); } catch (...) { note("}"); throw; }\n'
        "    try { g(); } catch (...) { if (c == '}') note(); throw; }\n"
        '    try { g(); } catch (...) { note("http://x/*"); throw; }\n'
        '    try { g(); } catch (...) { note(R"x(})x"); wait(15\'000); throw; }\n'
        "    // catch (...) { } said in a comment\n"
        "}\n")}),
]


@pytest.mark.parametrize("name,plants", GOOD, ids=[g[0] for g in GOOD])
def test_allowed_includes_pass(tmp_path, name, plants):
    r = run_check(tmp_path, plants)
    assert r.returncode == 0, r.stderr
    assert "layer check: ok" in r.stdout
