#include "site/store.h"

#include <cmath>

#include "common/text.h"
#include "site/request.h"

namespace skyloft::site {

namespace {

using json::find;

struct TokenHolder {
    std::string token;
    ~TokenHolder() { platform::wipe_secret(token); }
};

std::optional<double> rating_rule(const json::Value* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    double rating = value->get<double>();
    if (!(rating > 0.0 && rating <= 5.0))
        return std::nullopt;
    return rating;
}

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

}  // namespace

std::optional<Category> read_category(const json::Value& value, const AddressPrefixes& prefixes)
{
    if (!value.is_object())
        return std::nullopt;
    auto name = text_rule(find(value, "name"));
    auto url = checked_url(find(value, "url"), prefixes.site);
    if (!name || !url)
        return std::nullopt;
    return Category { count_rule(find(value, "id")), std::move(*name), std::move(*url), checked_url(find(value, "image"), prefixes.images),
        count_rule(find(value, "new_count")) };
}

std::optional<FeedItem> read_feed_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    if (!value.is_object())
        return std::nullopt;
    FeedItem item;
    item.is_payware = flag_rule(find(value, "is_payware"));
    if (const auto* author = find(value, "author"))
        item.author = read_creator(*author, prefixes);
    if (item.is_payware && item.author)
        item.author->donation.clear();
    auto file_id = count_rule(find(value, "file_id"));
    if (!file_id)
        return std::nullopt;
    auto title = text_rule(find(value, "title"));
    if (!title)
        return std::nullopt;
    auto link = checked_url(find(value, "link"), prefixes.site);
    if (!link)
        return std::nullopt;
    item.file_id = *file_id;
    item.title = std::move(*title);
    item.link = std::move(*link);
    item.thumbnail = checked_url(find(value, "thumbnail"), prefixes.images);
    item.category = text_rule(find(value, "category"));
    item.simulator = strings_rule(find(value, "simulator"));
    item.published_at = text_rule(find(value, "published_at"));
    return item;
}

std::optional<SiteItem> read_site_item(const json::Value& value)
{
    auto read = read_site_item_strict(value);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

std::optional<StoreItem> read_store_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    if (!value.is_object())
        return std::nullopt;
    StoreItem item;
    if (const auto* publisher = find(value, "publisher"); publisher && publisher->is_object()) {
        if (auto name = text_rule(find(*publisher, "name")))
            item.publisher = Publisher { std::move(*name), checked_url(find(*publisher, "logo"), prefixes.images), checked_url(find(*publisher, "link"), prefixes.site) };
    }
    item.file_id = count_rule(find(value, "file_id"));
    if (!item.file_id)
        item.file_id = count_rule(find(value, "id"));
    item.simulator = strings_rule(find(value, "simulator"));
    item.items = read_elements<SiteItem>(find(value, "items"), [](const json::Value& v) { return read_site_item(v); });
    auto name = text_rule(find(value, "name"));
    if (!name)
        return std::nullopt;
    item.name = std::move(*name);
    item.slug = text_rule(find(value, "slug"));
    auto link = checked_url(find(value, "link"), prefixes.site);
    if (!link)
        return std::nullopt;
    item.link = std::move(*link);
    item.short_description = text_rule(find(value, "short_description"));
    item.released_at = text_rule(find(value, "released_at"));
    item.updated_at = text_rule(find(value, "updated_at"));
    item.version = text_rule(find(value, "version"));
    item.rating = rating_rule(find(value, "rating"));
    item.thumbnail = checked_url(find(value, "thumbnail"), prefixes.images);
    return item;
}

std::optional<PurchaseItem> read_purchase_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    auto store = read_store_item(value, prefixes);
    if (!store)
        return std::nullopt;
    return PurchaseItem { std::move(*store), text_rule(find(value, "downloaded_version")), update_flag_rule(find(value, "update_available")) };
}

Follows read_follows(const json::Value& answer, const AddressPrefixes& prefixes)
{
    Follows follows;
    follows.categories = read_elements<Category>(find(answer, "categories"), [&](const json::Value& v) { return read_category(v, prefixes); });
    follows.creators = read_elements<Creator>(find(answer, "creators"), [&](const json::Value& v) { return read_creator(v, prefixes); });
    if (const auto* meta = find(answer, "meta"))
        follows.new_since = text_rule(find(*meta, "new_since"));
    return follows;
}

json::Value category_json(const Category& category)
{
    json::Value out = json::Value::object();
    out["id"] = json::or_null(category.id);
    out["name"] = category.name;
    out["url"] = category.url;
    out["image"] = json::or_null(category.image);
    out["newCount"] = json::or_null(category.new_count);
    return out;
}

json::Value feed_item_json(const FeedItem& item)
{
    json::Value out = json::Value::object();
    out["fileId"] = item.file_id;
    out["title"] = item.title;
    out["link"] = item.link;
    out["thumbnail"] = json::or_null(item.thumbnail);
    out["category"] = json::or_null(item.category);
    out["simulator"] = strings_json(item.simulator);
    out["isPayware"] = item.is_payware;
    out["publishedAt"] = json::or_null(item.published_at);
    out["author"] = item.author ? creator_json(*item.author) : json::Value(nullptr);
    return out;
}

json::Value publisher_json(const Publisher& publisher)
{
    json::Value out = json::Value::object();
    out["name"] = publisher.name;
    out["logo"] = json::or_null(publisher.logo);
    out["link"] = json::or_null(publisher.link);
    return out;
}

json::Value store_item_json(const StoreItem& item)
{
    json::Value out = json::Value::object();
    out["fileId"] = json::or_null(item.file_id);
    out["name"] = item.name;
    out["slug"] = json::or_null(item.slug);
    out["link"] = item.link;
    out["shortDescription"] = json::or_null(item.short_description);
    out["releasedAt"] = json::or_null(item.released_at);
    out["updatedAt"] = json::or_null(item.updated_at);
    out["version"] = json::or_null(item.version);
    out["rating"] = item.rating && std::isfinite(*item.rating) ? json::Value(*item.rating) : json::Value(nullptr);
    out["thumbnail"] = json::or_null(item.thumbnail);
    out["publisher"] = item.publisher ? publisher_json(*item.publisher) : json::Value(nullptr);
    out["simulator"] = strings_json(item.simulator);
    json::Value items = json::Value::array();
    for (const auto& site_item : item.items)
        items.push_back(site_item_json(site_item));
    out["items"] = std::move(items);
    return out;
}

json::Value purchase_item_json(const PurchaseItem& item)
{
    json::Value out = store_item_json(item.store);
    out["downloadedVersion"] = json::or_null(item.downloaded_version);
    out["updateAvailable"] = item.update_available;
    return out;
}

json::Value follows_json(const Follows& follows)
{
    json::Value out = json::Value::object();
    json::Value categories = json::Value::array();
    for (const auto& category : follows.categories)
        categories.push_back(category_json(category));
    out["categories"] = std::move(categories);
    json::Value creators = json::Value::array();
    for (const auto& creator : follows.creators)
        creators.push_back(creator_json(creator));
    out["creators"] = std::move(creators);
    out["newSince"] = json::or_null(follows.new_since);
    return out;
}

std::expected<std::vector<StoreItem>, CommandError> fetch_store_task(const SiteContext& context, const std::string& list)
{
    TokenHolder holder { TRY(require_token(context)) };
    if (list != "bestsellers" && list != "new")
        return std::unexpected(command_error_from_site(SiteError { Unexpected { "there is no store list \"" + list + "\"" } }));
    auto answer = get_json(context.config, context.config.api_base() + "/store/" + list + "?per_page=" + std::to_string(STORE_LIST_SIZE), holder.token);
    if (!answer)
        return std::unexpected(command_error_from_site(answer.error()));
    auto prefixes = address_prefixes(context.config);
    std::vector<StoreItem> out;
    const auto* data = find(*answer, "data");
    if (data && data->is_array()) {
        for (const auto& element : *data) {
            if (out.size() == STORE_LIST_SIZE)
                break;
            if (auto item = read_store_item(element, prefixes))
                out.push_back(std::move(*item));
        }
    }
    return out;
}

std::expected<std::vector<PurchaseItem>, CommandError> fetch_purchases_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto prefixes = address_prefixes(context.config);
    std::vector<PurchaseItem> out;
    for (std::uint64_t page = 1;; ++page) {
        std::string url = context.config.api_base() + "/store/purchases?auto_install=1&per_page=" + std::to_string(PURCHASES_PAGE_SIZE)
            + "&page=" + std::to_string(page);
        auto answer = get_json(context.config, url, holder.token);
        if (!answer)
            return std::unexpected(command_error_from_site(answer.error()));
        const auto* data = find(*answer, "data");
        bool non_empty = data && data->is_array() && !data->empty();
        auto read = read_elements<PurchaseItem>(data, [&](const json::Value& v) { return read_purchase_item(v, prefixes); });
        for (auto& item : read)
            out.push_back(std::move(item));
        std::uint64_t pages = 1;
        if (const auto* meta = find(*answer, "meta")) {
            if (auto total = count_rule(find(*meta, "total_pages")))
                pages = *total;
        }
        if (!(non_empty && page < pages && page + 1 <= PURCHASES_MAX_PAGES))
            return out;
    }
}

std::expected<std::vector<FeedItem>, CommandError> fetch_feed_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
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
    return read_follows(*answer, address_prefixes(context.config));
}

}  // namespace skyloft::site
