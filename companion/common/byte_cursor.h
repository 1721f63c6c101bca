// A checked cursor over bytes, in the manner of BoringSSL's CBS and CBB, for
// the companions' byte layouts. A ByteReader takes fields from the front of
// a span; a ByteWriter puts them after what it has written into a buffer of
// fixed size. Numbers are little endian. A Get or Put that does not fit
// fails and moves nothing, so a layout is read and written field by field
// and never through offsets kept by hand.
//
// Header only, every function inline: vorn and tolq each keep their own
// hidden copy, and neither exports it.
#ifndef COMPANION_BYTE_CURSOR_H
#define COMPANION_BYTE_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace companion {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}

    // The bytes not yet taken, and where they start.
    std::size_t Left() const { return left_; }
    const unsigned char* Data() const { return data_; }

    bool GetU8(std::uint8_t* out) { return GetLittle(out); }
    bool GetU16LE(std::uint16_t* out) { return GetLittle(out); }
    bool GetU32LE(std::uint32_t* out) { return GetLittle(out); }
    bool GetU64LE(std::uint64_t* out) { return GetLittle(out); }

    // Points *out at the next count bytes, which stay in the span.
    bool GetBytes(const unsigned char** out, std::size_t count) { return Take(count, out); }

    // Copies the next count bytes into out.
    bool CopyBytes(unsigned char* out, std::size_t count) {
        const unsigned char* at = nullptr;
        if (!Take(count, &at)) return false;
        if (count > 0) std::memcpy(out, at, count);
        return true;
    }

    // A reader of its own over the next count bytes.
    bool GetSpan(ByteReader* out, std::size_t count) {
        const unsigned char* at = nullptr;
        if (!Take(count, &at)) return false;
        *out = ByteReader(at, count);
        return true;
    }

    bool Skip(std::size_t count) {
        const unsigned char* at = nullptr;
        return Take(count, &at);
    }

private:
    bool Take(std::size_t count, const unsigned char** at) {
        if (count > left_) return false;
        *at = data_;
        data_ += count;
        left_ -= count;
        return true;
    }

    template <typename T>
    bool GetLittle(T* out) {
        const unsigned char* at = nullptr;
        if (!Take(sizeof(T), &at)) return false;
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            value = static_cast<T>((static_cast<std::uint64_t>(value) << 8) | at[i]);
        }
        *out = value;
        return true;
    }

    const unsigned char* data_ = nullptr;
    std::size_t left_ = 0;
};

class ByteWriter {
public:
    ByteWriter(unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // How many bytes are written, and whether every Put so far fitted: once
    // one has failed, every later one fails too, so that a run of Puts can be
    // checked once at its end.
    std::size_t Written() const { return written_; }
    bool Ok() const { return !failed_; }

    bool PutU8(std::uint8_t value) { return PutLittle(value); }
    bool PutU16LE(std::uint16_t value) { return PutLittle(value); }
    bool PutU32LE(std::uint32_t value) { return PutLittle(value); }
    bool PutU64LE(std::uint64_t value) { return PutLittle(value); }

    bool PutBytes(const unsigned char* bytes, std::size_t count) {
        unsigned char* at = nullptr;
        if (!Reserve(&at, count)) return false;
        if (count > 0) std::memcpy(at, bytes, count);
        return true;
    }

    bool PutZeros(std::size_t count) {
        unsigned char* at = nullptr;
        if (!Reserve(&at, count)) return false;
        if (count > 0) std::memset(at, 0, count);
        return true;
    }

    // Takes the next count bytes for the caller to fill (a nonce, a cipher
    // text) and points *at at them.
    bool Reserve(unsigned char** at, std::size_t count) {
        if (failed_ || count > size_ - written_) {
            failed_ = true;
            return false;
        }
        *at = data_ + written_;
        written_ += count;
        return true;
    }

private:
    template <typename T>
    bool PutLittle(T value) {
        unsigned char* at = nullptr;
        if (!Reserve(&at, sizeof(T))) return false;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            at[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
        }
        return true;
    }

    unsigned char* data_;
    std::size_t size_;
    std::size_t written_ = 0;
    bool failed_ = false;
};

}  // namespace companion

#endif
