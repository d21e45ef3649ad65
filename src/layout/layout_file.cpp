#include "layout/layout_file.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"

namespace skyloft::layout {

namespace {

constexpr std::size_t MAX_DEPTH = 128;

class LayoutReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit LayoutReader(LayoutDetail detail)
        : m_detail(detail)
    {
    }

    LayoutContent content;
    bool has_content = false;
    bool too_deep = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(nullptr, &value); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        m_key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Frame { Root, Content, Element, Other };

    // Records a value (scalar or the start of a container) where the innermost frame puts it.
    void place(bool container, bool array, const std::string* text, const std::uint64_t* number)
    {
        if (m_stack.empty()) {
            m_pushed = container ? (array ? Frame::Other : Frame::Root) : Frame::Other;
            return;
        }
        m_pushed = Frame::Other;
        switch (m_stack.back()) {
        case Frame::Root:
            if (m_key == "content") {
                content.files.clear();
                content.listed_size = 0;
                has_content = container && array;
                if (has_content)
                    m_pushed = Frame::Content;
            }
            break;
        case Frame::Content:
            if (container && !array) {
                if (m_detail == LayoutDetail::Full)
                    content.files.emplace_back();
                else
                    m_file = LayoutFile {};
                m_pushed = Frame::Element;
            }
            break;
        case Frame::Element:
            if (m_key == "path" && m_detail == LayoutDetail::Full)
                current().path = text ? std::optional<std::string>(*text) : std::nullopt;
            else if (m_key == "size")
                current().size = number ? std::optional<std::uint64_t>(*number) : std::nullopt;
            break;
        case Frame::Other:
            break;
        }
    }
    bool scalar(const std::string* text = nullptr, const std::uint64_t* number = nullptr)
    {
        place(false, false, text, number);
        return true;
    }
    bool open(bool object)
    {
        if (m_stack.size() >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        place(true, !object, nullptr, nullptr);
        m_stack.push_back(m_pushed);
        return true;
    }
    bool close()
    {
        // An element's size counts once its object ends: a later "size" in it replaces an earlier.
        if (m_stack.back() == Frame::Element)
            content.listed_size += current().size.value_or(0);
        m_stack.pop_back();
        return true;
    }
    // The element being read: the last one kept, or the one that is summed and not kept.
    LayoutFile& current() { return m_detail == LayoutDetail::Full ? content.files.back() : m_file; }

    LayoutDetail m_detail;
    LayoutFile m_file;
    std::vector<Frame> m_stack;
    std::string m_key;
    Frame m_pushed = Frame::Other;
};

}  // namespace

std::expected<LayoutContent, LayoutProblem> read_layout(std::string_view bytes, LayoutDetail detail)
{
    // Valid text (the usual case) is parsed in place; only broken text is copied to repair it.
    std::string repaired;
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && !text::is_valid_utf8(bytes)) {
        repaired = text::decode_utf8_lossy(bytes);
        bytes = repaired;
    }
    LayoutReader reader(detail);
    if (!json::sax_parse_lenient(bytes, reader))
        return std::unexpected(LayoutProblem::NotJson);
    if (!reader.has_content)
        return std::unexpected(LayoutProblem::NoContent);
    return std::move(reader.content);
}

}  // namespace skyloft::layout
