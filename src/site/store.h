#pragma once

// The store, purchases, feed and follows: tolerant record readers (they take what they can use
// from a parsed value and give none instead of failing), the records' front-end forms, and the
// blocking command bodies. Nothing here logs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "site/command_error.h"
#include "site/config.h"
#include "site/creator.h"
#include "site/records.h"

namespace skyloft::site {

struct Category {
    std::optional<std::uint64_t> id;
    std::string name;
    std::string url;  // on the site origin
    std::optional<std::string> image;
    std::optional<std::uint64_t> new_count;
};

struct FeedItem {
    std::uint64_t file_id = 0;
    std::string title;
    std::string link;  // on the site origin
    std::optional<std::string> thumbnail;
    std::optional<std::string> category;
    std::vector<std::string> simulator;
    bool is_payware = false;
    std::optional<std::string> published_at;
    std::optional<Creator> author;  // donation emptied for payware
};

struct Publisher {
    std::string name;
    std::optional<std::string> logo;
    std::optional<std::string> link;
};

struct StoreItem {
    std::optional<std::uint64_t> file_id;
    std::string name;
    std::optional<std::string> slug;
    std::string link;
    std::optional<std::string> short_description;
    std::optional<std::string> released_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> version;
    std::optional<double> rating;  // greater than 0, at most 5
    std::optional<std::string> thumbnail;
    std::optional<Publisher> publisher;
    std::vector<std::string> simulator;
    std::vector<SiteItem> items;
};

struct PurchaseItem {
    StoreItem store;
    std::optional<std::string> downloaded_version;
    bool update_available = false;
};

struct Follows {
    std::vector<Category> categories;
    std::vector<Creator> creators;
    std::optional<std::string> new_since;
};

[[nodiscard]] std::optional<Category> read_category(const json::Value& value, const AddressPrefixes& prefixes);
[[nodiscard]] std::optional<FeedItem> read_feed_item(const json::Value& value, const AddressPrefixes& prefixes);
[[nodiscard]] std::optional<StoreItem> read_store_item(const json::Value& value, const AddressPrefixes& prefixes);
[[nodiscard]] std::optional<PurchaseItem> read_purchase_item(const json::Value& value, const AddressPrefixes& prefixes);
// The strict SiteItem reader on the value, its refusal dropped.
[[nodiscard]] std::optional<SiteItem> read_site_item(const json::Value& value);
[[nodiscard]] Follows read_follows(const json::Value& answer, const AddressPrefixes& prefixes);

[[nodiscard]] json::Value category_json(const Category& category);
[[nodiscard]] json::Value feed_item_json(const FeedItem& item);
[[nodiscard]] json::Value publisher_json(const Publisher& publisher);
[[nodiscard]] json::Value store_item_json(const StoreItem& item);
[[nodiscard]] json::Value purchase_item_json(const PurchaseItem& item);
[[nodiscard]] json::Value follows_json(const Follows& follows);

inline constexpr std::size_t STORE_LIST_SIZE = 6;
inline constexpr std::uint64_t PURCHASES_PAGE_SIZE = 50;
inline constexpr std::uint64_t PURCHASES_MAX_PAGES = 40;

// "bestsellers" or "new" (exact); anything else fails with kind "other" and
// 'Skyloft sent an unexpected answer: there is no store list "{list}"' without a request.
// At most six products.
[[nodiscard]] std::expected<std::vector<StoreItem>, CommandError> fetch_store_task(const SiteContext& context, const std::string& list);
// Every page of the purchases (50 a page, at most 40 pages); a failed page fails all.
[[nodiscard]] std::expected<std::vector<PurchaseItem>, CommandError> fetch_purchases_task(const SiteContext& context);
// The first 20 entries of the feed.
[[nodiscard]] std::expected<std::vector<FeedItem>, CommandError> fetch_feed_task(const SiteContext& context);
[[nodiscard]] std::expected<Follows, CommandError> fetch_follows_task(const SiteContext& context);

}  // namespace skyloft::site
