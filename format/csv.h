// Reading CSV text (RFC 4180), the counterpart of the CSV fields that
// record_format.h writes: the plan files of `orvo apply`, their password
// maps, and the tests that read back what the window exports.
#ifndef BRISEL_FORMAT_CSV_H
#define BRISEL_FORMAT_CSV_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvofmt {

// One record of a CSV document and the line it starts on (from 1).
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> fields;
};

// Why reading stopped, and on which line.
struct CsvError {
    std::size_t line = 0;
    std::string message;
};

// Which documents a reading takes.
enum class CsvLines {
    // What people and their editors write: an optional UTF-8 byte order
    // mark, line ends LF or CR LF (or CR alone when the document holds no
    // LF at all), the last line end optional, fully empty lines skipped.
    Any,
    // What this system writes: every line, the last one too, ends with
    // CR LF; a byte order mark is text of the first field, and an empty
    // line, a lone CR or LF outside quotes or a missing last line end is an
    // error.
    Written,
};

// Splits a CSV document into records. A quote that is not closed, text
// after a closing quote or a quote inside an unquoted field (and with
// CsvLines::Written, any line end but CR LF) stops the reading: error then
// names the line, and the records before it are returned.
std::vector<CsvRecord> ReadCsv(std::string_view text, std::optional<CsvError> &error, CsvLines lines = CsvLines::Any);

}  // namespace orvofmt

#endif
