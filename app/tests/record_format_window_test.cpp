// The shared record formatting library (used by the command-line tool) reads a
// device's text exactly as the finder window does: compared with the window's
// own text function over every short byte sequence that matters for UTF-8.
#include "app_text.h"
#include "record_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Whether both read the field alike; reports the first difference.
::testing::AssertionResult SameText(const unsigned char *bytes, std::size_t length) {
    char field[8] = {};
    std::memcpy(field, bytes, length);
    const std::string ours = orvofmt::DeviceText(field, sizeof field);
    const QByteArray window = FieldText(field, sizeof field).toUtf8();
    if (ours == std::string(window.constData(), static_cast<std::size_t>(window.size())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "bytes " << QByteArray(field).toHex(' ').constData();
}

TEST(RecordFormatWindow, EveryTwoByteSequence) {
    for (unsigned a = 1; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned char bytes[] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
            ASSERT_TRUE(SameText(bytes, sizeof bytes));
        }
    }
}

TEST(RecordFormatWindow, EveryThreeByteSequenceWithALeadByte) {
    for (unsigned a = 0xc0; a < 256; ++a) {
        for (unsigned b = 0x00; b < 256; ++b) {
            for (unsigned c = 0; c < 256; ++c) {
                const unsigned char bytes[] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                               static_cast<unsigned char>(c)};
                ASSERT_TRUE(SameText(bytes, sizeof bytes));
            }
        }
    }
}

TEST(RecordFormatWindow, FourByteSequencesAtTheBoundaries) {
    const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
    for (unsigned a = 0xf0; a < 256; ++a)
        for (unsigned b = 0x80; b < 0xc1; ++b)
            for (unsigned char c : edges)
                for (unsigned char d : edges) {
                    const unsigned char bytes[] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b), c, d};
                    ASSERT_TRUE(SameText(bytes, sizeof bytes));
                }
}

}  // namespace
