#pragma once
// The result records of the business operations that other subsystems read
// (the listing engine, the shipper). Inside the core and across the module
// boundary they travel as records (Json objects, dicts in Python) with their
// members in the order below; these structs are the typed form for C++
// readers, with both conversions, each from one field table in records.cpp
// (base/record_fields.h: a member a record lacks keeps the default below).
//
// Members documented "as received" keep the gateway's value whatever its
// JSON type, so they stay Json.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace sh::market {

// One picture on the marketplace's picture store.
struct UploadedImage {
    std::string url;         // never empty
    std::int64_t width = 0;  // from the service's "pix" text; 0 when unreadable
    std::int64_t height = 0;
    Json size = 0;  // the service's byte count as received; 0 when absent

    Json to_json() const;
    static UploadedImage from_json(const Json& record);
};

// One category the recogniser offers.
struct CategoryCandidate {
    std::string cat_id;          // usually "" (only the pick carries one)
    std::string cat_name;        // trimmed, never empty
    std::string channel_cat_id;  // never empty
    std::string tb_cat_id;
    Json score;  // as received; null when absent

    Json to_json() const;
    static CategoryCandidate from_json(const Json& record);
};

// The recogniser's pick and its other offers.
struct CategoryGuess {
    std::string cat_id;  // never empty
    Json cat_name = "";  // as received; "" when absent or empty
    std::string channel_cat_id;
    std::string tb_cat_id;
    Json confidence = 0;  // as received, or the first candidate's score
    std::vector<CategoryCandidate> candidates;

    Json to_json() const;
    static CategoryGuess from_json(const Json& record);
};

// The account's default publish address.
struct PublishLocation {
    Json prov = "", city = "", area = "", poi = "";  // as received; "" when absent or empty
    std::string division_id;
    Json all = Json::array();  // the platform's address entries, unchanged

    Json to_json() const;
    static PublishLocation from_json(const Json& record);
};

// One item of the account's on-sale list.
struct OnlineItem {
    std::string item_id;  // never empty
    std::string title;
    std::string price;         // pre-text and price as shown
    double price_value = 0.0;  // the price as a number; 0.0 when unreadable
    std::string status;        // display text
    std::string status_code;   // the code as text; "" when absent
    std::string image_url;
    std::vector<Json> tags;  // tag texts as received

    Json to_json() const;
    static OnlineItem from_json(const Json& record);
};

// One conversation of the IM conversation list.
struct ConversationEntry {
    std::string session_id;
    Json peer_nick = "";  // as received
    std::string peer_user_id;
    Json unread = 0;  // as received
    std::string last_msg;
    Json ts = 0;            // as received
    Json session_type = 0;  // as received
    std::string item_id;    // "" when no item id was found

    Json to_json() const;
    static ConversationEntry from_json(const Json& record);
};

}  // namespace sh::market
