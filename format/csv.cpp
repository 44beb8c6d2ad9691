/*
 * Parses CSV text into records, each a list of fields tagged with the line it starts on. ReadCsv
 * clears the error and runs one CsvReader, whose Read skips blank lines and calls ReadRecord; that
 * picks ReadQuoted or ReadPlain for each field by its first character. Every step moves the shared
 * cursor i_ and line counter line_. CsvLines::Written is strict: only CR LF ends a line, and a
 * blank line or a missing final line end is an error. CsvLines::Any drops a leading byte-order
 * mark and accepts LF, CR LF, or a lone CR when the text has no LF. At the first error reading
 * stops, error holds the line and message, and the records read so far are returned.
 */
#include "csv.h"

namespace orvofmt {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// Walks a document once, field by field.
class CsvReader {
public:
    // The mark is dropped only in Any mode; in Written mode it stays in the text and starts the
    // first field.
    CsvReader(std::string_view text, CsvLines lines) : text_(text), lines_(lines) {
        if (lines_ == CsvLines::Any && text_.starts_with(kByteOrderMark))
            text_.remove_prefix(kByteOrderMark.size());
        // A document without any LF has CR line ends (as old Mac editors
        // write them); elsewhere a lone CR is a character of its field.
        crLines_ = lines_ == CsvLines::Any && text_.find('\n') == std::string_view::npos;
        // newline_ is the character counted as a line break inside quoted fields, so line_ stays
        // right across multi-line values.
        newline_ = crLines_ ? '\r' : '\n';
    }

    std::vector<CsvRecord> Read(std::optional<CsvError> &error) {
        std::vector<CsvRecord> records;
        while (i_ < text_.size()) {
            // A line with nothing on it is no record.
            if (const std::size_t end = LineEnd(i_); end != 0) {
                if (lines_ == CsvLines::Written)
                    return Stop(records, error, line_, "an empty line");
                i_ += end;
                ++line_;
                continue;
            }
            CsvRecord record;
            record.line = line_;
            if (!ReadRecord(record, error))
                return records;
            records.push_back(std::move(record));
        }
        return records;
    }

private:
    // The length of the line end at `at`; 0 when none starts there.
    std::size_t LineEnd(std::size_t at) const {
        if (at >= text_.size())
            return 0;
        // CR LF is tested first and accepted in both modes, so "\r\n" is one 2-byte end rather
        // than two.
        if (text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n')
            return 2;
        if (lines_ == CsvLines::Written)
            return 0;
        // In Any mode "a\nb" has a 1-byte end at 1. In a text with no LF, so does "a\rb".
        return text_[at] == '\n' || (crLines_ && text_[at] == '\r') ? 1 : 0;
    }

    // A character that only a line end may hold, outside quotes, where
    // written documents allow none but CR LF.
    bool StrayLineEnd(std::size_t at) const {
        return lines_ == CsvLines::Written && (text_[at] == '\r' || text_[at] == '\n') && LineEnd(at) == 0;
    }

    static std::vector<CsvRecord> &Stop(std::vector<CsvRecord> &records, std::optional<CsvError> &error,
                                        std::size_t line, std::string message) {
        error = CsvError{line, std::move(message)};
        return records;
    }

    bool Fail(std::optional<CsvError> &error, std::size_t line, std::string message) {
        error = CsvError{line, std::move(message)};
        return false;
    }

    bool ReadQuoted(std::string &field, std::optional<CsvError> &error) {
        const std::size_t opened = line_;
        // Skips the opening quote. opened keeps the starting line, so an unclosed field is
        // reported where it began, not at the end of the text.
        ++i_;
        for (;;) {
            if (i_ >= text_.size())
                return Fail(error, opened, "a quoted field is not closed");
            if (text_[i_] == '"') {
                // A doubled quote stands for one: the field "a""b" reads as a"b.
                if (i_ + 1 < text_.size() && text_[i_ + 1] == '"') {
                    field += '"';
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            if (text_[i_] == newline_)
                ++line_;
            field += text_[i_++];
        }
        // After the closing quote only a comma, a line end or the end of the text may follow.
        if (i_ < text_.size() && text_[i_] != ',' && LineEnd(i_) == 0)
            return Fail(error, line_, "text after the closing quote of a field");
        return true;
    }

    bool ReadPlain(std::string &field, std::optional<CsvError> &error) {
        // A field without a leading quote ends at a comma, a line end or the end of the text.
        while (i_ < text_.size() && text_[i_] != ',' && LineEnd(i_) == 0) {
            if (text_[i_] == '"')
                return Fail(error, line_,
                            "a quote inside a field that does not start with one (quote the whole field and double "
                            "the quote)");
            if (StrayLineEnd(i_))
                return Fail(error, line_, "a line end other than CR LF");
            field += text_[i_++];
        }
        return true;
    }

    bool ReadRecord(CsvRecord &record, std::optional<CsvError> &error) {
        for (;;) {
            std::string field;
            const bool read =
                i_ < text_.size() && text_[i_] == '"' ? ReadQuoted(field, error) : ReadPlain(field, error);
            if (!read)
                return false;
            record.fields.push_back(std::move(field));
            if (i_ < text_.size() && text_[i_] == ',') {
                ++i_;
                continue;
            }
            // At the end of the text LineEnd gives 0, so in Any mode the last record may lack a
            // line end; Written requires one.
            const std::size_t end = LineEnd(i_);
            if (end == 0 && lines_ == CsvLines::Written)
                return Fail(error, line_, "the last line has no line end (CR LF)");
            i_ += end;
            ++line_;
            return true;
        }
    }

    std::string_view text_;
    CsvLines lines_;
    bool crLines_ = false;
    char newline_ = '\n';
    std::size_t i_ = 0;
    // Line numbers start at 1.
    std::size_t line_ = 1;
};

}  // namespace

std::vector<CsvRecord> ReadCsv(std::string_view text, std::optional<CsvError> &error, CsvLines lines) {
    // Reset, so that an error from an earlier call is not left standing after a good read.
    error.reset();
    return CsvReader(text, lines).Read(error);
}

}  // namespace orvofmt
