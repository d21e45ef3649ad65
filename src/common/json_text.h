#pragma once

// Compact JSON text written straight from a record, byte for byte as json::to_compact writes the
// record's tree: a sync writes tens of thousands of records, and a tree for each costs more than
// reading them. Keys are the writer's own and need no escapes; texts that are not plain printable
// ASCII go through the JSON library's own writer (its escapes, its replacement of invalid UTF-8).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.h"

namespace skyloft::json {

class CompactText {
public:
    explicit CompactText(std::string& out)
        : m_out(out)
    {
    }

    void open(char bracket)
    {
        element();
        m_out += bracket;
        m_first = true;
    }
    void close(char bracket)
    {
        m_out += bracket;
        m_first = false;
    }
    // The key of the next member, after the comma that parts it from the one before.
    CompactText& key(std::string_view key)
    {
        element();
        m_out += '"';
        m_out += key;  // the writer's own keys need no escapes
        m_out += "\":";
        m_first = true;  // the value that follows takes no comma of its own
        return *this;
    }
    void element()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }
    void text(const std::string& value)
    {
        element();
        // Plain printable ASCII is written as it is; anything else as nlohmann writes it (its
        // escapes, and its replacement of invalid UTF-8).
        const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
        });
        if (!plain) {
            m_out += json::to_compact(json::Value(value));
            return;
        }
        m_out += '"';
        m_out += value;
        m_out += '"';
    }
    void number(std::uint64_t value)
    {
        element();
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        m_out.append(digits, end);
    }
    void flag(bool value)
    {
        element();
        m_out += value ? "true" : "false";
    }
    void null()
    {
        element();
        m_out += "null";
    }
    template <class T>
    void optional(const std::optional<T>& value)
    {
        if (!value)
            null();
        else if constexpr (std::is_same_v<T, std::string>)
            text(*value);
        else if constexpr (std::is_same_v<T, bool>)
            flag(*value);
        else
            number(*value);
    }
    void raw(const std::string& value)
    {
        element();
        m_out += value;
    }

private:
    std::string& m_out;
    bool m_first = true;
};

}  // namespace skyloft::json
