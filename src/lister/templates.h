#pragma once
// Listing templates: the one normalisation every reader and writer of a
// template passes through (the eighteen ListingTemplate keys in order), the
// saved list under listing.templates and the check whether a template may be
// published. The normalisation reads a record view and tells a sink, so the
// same rules give the struct or the binding's dict; the check runs on the
// struct, which keeps what the check refuses of its input.
//
// Threads: no state and no lock of their own; `templates_of` is pure and
// `save_templates` calls the configuration store, so never with the GIL
// held. read_template is pure: a binding may run it with the GIL held.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record_view.h"
#include "host/config_store.h"

namespace sh::lister {

// Upper bound of a price, an original price and a postage, in yuan.
inline constexpr double MAX_AMOUNT = 99999999.0;

// What the check refuses from the input itself: an amount given as a number
// that is not finite, or an integer too large for a double (it reads as 0
// normalised).
struct NonFiniteInput {
    bool orig_price = false, postage = false;
};

// One normalised template: the eighteen keys. The whole numbers have no
// upper bound (a big integer beyond 64 bits, base/json.h). `refused_input`
// keeps what the check refuses of the input it was read from.
struct ListingTemplate {
    std::string id, name, title, desc;
    double price = 0.0, orig_price = 0.0;
    Json stock = 1;
    std::string cat_id, cat_name, channel_cat_id, tb_cat_id, delivery;
    double postage = 0.0;
    bool can_self_pickup = true;
    Json stuff_status = 100;
    std::array<std::string, 6> location;  // in the order of template_location_names()
    std::vector<std::string> images;
    bool enabled = true;
    NonFiniteInput refused_input;
};

// The eighteen keys in their order, each with where its value lives: a text,
// a decimal, a whole number or a switch of the struct, or the location (a
// record of the six texts) or the pictures (a list of texts).
struct TemplateField {
    enum class Kind { text, number, integer, flag, location, images };
    std::string_view key;
    Kind kind;
    std::string ListingTemplate::*text = nullptr;
    double ListingTemplate::*number = nullptr;
    Json ListingTemplate::*integer = nullptr;
    bool ListingTemplate::*flag = nullptr;
};
std::span<const TemplateField> template_fields();
// Their keys, in the same order: the names to view a raw template with.
MemberNames template_names();
// The keys of the location, in their order.
MemberNames template_location_names();

// Where a normalised template goes, value by value (`field` is the place in
// template_fields(), `key` the place in template_location_names()). A text
// comes with the member it was read from and whether it is that member's own
// text unchanged; location() is told all six in order, image() each picture
// reference kept, in order. The order of the fields is not promised.
class TemplateSink {
public:
    virtual ~TemplateSink() = default;
    virtual void text(size_t field, std::string_view value, const MemberRead& from, bool unchanged) = 0;
    virtual void number(size_t field, double value) = 0;
    virtual void integer(size_t field, const Json& value) = 0;
    virtual void flag(size_t field, bool value) = 0;
    virtual void location(size_t key, std::string_view value, const MemberRead& from, bool unchanged) = 0;
    virtual void image(std::string_view ref, const MemberRead& from, bool unchanged) = 0;
};

// Normalises a record viewed with template_names() into `sink`.
NonFiniteInput read_template(const RecordView& t, TemplateSink& sink);
ListingTemplate read_listing_template(const RecordView& t);
ListingTemplate read_listing_template(const Json& t);
Json to_json(const ListingTemplate& t);

// Nothing when the template may be published, else the text of the first
// failed check; the input it was read from counts too (refused_input), so a
// caller that changes a field (a title override) checks what it will send.
std::optional<std::string> template_problem(const ListingTemplate& t);

// A new ListingTemplate from any value (an empty value reads as an empty
// record, anything else that is no record too). Shares nothing with `t`.
Json normalize_template(const Json& t);

// The stored templates of a listing section (as Lister::cfg() gives it),
// each normalised, in stored order.
Json templates_of(const Json& listing);

// Normalises each entry, gives an empty id a new one, drops records with
// neither name nor title, writes the list as listing.templates in one
// update and returns it (also when the write failed: logged "保存模板失败: ").
Json save_templates(host::ConfigStore& store, const Json& templates);

// Nothing when `tpl` may be published, else the text of the first failed check.
std::optional<std::string> validate_template(const Json& tpl);
// The same of a record viewed with template_names().
std::optional<std::string> validate_template(const RecordView& tpl);

// The first ten hex digits of a new version-4 UUID.
std::string new_template_id();

}  // namespace sh::lister
