#pragma once

// Values several site tests share: the site's address prefixes, the smallest account answer,
// and the reading of a JSON text a test wrote itself.

#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "site/creator.h"

namespace skyloft::site {

inline const AddressPrefixes PREFIXES { "https://skyloft.example/", "https://images.skyloft.example/" };

inline constexpr const char* ME = R"({"user":{"user_id":7,"username":"ann"}})";

// A syntax error in a test's own text fails that test.
inline json::Value parse_test_json(const std::string& text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

}  // namespace skyloft::site
