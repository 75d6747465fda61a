#include "lister/payload_writer.h"

namespace sh::lister {

Json& JsonPayloadWriter::add(Word key, Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) return parent.emplace_back(std::move(value));
    // a payload's keys are distinct within a record: appended without a lookup
    auto& fields = parent.get_ref<Json::object_t&>();
    fields.emplace_back(std::string(word_text(key)), std::move(value));
    return fields.back().second;
}

void JsonPayloadWriter::open_record(Word key, size_t size_hint) {
    Json& made = add(key, Json::object());
    made.get_ref<Json::object_t&>().reserve(size_hint);
    open_.push_back(&made);  // the parent grows no more until this one is closed
}

void JsonPayloadWriter::open_list(Word key, size_t size_hint) {
    Json& made = add(key, Json::array());
    made.get_ref<Json::array_t&>().reserve(size_hint);
    open_.push_back(&made);
}

void JsonPayloadWriter::member(Word key, const MemberRead& value) {
    if (value.is_text()) add(key, std::string(value.text()));
    else add(key, value.value());
}

}  // namespace sh::lister
