/*
 * Converts between rows of text fields and the bytes of a delimited sheet file. encode quotes and
 * joins fields, readFile loads a file whole, and decode settles the character set and then the
 * separator before it splits the text into rows with their line numbers. numbered gives rows
 * already in memory the same shape without going through bytes.
 */
#include "SheetFile.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <cstdio>

namespace rfd::sheet {

namespace {

bool needsQuotes(const std::string& field)
{
    return field.find_first_of(";,\"\r\n") != std::string::npos;
}

std::string quotedField(const std::string& field)
{
    if (!needsQuotes(field))
        return field;
    std::string q = "\"";
    for (char c : field) {
        // The quote itself is copied and then a second one added, so a"b is written as "a""b",
        // which decode turns back.
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// `;` unless the header holds none: a spreadsheet saving plain CSV may use either.
char separatorOf(std::string_view text)
{
    const std::string_view header = text.substr(0, text.find_first_of("\r\n"));
    return header.find(';') != std::string_view::npos ? ';' : ',';
}

} // namespace

// Drops spaces and tabs only; line breaks at the ends stay. A text of blanks alone gives an empty
// one.
std::string trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

std::string encode(const std::vector<std::vector<std::string>>& rows)
{
    std::string bytes = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            bytes += (i ? ";" : "") + quotedField(row[i]);
        bytes += "\r\n";
    }
    return bytes;
}

std::string readFile(const std::string& path)
{
    std::FILE* f = platform::openForReading(path);
    if (!f)
        throw std::runtime_error("Não foi possível abrir a planilha \"" + path + "\".");
    std::string bytes;
    char buf[65536];
    // Appends just the n bytes read, so a short last block adds nothing stale from the buffer.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        throw std::runtime_error("Não foi possível ler a planilha \"" + path + "\".");
    return bytes;
}

std::vector<Row> decode(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    const std::string text = platform::isUtf8(bytes) ? std::string(bytes) : platform::ansiToUtf8(bytes);
    // Chosen after the conversion to UTF-8 and from the header alone, so a semicolon in a later
    // row does not change how the file is split.
    const char sep = separatorOf(text);

    std::vector<Row> rows;
    Row row{1, {}};
    std::string field;
    std::size_t line = 1;
    bool quoted = false, filled = false;
    auto endField = [&] {
        // One field with more than blanks marks the whole row as filled; a row of bare separators
        // is dropped in endRow.
        filled = filled || !trimmed(field).empty();
        row.fields.push_back(std::move(field));
        field.clear();
    };
    auto endRow = [&] {
        endField();
        if (filled)
            rows.push_back(std::move(row));
        // Starts afresh even when the row was dropped, so no fields carry over and line numbers
        // still count the dropped row.
        row = Row{line, {}};
        filled = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                line += c == '\n';
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep) {
            endField();
        } else if (c == '\r' || c == '\n') {
            // CR LF is one line break; taken as two, it would count each line twice.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            endRow();
        } else {
            field += c;
        }
    }
    if (!field.empty() || !row.fields.empty())
        endRow();
    return rows;
}

std::vector<Row> numbered(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<Row> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back({i + 1, rows[i]});
    return out;
}

} // namespace rfd::sheet
