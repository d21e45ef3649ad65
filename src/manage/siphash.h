/*
 * Computes a keyed 64-bit hash over bytes that may arrive in any number of pieces: write packs
 * each byte into a pending little-endian 64-bit word and mixes the word in whenever it fills, so
 * splitting the same bytes differently gives the same result. write_u64 and write_u8 both go
 * through write. finish mixes in the partial word with the length, runs the final rounds and folds
 * the four state words together. The template arguments set the rounds per word and at the end;
 * SipHasher13 uses 1 and 3.
 */
#pragma once

// SipHash-c-d over a byte stream written in chunks (keyed 64-bit result).

#include <cstdint>
#include <string_view>

namespace skyloft::manage {

template <int COMPRESSION_ROUNDS, int FINAL_ROUNDS>
class SipHasher {
public:
    SipHasher(std::uint64_t key0, std::uint64_t key1)
        : m_v { key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL }
    {
    }

    void write(std::string_view bytes)
    {
        for (unsigned char byte : bytes) {
            // Byte k of the current word goes to bits 8k and up; for example, the third byte
            // written (m_length 2) is shifted left by 16.
            m_tail |= static_cast<std::uint64_t>(byte) << (8 * (m_length % 8));
            ++m_length;
            if (m_length % 8 == 0) {
                compress(m_tail);
                m_tail = 0;
            }
        }
    }
    // Little-endian, as the stamp's byte stream is defined.
    void write_u64(std::uint64_t value)
    {
        char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<char>(value >> (8 * i));
        write(std::string_view(bytes, 8));
    }
    void write_u8(std::uint8_t value)
    {
        char byte = static_cast<char>(value);
        write(std::string_view(&byte, 1));
    }

    // The result; the hasher must not be written to afterwards.
    [[nodiscard]] std::uint64_t finish()
    {
        // The tail holds at most 7 bytes, so the top byte is free for the total length, of which
        // only the low 8 bits count; for example, after 11 bytes the tail holds 3 bytes and the
        // top byte is 11.
        std::uint64_t last = m_tail | (static_cast<std::uint64_t>(m_length & 0xFF) << 56);
        compress(last);
        m_v[2] ^= 0xFF;
        for (int i = 0; i < FINAL_ROUNDS; ++i)
            round();
        return m_v[0] ^ m_v[1] ^ m_v[2] ^ m_v[3];
    }

private:
    // Only called with 13, 16, 17, 21 and 32, so neither shift is by 0 or 64.
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round()
    {
        auto& v = m_v;
        v[0] += v[1];
        v[1] = rotl(v[1], 13);
        v[1] ^= v[0];
        v[0] = rotl(v[0], 32);
        v[2] += v[3];
        v[3] = rotl(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = rotl(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = rotl(v[1], 17);
        v[1] ^= v[2];
        v[2] = rotl(v[2], 32);
    }
    void compress(std::uint64_t m)
    {
        m_v[3] ^= m;
        for (int i = 0; i < COMPRESSION_ROUNDS; ++i)
            round();
        m_v[0] ^= m;
    }

    std::uint64_t m_v[4];
    std::uint64_t m_tail = 0;
    std::uint64_t m_length = 0;
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace skyloft::manage
