/*
 * Turns base64 text holding a MessagePack value into JSON text, with a fallback at each stage. The
 * bytes are first streamed straight to JSON; a value tree is built and written by the recursive
 * writer only when a map key repeats. If neither route gives JSON, the decoded bytes are returned
 * inside an object as text or, when they are not UTF-8, as hex. No key or cipher is involved.
 */
#include "proto_utils/sync_decode.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf8.h"
#include "proto_utils/msgpack_decoder.h"
#include "proto_utils/msgpack_to_json.h"

namespace sh::proto {

// The result does not say which form was chosen: the bytes FF FE are not UTF-8 and come back as
// "//4=".
std::string bytes_as_text(std::string_view bytes) {
    if (utf8_validate(bytes)) return std::string(bytes);
    return base64_encode(bytes);
}

namespace {

// Deeper than the decoder ever builds; only a hand-made value reaches it.
constexpr int kMaxWriteDepth = 2 * MessagePackDecoder::kMaxDepth;

// JSON names must be strings, so scalar keys are quoted: the integer 1 is written as "1" and nil
// as "null". A throw leaves a half-written object in out, which the caller must discard.
void write_key(std::string& out, const MsgValue& key) {
    using K = MsgValue::Kind;
    switch (key.kind) {
        case K::string: append_json_string(out, key.text, false); return;
        case K::int64:
            out += '"';
            out += std::to_string(key.int64);
            out += '"';
            return;
        case K::uint64:
            out += '"';
            out += std::to_string(key.uint64);
            out += '"';
            return;
        case K::float64:
            out += '"';
            append_json_float(out, key.float64);
            out += '"';
            return;
        case K::boolean: out += key.boolean ? "\"true\"" : "\"false\""; return;
        case K::nil: out += "\"null\""; return;
        case K::bytes: throw std::runtime_error("keys must be str, int, float, bool or None, not bytes");
        default: throw std::runtime_error("unhashable key");
    }
}

// Appends to out and recurses once per container level. The root is at depth 0 and its elements at
// 1, so the limit bounds the stack used by deep nesting.
void write_value(std::string& out, const MsgValue& v, int depth) {
    using K = MsgValue::Kind;
    if (depth > kMaxWriteDepth) throw std::runtime_error("value nested too deeply");
    switch (v.kind) {
        case K::nil: out += "null"; break;
        case K::boolean: out += v.boolean ? "true" : "false"; break;
        case K::int64: out += std::to_string(v.int64); break;
        case K::uint64: out += std::to_string(v.uint64); break;
        case K::float64: append_json_float(out, v.float64); break;
        case K::string: append_json_string(out, v.text, false); break;
        // Bytes are accepted as a value, though write_key refuses them as a key.
        case K::bytes: append_json_string(out, bytes_as_text(v.text), false); break;
        case K::array: {
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ", ";
                write_value(out, v.items[i], depth + 1);
            }
            out += ']';
            break;
        }
        case K::map: {
            out += '{';
            for (size_t i = 0; i < v.entries.size(); ++i) {
                if (i) out += ", ";
                write_key(out, v.entries[i].first);
                out += ": ";
                write_value(out, v.entries[i].second, depth + 1);
            }
            out += '}';
            break;
        }
    }
}

constexpr std::array<bool, 256> make_alphabet() {
    std::array<bool, 256> t{};
    // The padding sign is in the table too, so any '=' already in the input survives the filter
    // and counts towards the kept length.
    for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr auto kAlphabet = make_alphabet();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
// index.
bool is_base64_char(char c) { return kAlphabet[static_cast<unsigned char>(c)]; }

std::string lower_hex_prefix(std::string_view bytes, size_t max_bytes) {
    static const char* hex = "0123456789abcdef";
    // The cap counts input bytes, not digits, so a limit of 200 gives up to 400 hex characters.
    const size_t n = bytes.size() < max_bytes ? bytes.size() : max_bytes;
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

}  // namespace

std::string msg_to_json(const MsgValue& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string decrypt(std::string_view data) {
    // Real push bodies are clean, padded base64: those decode in one pass over
    // the text, and only the rest takes the filter and the forgiving decoder.
    std::string raw;
    if (!base64_decode_clean(data, raw)) {
        // Every byte of a multi-byte character is >= 0x80, so a byte filter
        // drops exactly the characters outside the alphabet.
        std::string cleaned(data.size() + 3, '=');
        char* w = cleaned.data();
        for (char c : data) {
            *w = c;
            w += is_base64_char(c);  // branch-free: a dropped character is overwritten next
        }
        const size_t kept = static_cast<size_t>(w - cleaned.data());
        std::fill(w, w + 3, '=');  // the padding, over what the filter left behind
        // Rounds the length up to a multiple of four: 6 kept characters get 2 padding signs, and 8
        // get none because the outer modulo turns 4 into 0.
        cleaned.resize(kept + (4 - kept % 4) % 4);

        std::string b64_error;
        if (!base64_decode(cleaned, raw, b64_error)) {
            std::string out = "{\"error\": ";
            append_json_string(out, "Base64 decode failed: " + b64_error, true);
            out += ", \"raw\": ";
            // Quotes the start of the input as it arrived, not the filtered copy.
            append_json_string(out, utf8_prefix(data, 200), true);
            out += '}';
            return out;
        }
    }

    std::string json;
    const StreamResult streamed = msgpack_to_json(raw, json);
    // The streamed text is used only on success; for the other results whatever json holds is
    // ignored.
    if (streamed == StreamResult::written) return json;
    if (streamed == StreamResult::needs_tree) {
        try {
            MessagePackDecoder decoder(raw);
            // Decoding starts again from the first byte of raw. A bytes key makes the writer
            // throw, which also ends in the fallback below.
            return msg_to_json(decoder.decode());
        } catch (const std::exception&) {
            // Falls through to the text and hex forms; the failure itself is not reported.
        }
    }

    std::string utf8_error;
    // Reached when streaming failed or the tree route threw. A failed check also fills utf8_error,
    // which the hex form reports.
    if (utf8_validate(raw, &utf8_error)) {
        std::string out = "{\"text\": ";
        append_json_string(out, raw, false);
        out += '}';
        return out;
    }
    std::string out = "{\"hex\": \"" + lower_hex_prefix(raw, 200) + "\", \"error\": ";
    append_json_string(out, utf8_error, true);
    out += '}';
    return out;
}

}  // namespace sh::proto
