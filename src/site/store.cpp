/*
 * Reads the site's store, purchase, feed and follows answers into records, and writes those
 * records back as front-end JSON. Each record type has a field table built from the address
 * prefixes; it pairs a site key (snake case) with a front-end key (camel case) and a reader per
 * member. read_lenient is given the table to read a value, and write_record gets the same table
 * through writing_table. Each fetch task takes the token first, then makes its request (the
 * purchases one request per page), passes each answer element through the matching reader and
 * drops elements that read to none.
 */
#include "site/store.h"

#include <array>
#include <cmath>

#include "common/text.h"
#include "site/internal/tolerant_fields.h"
#include "site/request.h"

namespace skyloft::site {

namespace {

using json::find;

// Holds the token for one task and wipes it through platform::wipe_secret when the task returns,
// including every early error return after the token is taken.
struct TokenHolder {
    std::string token;
    ~TokenHolder() { platform::wipe_secret(token); }
};

// Accepts only numbers in (0, 5]. 4.5 stays 4.5, while 0, negatives and 5.01 give none. Because
// the test is negated, NaN fails both comparisons and also gives none.
std::optional<double> rating_rule(const json::Value* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    double rating = value->get<double>();
    if (!(rating > 0.0 && rating <= 5.0))
        return std::nullopt;
    return rating;
}

// Reads a loosely typed flag. Missing gives false, and a boolean is taken as is. Any nonzero
// number is true. A string is true only as "1" or "true" after trimming white space, so " true "
// is true while "TRUE" and "yes" are false. Any other type is false.
bool update_flag_rule(const json::Value* value)
{
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0;
    if (value->is_string()) {
        auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
        return trimmed == "1" || trimmed == "true";
    }
    return false;
}

// Keeps, in order, each element the reader gives a value for. A missing or non-array list gives an
// empty vector rather than a failure.
template <class T, class Reader>
std::vector<T> read_elements(const json::Value* list, Reader reader)
{
    std::vector<T> out;
    if (!list || !list->is_array())
        return out;
    for (const auto& element : *list) {
        if (auto read = reader(element))
            out.push_back(std::move(*read));
    }
    return out;
}

using json::Value;
using namespace json::record;
using internal::address_on;
using internal::list_by;
using internal::writing_table;

// JSON numbers cannot be NaN or infinite, so such a rating is written as null.
Value rating_json(double rating)
{
    return std::isfinite(rating) ? Value(rating) : Value(nullptr);
}

using CategoryFields = std::array<Field<Category>, 5>;

// The url is resolved on the site prefix and the image on the images prefix. id and new_count go
// through count_rule.
CategoryFields category_fields(const AddressPrefixes& prefixes)
{
    return {
        field("id", "id", &Category::id, by_rule(count_rule)),
        field("name", "name", &Category::name, by_rule(text_rule), true),
        field("url", "url", &Category::url, address_on(prefixes.site), true),
        field("image", "image", &Category::image, address_on(prefixes.images)),
        field("new_count", "newCount", &Category::new_count, by_rule(count_rule)),
    };
}

using FeedItemFields = std::array<Field<FeedItem>, 9>;

// The author reader captures prefixes by reference, so this table is only usable while the
// caller's prefixes live. read_feed_item builds it and uses it within one call.
FeedItemFields feed_item_fields(const AddressPrefixes& prefixes)
{
    return {
        field("file_id", "fileId", &FeedItem::file_id, by_rule(count_rule), true),
        field("title", "title", &FeedItem::title, by_rule(text_rule), true),
        field("link", "link", &FeedItem::link, address_on(prefixes.site), true),
        field("thumbnail", "thumbnail", &FeedItem::thumbnail, address_on(prefixes.images)),
        field("category", "category", &FeedItem::category, by_rule(text_rule)),
        field("simulator", "simulator", &FeedItem::simulator, by_rule(strings_rule)),
        field("is_payware", "isPayware", &FeedItem::is_payware, by_rule(flag_rule)),
        field("published_at", "publishedAt", &FeedItem::published_at, by_rule(text_rule)),
        field("author", "author", &FeedItem::author, by_rule([&prefixes](const Value* v) { return read_creator(*v, prefixes); }), false, creator_json),
    };
}

using PublisherFields = std::array<Field<Publisher>, 3>;

PublisherFields publisher_fields(const AddressPrefixes& prefixes)
{
    return {
        field("name", "name", &Publisher::name, by_rule(text_rule), true),
        field("logo", "logo", &Publisher::logo, address_on(prefixes.images)),
        field("link", "link", &Publisher::link, address_on(prefixes.site)),
    };
}

// Builds the publisher table per call because its addresses depend on the given prefixes.
std::optional<Publisher> read_publisher(const Value& value, const AddressPrefixes& prefixes)
{
    const PublisherFields fields = publisher_fields(prefixes);
    return read_lenient<Publisher>(value, "Publisher", fields);
}

// "id" is read only: the file id when "file_id" gives none, whichever of the two comes first.
Field<StoreItem> id_fallback()
{
    // Never returns a failure, so an unreadable "id" leaves file_id as it was and never drops the
    // item.
    return { "id", false, [](StoreItem& item, const Value& value, ReadContext&) -> std::expected<void, ReadFailure> {
                // Fills file_id only while it is empty, so a file_id already set by the "file_id"
                // field is kept.
                if (!item.file_id)
                    item.file_id = count_rule(&value);
                return {};
            } };
}

using StoreItemFields = std::array<Field<StoreItem>, 14>;

// Publisher goes through the lenient read_publisher. items go through list_by with read_site_item,
// so site items the strict reader refuses are skipped and the others kept.
StoreItemFields store_item_fields(const AddressPrefixes& prefixes)
{
    return {
        field("file_id", "fileId", &StoreItem::file_id, by_rule(count_rule)),
        id_fallback(),
        field("name", "name", &StoreItem::name, by_rule(text_rule), true),
        field("slug", "slug", &StoreItem::slug, by_rule(text_rule)),
        field("link", "link", &StoreItem::link, address_on(prefixes.site), true),
        field("short_description", "shortDescription", &StoreItem::short_description, by_rule(text_rule)),
        field("released_at", "releasedAt", &StoreItem::released_at, by_rule(text_rule)),
        field("updated_at", "updatedAt", &StoreItem::updated_at, by_rule(text_rule)),
        field("version", "version", &StoreItem::version, by_rule(text_rule)),
        field("rating", "rating", &StoreItem::rating, by_rule(rating_rule), false, rating_json),
        field("thumbnail", "thumbnail", &StoreItem::thumbnail, address_on(prefixes.images)),
        field("publisher", "publisher", &StoreItem::publisher, by_rule([&prefixes](const Value* v) { return read_publisher(*v, prefixes); }), false,
            publisher_json),
        field("simulator", "simulator", &StoreItem::simulator, by_rule(strings_rule)),
        field("items", "items", &StoreItem::items, list_by<SiteItem>([](const Value* v) { return read_site_item(*v); }), false, each_by(site_item_json)),
    };
}

// A purchase is its store item's fields, then its own.
std::vector<Field<PurchaseItem>> purchase_item_fields(const AddressPrefixes& prefixes)
{
    // within places each store field under PurchaseItem::store, so one table both reads and writes
    // the nested store item. A vector is used because the count is the store table's 14 plus 2.
    std::vector<Field<PurchaseItem>> fields;
    for (auto& store_field : store_item_fields(prefixes))
        fields.push_back(within(&PurchaseItem::store, std::move(store_field)));
    fields.push_back(field("downloaded_version", "downloadedVersion", &PurchaseItem::downloaded_version, by_rule(text_rule)));
    // Reads updateAvailable's site key with the loose flag rule, so "1", 1 and true all count as
    // available.
    fields.push_back(field("update_available", "updateAvailable", &PurchaseItem::update_available, by_rule(update_flag_rule)));
    return fields;
}

using FollowsFields = std::array<Field<Follows>, 3>;

FollowsFields follows_fields(const AddressPrefixes& prefixes)
{
    // new_since is read from inside the answer's "meta" object and written back under the
    // front-end key newSince.
    return {
        field("categories", "categories", &Follows::categories, list_by<Category>([&prefixes](const Value* v) { return read_category(*v, prefixes); }), false,
            each_by(category_json)),
        field("creators", "creators", &Follows::creators, list_by<Creator>([&prefixes](const Value* v) { return read_creator(*v, prefixes); }), false,
            each_by(creator_json)),
        field("meta", "newSince", &Follows::new_since, by_rule([](const Value* meta) { return text_rule(find(*meta, "new_since")); })),
    };
}

}  // namespace

// Builds the table from the prefixes on each call; nothing is cached between calls.
std::optional<Category> read_category(const json::Value& value, const AddressPrefixes& prefixes)
{
    const CategoryFields fields = category_fields(prefixes);
    return read_lenient<Category>(value, "Category", fields);
}

json::Value category_json(const Category& category)
{
    return write_record<Category>(category, writing_table<category_fields>());
}

std::optional<FeedItem> read_feed_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    const FeedItemFields fields = feed_item_fields(prefixes);
    // The payware check runs after the whole record is read, because is_payware and author are
    // separate fields.
    auto item = read_lenient<FeedItem>(value, "FeedItem", fields);
    // A payware item's author is shown without donation links.
    if (item && item->is_payware && item->author)
        item->author->donation.clear();
    return item;
}

json::Value feed_item_json(const FeedItem& item)
{
    return write_record<FeedItem>(item, writing_table<feed_item_fields>());
}

// Unwraps the strict reader's result and drops its refusal, so list_by can treat a refused site
// item like any unreadable element.
std::optional<SiteItem> read_site_item(const json::Value& value)
{
    auto read = read_site_item_strict(value);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

json::Value publisher_json(const Publisher& publisher)
{
    return write_record<Publisher>(publisher, writing_table<publisher_fields>());
}

std::optional<StoreItem> read_store_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    const StoreItemFields fields = store_item_fields(prefixes);
    return read_lenient<StoreItem>(value, "StoreItem", fields);
}

json::Value store_item_json(const StoreItem& item)
{
    return write_record<StoreItem>(item, writing_table<store_item_fields>());
}

std::optional<PurchaseItem> read_purchase_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    // Passes the freshly built vector straight in; the store part of the table comes from
    // store_item_fields.
    return read_lenient<PurchaseItem>(value, "PurchaseItem", purchase_item_fields(prefixes));
}

json::Value purchase_item_json(const PurchaseItem& item)
{
    return write_record<PurchaseItem>(item, writing_table<purchase_item_fields>());
}

// An answer that reads to none becomes an empty Follows, so a follows fetch fails only when its
// request fails.
Follows read_follows(const json::Value& answer, const AddressPrefixes& prefixes)
{
    const FollowsFields fields = follows_fields(prefixes);
    return read_lenient<Follows>(answer, "Follows", fields).value_or(Follows {});
}

json::Value follows_json(const Follows& follows)
{
    return write_record<Follows>(follows, writing_table<follows_fields>());
}

std::expected<std::vector<StoreItem>, CommandError> fetch_store_task(const SiteContext& context, const std::string& list)
{
    // The token is required before anything else, so a missing sign-in fails even a call with an
    // unknown list name.
    TokenHolder holder { TRY(require_token(context)) };
    // Only the exact names pass ("New" fails), and the check happens before any request is sent.
    if (list != "bestsellers" && list != "new")
        return std::unexpected(command_error_from_site(SiteError { Unexpected { "there is no store list \"" + list + "\"" } }));
    // For list "new" the request is api_base() + "/store/new?per_page=6".
    auto answer = get_json(context.config, context.config.api_base() + "/store/" + list + "?per_page=" + std::to_string(STORE_LIST_SIZE), holder.token);
    if (!answer)
        return std::unexpected(command_error_from_site(answer.error()));
    auto prefixes = address_prefixes(context.config);
    std::vector<StoreItem> out;
    const auto* data = find(*answer, "data");
    if (data && data->is_array()) {
        for (const auto& element : *data) {
            // Checked before reading the next element, so at most six items are kept. Unreadable
            // elements are skipped and do not count toward the six.
            if (out.size() == STORE_LIST_SIZE)
                break;
            if (auto item = read_store_item(element, prefixes))
                out.push_back(std::move(*item));
        }
    }
    // An answer without a "data" array gives an empty list rather than an error.
    return out;
}

std::expected<std::vector<PurchaseItem>, CommandError> fetch_purchases_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto prefixes = address_prefixes(context.config);
    std::vector<PurchaseItem> out;
    // Pages start at 1. The loop leaves only through one of the two returns.
    for (std::uint64_t page = 1;; ++page) {
        // For page 2 this is api_base() + "/store/purchases?auto_install=1&per_page=50&page=2".
        std::string url = context.config.api_base() + "/store/purchases?auto_install=1&per_page=" + std::to_string(PURCHASES_PAGE_SIZE)
            + "&page=" + std::to_string(page);
        auto answer = get_json(context.config, url, holder.token);
        if (!answer)
            return std::unexpected(command_error_from_site(answer.error()));
        const auto* data = find(*answer, "data");
        // Taken before reading, so a page of elements that all fail to read still counts as
        // non-empty and paging goes on.
        bool non_empty = data && data->is_array() && !data->empty();
        auto read = read_elements<PurchaseItem>(data, [&](const json::Value& v) { return read_purchase_item(v, prefixes); });
        for (auto& item : read)
            out.push_back(std::move(item));
        // Without meta or a readable total_pages, only one page is fetched.
        std::uint64_t pages = 1;
        if (const auto* meta = find(*answer, "meta")) {
            if (auto total = count_rule(find(*meta, "total_pages")))
                pages = *total;
        }
        // The next page is fetched only when this page had elements, total_pages says more remain
        // and the next page is within 40. With total_pages 3, pages 1 to 3 are fetched and 3 < 3
        // ends the loop. With total_pages 100, the loop stops after page 40 because 41 exceeds 40.
        if (!(non_empty && page < pages && page + 1 <= PURCHASES_MAX_PAGES))
            return out;
    }
}

std::expected<std::vector<FeedItem>, CommandError> fetch_feed_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
    // A single fixed request for 20 entries of page 1. Unlike the store and purchases answers, the
    // feed's list is read from "items", not "data".
    auto answer = get_json(context.config, context.config.api_base() + "/user/feed?limit=20&page=1", holder.token);
    if (!answer)
        return std::unexpected(command_error_from_site(answer.error()));
    auto prefixes = address_prefixes(context.config);
    return read_elements<FeedItem>(find(*answer, "items"), [&](const json::Value& v) { return read_feed_item(v, prefixes); });
}

std::expected<Follows, CommandError> fetch_follows_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto answer = get_json(context.config, context.config.api_base() + "/user/follows", holder.token);
    if (!answer)
        return std::unexpected(command_error_from_site(answer.error()));
    // The answer is read leniently, so a follows answer of unexpected shape gives an empty Follows
    // rather than an error.
    return read_follows(*answer, address_prefixes(context.config));
}

}  // namespace skyloft::site
