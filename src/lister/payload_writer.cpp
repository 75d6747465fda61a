/*
 * Builds the payload as one Json tree under root_. open_ points to the containers still open and
 * shaped_ holds a flag for each, the two growing and shrinking together. Values go through add,
 * which places them as the root, a list element or a record member, depending on the innermost
 * container.
 */
#include "lister/payload_writer.h"

namespace sh::lister {

Json& JsonPayloadWriter::add(Word key, Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) return parent.emplace_back(std::move(value));
    auto& fields = parent.get_ref<Json::object_t&>();
    // The key is already there with its default, so it is replaced where it stands and the order
    // is kept. A key outside the shape falls through and is appended.
    if (shaped_.back()) {
        const std::string_view name = word_text(key);
        for (auto& [k, v] : fields)
            if (k == name) return v = std::move(value);
    }
    // a payload's keys are distinct within a record: appended without a lookup
    fields.emplace_back(std::string(word_text(key)), std::move(value));
    return fields.back().second;
}

Json& JsonPayloadWriter::open(Word key, Json value, bool shaped) {
    Json& made = add(key, std::move(value));
    open_.push_back(&made);  // the parent grows no more until this one is closed
    shaped_.push_back(shaped);
    return made;
}

void JsonPayloadWriter::open_record(Word key, size_t size_hint) {
    open(key, Json::object(), false).get_ref<Json::object_t&>().reserve(size_hint);
}

void JsonPayloadWriter::open_shaped(Word key, RecordShape shape) {
    Json record = Json::object();
    auto& fields = record.get_ref<Json::object_t&>();
    fields.reserve(shape.size());
    for (const ShapeMember& m : shape) {
        // Stays null for Kind::null, which marks a member to be written later.
        Json v;
        switch (m.kind) {
            case ShapeMember::Kind::null: break;
            case ShapeMember::Kind::word: v = std::string(word_text(m.word)); break;
            case ShapeMember::Kind::flag: v = m.flag; break;
            case ShapeMember::Kind::integer: v = m.integer; break;
        }
        fields.emplace_back(std::string(word_text(m.key)), std::move(v));
    }
    open(key, std::move(record), true);
}

void JsonPayloadWriter::open_list(Word key, size_t size_hint) {
    open(key, Json::array(), false).get_ref<Json::array_t&>().reserve(size_hint);
}

void JsonPayloadWriter::member(Word key, const MemberRead& value) {
    // Text is copied into a string of its own, so the tree does not depend on the input.
    if (value.is_text()) add(key, std::string(value.text()));
    else add(key, value.value());
}

}  // namespace sh::lister
