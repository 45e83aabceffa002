/*
 * Turns a Value tree into the bytes of a binary property list and back, entirely in memory. Writer
 * first walks the tree to give each object a number, then emits the header, the objects, a table
 * of their offsets and a trailer; containers refer to their contents by number. Reader goes the
 * other way: it checks the trailer, then decodes recursively from the root, looking up each
 * object's offset in the table. A malformed or unsupported part anywhere makes the whole decode
 * return nullopt, so there are no partial results. Both classes keep their progress in members and
 * serve one document per instance.
 */
#include "app/tracking/binary_property_list.h"

#include "foundation/text.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace app {

namespace {

using foundation::Value;
using Data = Value::Data;

// The array has nine bytes because of its terminating zero; writing and comparing use kHeaderSize,
// which leaves that zero out.
constexpr char kMagic[] = "bplist00";
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// Limits the recursion of Reader::object, and with it the stack used by deeply nested input. The
// root is at depth 0.
constexpr int kMaximumDepth = 512;
// Shared objects may be reached many times; this bounds the work a crafted file can cause.
constexpr std::uint64_t kMaximumVisits = 1ULL << 22;

// ---- UTF-8 <-> UTF-16 ----

std::vector<char16_t> toUTF16(const std::string& s) {
    std::vector<char16_t> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Malformed UTF-8 becomes U+FFFD instead of failing the write. The loop has no increment
        // of its own, so it depends on decodeUtf8 moving pos.
        const char32_t cp = foundation::text::decodeUtf8(s, pos).value_or(U'\uFFFD');
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair. For U+1F600, v is 0xF600, the
            // high ten bits 0x3D give 0xD83D and the low ten bits 0x200 give 0xDE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. It doesn't check for
// surrogates, so the caller has to pair or reject them first.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---- writing ----

class Writer {
public:
    // The order of steps matters: collect fixes the object count, which sets the reference width,
    // and containers can't be written until their contents have numbers. The writer holds pointers
    // into root, so the tree must stay unchanged during the call.
    Data write(const Value& root) {
        collect(root);
        // Sized for the highest object number, not the count: 256 objects still fit one-byte
        // references, 257 need two. The root is always collected, so the subtraction can't go
        // below zero.
        refSize_ = bytesFor(objects_.size() - 1);
        out_.assign(kMagic, kMagic + kHeaderSize);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Value* object : objects_) {
            offsets.push_back(out_.size());
            writeObject(*object);
        }
        const std::uint64_t tableOffset = out_.size();
        // The table comes after the objects, so its own offset is larger than any offset stored in
        // it and a width that fits it fits them all. A table at 300 gives two-byte entries.
        const int offsetSize = bytesFor(tableOffset);
        for (auto offset : offsets) appendBigEndian(offset, offsetSize);
        // The trailer must come to kTrailerSize bytes, since the reader finds it by counting back
        // from the end: 6 + 1 + 1 + 3 * 8 = 32.
        out_.insert(out_.end(), 6, 0);  // unused, sort version
        out_.push_back(static_cast<std::uint8_t>(offsetSize));
        out_.push_back(static_cast<std::uint8_t>(refSize_));
        appendBigEndian(objects_.size(), 8);
        appendBigEndian(0, 8);  // the root is object 0
        appendBigEndian(tableOffset, 8);
        return std::move(out_);
    }

private:
    // Objects are numbered depth first, each container before its contents; dictionary
    // keys become string objects of their own.
    void add(const Value* value) {
        // Objects are identified by address, not content, so two equal values at different
        // addresses are written as two objects. The number equals the position in objects_.
        index_.emplace(value, objects_.size());
        objects_.push_back(value);
    }

    void collect(const Value& value) {
        add(&value);
        if (const auto* array = value.arrayValue()) {
            for (const auto& element : *array) collect(element);
        } else if (const auto* dict = value.dictionaryValue()) {
            for (const auto& [key, element] : *dict) {
                // Keys are not Values in the tree, so each gets one on the heap, where its address
                // stays the same while keys_ grows.
                keys_.push_back(std::make_unique<Value>(key));
                add(keys_.back().get());
            }
            // A second loop, so that the keys get consecutive numbers right after their
            // dictionary, which writeObject relies on. For a root {"a": 1, "b": 2} the dictionary
            // is 0, the keys are 1 and 2, and the values 3 and 4.
            for (const auto& [key, element] : *dict) collect(element);
        }
    }

    // Picks among power-of-two widths, so a value that needs three bytes gets four.
    static int bytesFor(std::uint64_t max) {
        if (max < 0x100) return 1;
        if (max < 0x10000) return 2;
        if (max < 0x100000000ULL) return 4;
        return 8;
    }

    void appendBigEndian(std::uint64_t v, int bytes) {
        // Most significant byte first: 0x1234 in two bytes gives 12 34. Higher bytes that don't
        // fit are dropped silently, so the width must be chosen from the largest value.
        for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    // The low four bits hold the count up to 14; 15 means that an integer object with the real
    // count follows. A 14-byte ASCII string starts with 5E, a 20-byte one with 5F 10 14.
    void marker(std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            out_.push_back(static_cast<std::uint8_t>(type | count));
        } else {
            out_.push_back(static_cast<std::uint8_t>(type | 0x0F));
            writeInteger(static_cast<std::int64_t>(count));
        }
    }

    void writeInteger(std::int64_t v) {
        // One, two and four byte integers are unsigned; eight bytes are signed.
        if (v >= 0 && v < 0x100) {
            out_.push_back(0x10);
            appendBigEndian(static_cast<std::uint64_t>(v), 1);
        } else if (v >= 0 && v < 0x10000) {
            out_.push_back(0x11);
            appendBigEndian(static_cast<std::uint64_t>(v), 2);
        } else if (v >= 0 && v < 0x100000000LL) {
            out_.push_back(0x12);
            appendBigEndian(static_cast<std::uint64_t>(v), 4);
        } else {
            // Negative numbers land here whatever their size, because the shorter forms would read
            // back as positive: -1 is 13 followed by eight FF bytes.
            out_.push_back(0x13);
            appendBigEndian(static_cast<std::uint64_t>(v), 8);
        }
    }

    void writeObject(const Value& value) {
        switch (value.type()) {
            case Value::Type::Null:
                out_.push_back(0x00);
                break;
            case Value::Type::Bool:
                out_.push_back(*value.boolValue() ? 0x09 : 0x08);
                break;
            case Value::Type::Integer:
                writeInteger(*value.integerValue());
                break;
            case Value::Type::Double: {
                out_.push_back(0x23);
                std::uint64_t bits;
                const double d = *value.doubleValue();
                // Copies the bit pattern, so the value is stored exactly and not converted to an
                // integer.
                std::memcpy(&bits, &d, sizeof bits);
                appendBigEndian(bits, 8);
                break;
            }
            case Value::Type::String: {
                const auto& s = *value.stringValue();
                bool ascii = true;
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there and pass as ASCII.
                for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
                if (ascii) {
                    marker(0x50, s.size());
                    out_.insert(out_.end(), s.begin(), s.end());
                } else {
                    const auto units = toUTF16(s);
                    // The count is in UTF-16 units, not characters or bytes, so a character
                    // outside the 16-bit range counts as two.
                    marker(0x60, units.size());
                    for (char16_t u : units) appendBigEndian(u, 2);
                }
                break;
            }
            case Value::Type::Data: {
                const auto& d = *value.dataValue();
                marker(0x40, d.size());
                out_.insert(out_.end(), d.begin(), d.end());
                break;
            }
            case Value::Type::Array: {
                const auto& array = *value.arrayValue();
                marker(0xA0, array.size());
                // Elements are stored as object numbers; their own bytes are written when the loop
                // in write reaches them.
                for (const auto& element : array) appendBigEndian(indexOf(element), refSize_);
                break;
            }
            case Value::Type::Dictionary: {
                const auto& dict = *value.dictionaryValue();
                marker(0xD0, dict.size());
                // The key objects follow the dictionary itself, in key order.
                std::uint64_t keyIndex = indexOf(value) + 1;
                // All key references come first, then all value references in the same order; the
                // reader pairs them by position. The root {"a": 1, "b": 2} is written as D2 01 02
                // 03 04.
                for (std::size_t i = 0; i < dict.size(); ++i) appendBigEndian(keyIndex + i, refSize_);
                for (const auto& [key, element] : dict) appendBigEndian(indexOf(element), refSize_);
                break;
            }
        }
    }

    // Throws if the value was not collected, so a new container type must be handled in collect as
    // well as in writeObject.
    std::uint64_t indexOf(const Value& value) const { return index_.at(&value); }

    std::vector<const Value*> objects_;
    std::unordered_map<const Value*, std::uint64_t> index_;
    // Owns the key objects that objects_ and index_ point to, so it must keep them until writing
    // is done.
    std::vector<std::unique_ptr<Value>> keys_;
    int refSize_ = 1;
    Data out_;
};

// ---- reading ----

class Reader {
public:
    // Keeps a view, not a copy: the bytes must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : b_(bytes) {}

    std::optional<Value> read() {
        if (b_.size() < kHeaderSize + kTrailerSize) return std::nullopt;
        if (std::memcmp(b_.data(), kMagic, kHeaderSize) != 0) return std::nullopt;
        // Start of the trailer, from which the other positions follow. The smallest file, a lone
        // null, has 42 bytes: t is 10, the object is at 8 and its one-byte table at 9.
        const std::size_t t = b_.size() - kTrailerSize;
        offsetSize_ = b_[t + 6];
        refSize_ = b_[t + 7];
        const std::uint64_t count = bigEndian(t + 8, 8);
        const std::uint64_t top = bigEndian(t + 16, 8);
        const std::uint64_t tableOffset = bigEndian(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return std::nullopt;
        if (count == 0 || top >= count || tableOffset < kHeaderSize || tableOffset > t) return std::nullopt;
        // Dividing avoids the overflow that count * offsetSize_ could have with a huge count. It
        // also ties the count to the file's size before visiting_ is allocated from it.
        if ((t - tableOffset) / offsetSize_ < count) return std::nullopt;
        count_ = count;
        tableOffset_ = tableOffset;
        visiting_.assign(count, false);
        return object(top, 0);
    }

private:
    // Does no bounds check; callers establish the range first, through has or the checks in read.
    std::uint64_t bigEndian(std::size_t at, std::size_t bytes) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | b_[at + i];
        return v;
    }

    // Objects must end before the offset table. Subtracting instead of adding at + bytes keeps
    // huge lengths from wrapping around and passing.
    bool has(std::uint64_t at, std::uint64_t bytes) const {
        return at <= tableOffset_ && bytes <= tableOffset_ - at;
    }

    std::optional<std::uint64_t> offsetOf(std::uint64_t index) const {
        const std::uint64_t offset = bigEndian(tableOffset_ + index * offsetSize_, offsetSize_);
        // An accepted offset points at a readable byte before the table, which is why object and
        // countAt read the marker without calling has.
        if (offset < kHeaderSize || offset >= tableOffset_) return std::nullopt;
        return offset;
    }

    // A whole-number object of 1, 2, 4 or 8 bytes at `at`; `at` moves past it.
    std::optional<std::int64_t> integerAt(std::uint64_t& at) const {
        if (!has(at, 1)) return std::nullopt;
        const std::uint8_t m = b_[at];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return std::nullopt;
        const std::uint64_t size = 1ULL << (m & 0x0F);
        if (!has(at + 1, size)) return std::nullopt;
        // Shorter integers are zero-extended, so 10 FF is 255, while eight bytes of FF turn into
        // -1 in the cast below.
        const std::uint64_t v = bigEndian(at + 1, size);
        at += 1 + size;
        return static_cast<std::int64_t>(v);
    }

    // The element count of a variable-length object; `at` moves to its contents.
    std::optional<std::uint64_t> countAt(std::uint64_t& at) const {
        const std::uint8_t low = b_[at] & 0x0F;
        ++at;
        if (low != 0x0F) return low;
        auto n = integerAt(at);
        // A count can be negative only in the eight-byte form; without this test the cast would
        // turn it into a huge length.
        if (!n || *n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*n);
    }

    std::optional<std::uint64_t> refAt(std::uint64_t at) const {
        const std::uint64_t ref = bigEndian(at, refSize_);
        // Keeps later lookups in visiting_ and in the offset table within range.
        if (ref >= count_) return std::nullopt;
        return ref;
    }

    std::optional<Value> object(std::uint64_t index, int depth) {
        // A set visiting_ flag means the object contains itself, directly or through others, and
        // would recurse without end. Shared objects are legal but decoded again at each reference,
        // so nested arrays that each list the next one twice double the work per level; visits_
        // stops that.
        if (depth > kMaximumDepth || visiting_[index] || ++visits_ > kMaximumVisits) return std::nullopt;
        const auto start = offsetOf(index);
        if (!start) return std::nullopt;
        std::uint64_t at = *start;
        const std::uint8_t m = b_[at];
        switch (m & 0xF0) {
            case 0x00:
                if (m == 0x00) return Value();
                if (m == 0x08) return Value(false);
                if (m == 0x09) return Value(true);
                return std::nullopt;
            case 0x10: {
                if ((m & 0x0F) == 4) return std::nullopt;  // 128-bit integers do not fit
                auto v = integerAt(at);
                if (!v) return std::nullopt;
                return Value(*v);
            }
            case 0x20: {
                const int size = m & 0x0F;
                // The low bits give the size as a power of two: 2 is a four-byte float, widened to
                // double, and 3 an eight-byte double. Other sizes are refused.
                if (size == 2) {
                    if (!has(at + 1, 4)) return std::nullopt;
                    const auto bits = static_cast<std::uint32_t>(bigEndian(at + 1, 4));
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    return Value(static_cast<double>(f));
                }
                if (size == 3) {
                    if (!has(at + 1, 8)) return std::nullopt;
                    const std::uint64_t bits = bigEndian(at + 1, 8);
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    return Value(d);
                }
                return std::nullopt;
            }
            case 0x40: {
                auto n = countAt(at);
                if (!n || !has(at, *n)) return std::nullopt;
                return Value(Data(b_.begin() + static_cast<std::ptrdiff_t>(at),
                                  b_.begin() + static_cast<std::ptrdiff_t>(at + *n)));
            }
            case 0x50: {
                auto n = countAt(at);
                if (!n || !has(at, *n)) return std::nullopt;
                std::string s;
                // Bytes above 0x7F are not ASCII; read them as Latin-1 rather than fail.
                for (std::uint64_t i = 0; i < *n; ++i) appendUTF8(s, b_[at + i]);
                return Value(std::move(s));
            }
            case 0x60: {
                auto n = countAt(at);
                if (!n || *n > tableOffset_ / 2 || !has(at, *n * 2)) return std::nullopt;
                std::string s;
                for (std::uint64_t i = 0; i < *n; ++i) {
                    char32_t u = static_cast<char32_t>(bigEndian(at + 2 * i, 2));
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        // A high surrogate needs a low one right after it; a string that ends here
                        // or continues otherwise is rejected.
                        if (i + 1 >= *n) return std::nullopt;
                        const auto low = static_cast<char32_t>(bigEndian(at + 2 * (i + 1), 2));
                        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                        // Reverses toUTF16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                        // The extra increment then skips the low unit.
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        ++i;
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        return std::nullopt;
                    }
                    appendUTF8(s, u);
                }
                return Value(std::move(s));
            }
            case 0xA0: {
                auto n = countAt(at);
                // Comparing the count with tableOffset_ first keeps the product from wrapping:
                // 2^62 elements with four-byte references would multiply to 0 and pass has. It
                // also limits the reserve below.
                if (!n || *n > tableOffset_ || !has(at, *n * refSize_)) return std::nullopt;
                visiting_[index] = true;
                Value::Array array;
                array.reserve(static_cast<std::size_t>(*n));
                for (std::uint64_t i = 0; i < *n; ++i) {
                    auto ref = refAt(at + i * refSize_);
                    if (!ref) return std::nullopt;
                    auto element = object(*ref, depth + 1);
                    if (!element) return std::nullopt;
                    array.push_back(std::move(*element));
                }
                // Cleared once the contents are done, so that a sibling may refer to the same
                // array. Failed returns leave the flag set, which doesn't matter because the whole
                // decode ends.
                visiting_[index] = false;
                return Value(std::move(array));
            }
            case 0xD0: {
                auto n = countAt(at);
                if (!n || *n > tableOffset_ || !has(at, *n * 2 * refSize_)) return std::nullopt;
                visiting_[index] = true;
                Value::Dictionary dict;
                for (std::uint64_t i = 0; i < *n; ++i) {
                    auto keyRef = refAt(at + i * refSize_);
                    // Value references start after all n key references: with two entries and
                    // one-byte references, the keys are at 0 and 1 and the values at 2 and 3.
                    auto valueRef = refAt(at + (*n + i) * refSize_);
                    if (!keyRef || !valueRef) return std::nullopt;
                    auto key = object(*keyRef, depth + 1);
                    // A key that isn't a string fails the whole decode.
                    if (!key || !key->stringValue()) return std::nullopt;
                    auto element = object(*valueRef, depth + 1);
                    if (!element) return std::nullopt;
                    // When a key occurs twice, the later entry wins.
                    dict.insert_or_assign(*key->stringValue(), std::move(*element));
                }
                visiting_[index] = false;
                return Value(std::move(dict));
            }
            default:
                // Other marker types are refused, not skipped, even when only one nested object
                // uses them.
                return std::nullopt;
        }
    }

    std::span<const std::uint8_t> b_;
    std::size_t offsetSize_ = 1;
    std::size_t refSize_ = 1;
    std::uint64_t count_ = 0;
    std::uint64_t tableOffset_ = 0;
    // One flag per object number, true while that container's contents are being decoded.
    std::vector<bool> visiting_;
    // Counts over the whole decode and is not reduced on return, unlike depth.
    std::uint64_t visits_ = 0;
};

}  // namespace

// A new Writer for each call, since its object list and numbering are not reset.
Data encodeBinaryPropertyList(const Value& value) { return Writer().write(value); }

// The result holds its own copies of strings and data, so the bytes are needed only during the
// call.
std::optional<Value> decodeBinaryPropertyList(std::span<const std::uint8_t> bytes) { return Reader(bytes).read(); }

}  // namespace app
