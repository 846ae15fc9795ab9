// Bytes from a TWS connection, fed in chunks of any size, frame into messages whose fields read
// without failing; every message decodes (or is refused) at both ends of the version range; every
// message's fields encode and frame back into the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tws/codec.hpp"
#include "tws/versions.hpp"
#include "tws/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 7 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    tws::FrameReader reader;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        if (!reader.feed(bytes.substr(at, chunk))) return 0;
        while (auto fields = reader.next()) {
            tws::FieldReader r(*fields);
            while (r.remaining() > 0) {
                (void)r.integer();
                (void)r.decimal();
            }
            (void)tws::decode(*fields, tws::kMinServerVersion);
            (void)tws::decode(*fields, tws::kMaxServerVersion);
            tws::FrameReader again;
            if (!again.feed(tws::encode_message(*fields))) std::abort();
            auto back = again.next();
            // Empty trailing fields have no text of their own and vanish on the way back.
            tws::Fields expected = *fields;
            while (!expected.empty() && expected.back().empty()) expected.pop_back();
            tws::Fields got = back.value_or(tws::Fields{});
            while (!got.empty() && got.back().empty()) got.pop_back();
            if (got != expected) std::abort();
        }
    }
    return 0;
}
