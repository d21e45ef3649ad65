#include "layout/layout_file.h"

#include <algorithm>

#include <openssl/evp.h>

#include <iterator>
#include <memory>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"

namespace skyloft::layout {

namespace {

constexpr std::size_t MAX_DEPTH = 128;

class LayoutReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit LayoutReader(LayoutDetail detail, const LayoutFileWants* wants = nullptr)
        : m_detail(detail)
        , m_each_file(wants && wants->each_file ? &wants->each_file : nullptr)
        , m_restart(wants && wants->restart ? &wants->restart : nullptr)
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
                if (m_restart)
                    (*m_restart)();
                has_content = container && array;
                if (has_content)
                    m_pushed = Frame::Content;
            }
            break;
        case Frame::Content:
            if (container && !array) {
                if (keeps_files())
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
        if (m_stack.back() == Frame::Element) {
            content.listed_size += current().size.value_or(0);
            if (m_each_file)
                (*m_each_file)(std::move(m_file));
        }
        m_stack.pop_back();
        return true;
    }
    // The element being read: the last one kept, or the one that is summed and not kept.
    LayoutFile& current() { return keeps_files() ? content.files.back() : m_file; }
    bool keeps_files() const { return m_detail == LayoutDetail::Full && !m_each_file; }

    LayoutDetail m_detail;
    const std::function<void(LayoutFile&&)>* m_each_file;
    const std::function<void()>* m_restart;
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

namespace {

// The text of a layout file as the reader sees it, a piece at a time: the raw bytes go into the
// hash as they are read; the reader gets them decoded as read_layout decodes the whole (invalid
// UTF-8 replaced, leading byte-order marks dropped). A NUL byte ends what the reader gets and
// marks the text as no JSON, since nlohmann's reader would take it for the end of the text.
class LayoutStream {
public:
    // Without `text`, the bytes only go into the hash.
    LayoutStream(platform::FileReader& file, EVP_MD_CTX* hash, bool text)
        : m_file(file)
        , m_hash(hash)
        , m_raw_size(piece_bytes(file))
        , m_raw(std::make_unique_for_overwrite<char[]>(m_raw_size))
        , m_stopped(!text)
    {
        refill();
    }

    bool at_end() const { return m_at >= m_text.size(); }
    char current() const { return m_text[m_at]; }
    void advance()
    {
        if (++m_at >= m_text.size())
            refill();
    }
    // Reads what the reader did not take, for the hash.
    void drain()
    {
        m_stopped = true;
        while (!m_ended)
            refill();
    }
    bool failed() const { return m_failed; }
    bool saw_nul() const { return m_nul; }

private:
    static constexpr std::size_t PIECE_BYTES = 256 * 1024;
    static constexpr std::size_t SMALLEST_PIECE_BYTES = 4096;

    // Room for the whole file and the read that finds its end, up to a piece: most layouts are
    // small, and a sync reads thousands of them.
    static std::size_t piece_bytes(const platform::FileReader& file)
    {
        const std::uint64_t size = file.metadata().size;
        return size >= PIECE_BYTES ? PIECE_BYTES : std::max<std::size_t>(static_cast<std::size_t>(size) + 1, SMALLEST_PIECE_BYTES);
    }

    void refill()
    {
        m_text.clear();
        m_at = 0;
        while (m_text.empty() && !m_ended) {
            auto n = m_file.read(m_raw.get(), m_raw_size);
            if (!n) {
                m_failed = true;
                m_ended = true;
                break;
            }
            const std::string_view raw(m_raw.get(), *n);
            if (m_hash)
                EVP_DigestUpdate(m_hash, raw.data(), raw.size());
            if (raw.empty()) {
                m_ended = true;
                if (!m_stopped)
                    m_decoder.finish(m_text);
            } else if (!m_stopped) {
                m_decoder.add(raw, m_text);
            }
            take_text();
        }
    }
    void take_text()
    {
        if (m_stopped) {
            m_text.clear();
            return;
        }
        std::size_t start = 0;
        if (m_leading) {
            while (std::string_view(m_text).substr(start).starts_with(json::BYTE_ORDER_MARK))
                start += json::BYTE_ORDER_MARK.size();
            if (start < m_text.size())
                m_leading = false;
        }
        if (const std::size_t nul = m_text.find('\0', start); nul != std::string::npos) {
            m_nul = true;
            m_stopped = true;
            m_text.resize(nul);
        }
        m_text.erase(0, start);
    }

    platform::FileReader& m_file;
    EVP_MD_CTX* m_hash;
    std::size_t m_raw_size;
    std::unique_ptr<char[]> m_raw;  // not cleared: every byte used is read first
    text::Utf8PieceDecoder m_decoder;
    std::string m_text;
    std::size_t m_at = 0;
    bool m_leading = true;  // no text given yet: byte-order marks are dropped
    bool m_stopped;         // the reader gets no more text
    bool m_ended = false;
    bool m_failed = false;
    bool m_nul = false;
};

// nlohmann's reader takes any input iterator of bytes; this one walks a LayoutStream.
class StreamIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    StreamIterator() = default;
    explicit StreamIterator(LayoutStream* stream)
        : m_stream(stream)
    {
    }
    char operator*() const { return m_stream->current(); }
    StreamIterator& operator++()
    {
        m_stream->advance();
        return *this;
    }
    StreamIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const StreamIterator& other) const { return ended() == other.ended(); }

private:
    bool ended() const { return !m_stream || m_stream->at_end(); }
    LayoutStream* m_stream = nullptr;
};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<LayoutFileRead> read_layout_file(const std::filesystem::path& file, platform::FileSystem& fs, const LayoutFileWants& wants)
{
    auto reader = fs.open_reader(file);
    if (!reader)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestFree> hash;
    if (wants.hash) {
        hash.reset(EVP_MD_CTX_new());
        if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
            return std::nullopt;
    }
    LayoutFileRead read;
    read.metadata = (*reader)->metadata();
    LayoutStream stream(**reader, hash.get(), wants.content.has_value());
    if (wants.content) {
        LayoutReader layout(*wants.content, &wants);
        bool parsed = false;
        try {
            parsed = nlohmann::json::sax_parse(StreamIterator(&stream), StreamIterator(), &layout, nlohmann::json::input_format_t::json, true);
        } catch (const std::exception&) {
            parsed = false;
        }
        if (!parsed || stream.saw_nul())
            read.content = std::unexpected(LayoutProblem::NotJson);
        else if (!layout.has_content)
            read.content = std::unexpected(LayoutProblem::NoContent);
        else
            read.content = std::move(layout.content);
    }
    stream.drain();
    if (stream.failed())
        return std::nullopt;
    if (hash) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(hash.get(), digest, &length) != 1)
            return std::nullopt;
        read.hash = hex_lower(std::span<const unsigned char>(digest, length));
    }
    return read;
}

}  // namespace skyloft::layout
