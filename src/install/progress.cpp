/*
 * Builds the key that names one install job and turns a job's progress record into the JSON object
 * sent as its event payload.
 */
#include "install/progress.h"

namespace skyloft::install {

std::string install_id(std::uint64_t addon_id, std::uint64_t item_id, Store store)
{
    // A store purchase ignores item_id: addon 7 with item 3 gives "store:7", otherwise "7:3".
    if (store == Store::Yes)
        return "store:" + std::to_string(addon_id);
    return std::to_string(addon_id) + ":" + std::to_string(item_id);
}

json::Value to_value(const InstallProgress& progress)
{
    json::Value value = json::Value::object();
    value["id"] = progress.id;
    value["phase"] = progress.phase;
    value["done"] = progress.done;
    value["total"] = json::or_null(progress.total);
    value["attempt"] = progress.attempt;
    return value;
}

}  // namespace skyloft::install
