// app.proto_utils: the description of the module's public face (docstrings,
// signatures, stub types).
#include "py/api_table.h"

namespace sh::py {

namespace {

// Each row holds a name, a signature or value type, and the doc text. The empty name stands for
// the module itself, and a dotted name such as MessagePackDecoder.pos for a member of a class. The
// module and class rows leave the second field empty, while constants and data members carry a
// plain type there instead of a parameter list. The texts repeat those given to ModuleDocs in
// module.cpp, so a changed signature or message has to be edited in both places. _json_serializer,
// _read_uint and _read_int are bound there but have no row here.
constexpr ApiEntry kApi[] = {
    {"", "",
     "The stateless pieces of the marketplace's two protocols: the gateway signature, the IM identifiers, the "
     "cookie-string parser and the decoding of IM sync pushes. No state, no I/O; callable from any thread."},
    {"APP_KEY", "str", "The gateway application key, part of every signed request."},
    {"WS_APP_KEY", "str", "The IM application key, sent with the IM registration and the token request."},
    {"generate_sign", "(t: str, token: str, data: str) -> str",
     "The gateway signature (32 lowercase hex digits) of a request's timestamp, token and data text."},
    {"generate_mid", "() -> str", "A new message mid for an IM frame header."},
    {"generate_uuid", "() -> str", "A new message uuid for an IM text or image message."},
    {"generate_device_id", "(user_id: str) -> str",
     "A new device id (a random upper-case UUID, \"-\", the user id). Raises TypeError for a user_id not str."},
    {"trans_cookies", "(cookies_str: str) -> dict[str, str]",
     "The cookie string parsed into name -> value, in first-occurrence order. Raises AttributeError for a non-str."},
    {"decrypt", "(data: str) -> str",
     "An IM sync push body (base64 of MessagePack) as JSON text; on failure a JSON object with \"error\", \"text\" "
     "or \"hex\" instead. Never raises for a str."},
    {"MessagePackDecoder", "",
     "A MessagePack reader over one payload; the first failure (ValueError, TypeError) ends its use."},
    {"MessagePackDecoder.__init__", "(self, data: bytes) -> None", "A decoder at the start of data."},
    {"MessagePackDecoder.data", "bytes", "The payload, unchanged."},
    {"MessagePackDecoder.pos", "int", "The index of the next unread byte (0 <= pos <= length)."},
    {"MessagePackDecoder.length", "int", "The payload's length in bytes."},
    {"MessagePackDecoder.decode", "(self) -> Any",
     "The one value at pos as Python objects (dict, list, str, bytes, int, float, bool, None)."},
    {"MessagePackDecoder.decode_value", "(self) -> Any", "The next value, whatever its kind."},
    {"MessagePackDecoder.decode_array", "(self, size: int) -> list[Any]", "The next size values as a list."},
    {"MessagePackDecoder.decode_map", "(self, size: int) -> dict[Any, Any]",
     "The next size key/value pairs as a dict (a later equal key replaces the value)."},
    {"MessagePackDecoder.read_byte", "(self) -> int", "The next byte."},
    {"MessagePackDecoder.read_bytes", "(self, count: int) -> bytes", "The next count bytes."},
    {"MessagePackDecoder.read_string", "(self, length: int) -> str",
     "The next length bytes as UTF-8 text (ill-formed sequences become U+FFFD)."},
};

}  // namespace

// Passes the whole table on in one call, so a new public name needs a row above and no change
// here. The names are plain strings that the compiler cannot check against the bindings: a renamed
// function has to be renamed in its row by hand.
void describe_module(pybind11::module_& m) { apply_api_table(m, kApi); }

}  // namespace sh::py
