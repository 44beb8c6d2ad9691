// CSV read back: what people write (any line end) and what this system
// writes (CR LF throughout), and where each reading stops.
#include "csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvofmt {
namespace {

// Drops the line numbers so that the expected field lists can be compared with one EXPECT_EQ.
std::vector<std::vector<std::string>> Fields(const std::vector<CsvRecord> &records) {
    std::vector<std::vector<std::string>> out;
    for (const auto &record : records)
        out.push_back(record.fields);
    return out;
}

TEST(Csv, WrittenDocumentsReadAlikeEitherWay) {
    // One record with a quoted comma, doubled quotes and a quoted CR LF, then a record of three
    // empty fields; a text valid under both rules must read the same under each.
    const std::string text = "a,\"b,\"\"c\"\"\",\"two\r\nlines\"\r\n,,\r\n";
    const std::vector<std::vector<std::string>> expected = {{"a", "b,\"c\"", "two\r\nlines"}, {"", "", ""}};
    for (const CsvLines lines : {CsvLines::Any, CsvLines::Written}) {
        std::optional<CsvError> error;
        const auto records = ReadCsv(text, error, lines);
        EXPECT_FALSE(error.has_value()) << error->message;
        EXPECT_EQ(Fields(records), expected);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].line, 3u);  // the quoted line end counts
    }
}

TEST(Csv, WrittenDocumentsEndEveryLineWithCrLf) {
    struct Case {
        const char *name;
        std::string text;
        std::size_t line;        // where a written document stops
        std::size_t anyRecords;  // what a document of any line ends gives
    };
    // Each text breaks only the Written rules. line is where that reading stops, and anyRecords is
    // what a lenient reading of the same text gives; for example, the empty line is skipped.
    const std::vector<Case> cases = {
        {"a lone LF", "a,b\r\nc,d\n", 2, 2},
        {"a lone CR inside a field", "a,b\r\nc\rd,e\r\n", 2, 2},
        {"no line end at the end", "a,b\r\nc,d", 2, 2},
        {"an empty line", "a,b\r\n\r\nc,d\r\n", 2, 2},
        {"a lone LF after a quoted field", "a,\"b\"\nc,d\r\n", 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CsvError> error;
        ReadCsv(c.text, error, CsvLines::Written);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->line, c.line);
        // error still holds the Written failure here, so this check expects ReadCsv to clear it
        // when a reading succeeds.
        const auto records = ReadCsv(c.text, error, CsvLines::Any);
        EXPECT_FALSE(error.has_value()) << error->message;
        EXPECT_EQ(records.size(), c.anyRecords);
    }
    // A byte order mark is text to a written document, and dropped from any
    // other.
    std::optional<CsvError> error;
    EXPECT_EQ(ReadCsv("\xef\xbb\xbf"
                      "a\r\n",
                      error, CsvLines::Written)[0]
                  .fields[0],
              "\xef\xbb\xbf"
              "a");
    EXPECT_EQ(ReadCsv("\xef\xbb\xbf"
                      "a\r\n",
                      error)[0]
                  .fields[0],
              "a");
}

TEST(Csv, QuotesOutOfPlaceStopTheReading) {
    struct Case {
        const char *text;
        std::size_t line, records;
        const char *message;
    };
    for (const auto &c : std::vector<Case>{{"a\r\n\"open\r\n\r\n", 2, 1, "not closed"},
                                           {"a\r\n\"a\"b\r\n", 2, 1, "after the closing quote"},
                                           {"a\r\na\"b\r\nc\r\n", 2, 1, "quote inside a field"}}) {
        SCOPED_TRACE(c.text);
        for (const CsvLines lines : {CsvLines::Any, CsvLines::Written}) {
            std::optional<CsvError> error;
            EXPECT_EQ(ReadCsv(c.text, error, lines).size(), c.records);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->line, c.line);
            EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
        }
    }
}

}  // namespace
}  // namespace orvofmt
