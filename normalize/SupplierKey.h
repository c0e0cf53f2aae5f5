#pragma once

#include <optional>
#include <string>
#include <string_view>

// The keys by which the same supplier typed in different ways is recognised. Texts are bytes in
// Windows-1252, as the database holds them, but for nameKeyOfText; keys are bytes too.
namespace rfd::normalize {

// CNPJ_CNPF: its ASCII letters and digits, letters in upper case; nothing else, never padded.
std::string taxNumberKey(std::string_view cnpj);

enum class TaxNumberCheck {
    Valid,            // a CPF (11 digits) or a CNPJ (14 characters) whose check digits agree
    Empty,            // no letter or digit at all
    WrongLength,      // neither 11 nor 14 characters, or letters where only digits may be
    Placeholder,      // one digit repeated throughout, as 000.000.000-00
    WrongCheckDigits,
};

// Checks a key made by taxNumberKey. A CNPJ may carry letters in its first twelve positions,
// each valued as its ASCII code minus 48; its two check digits are digits.
TaxNumberCheck checkTaxNumber(std::string_view key);

// NOME: upper case, accented letters to their base letter, the punctuation . , - / dropped,
// blanks (space, tab, line breaks, no-break space) run into one space, trimmed.
std::string nameKey(std::string_view nome);

// The same key of a name in UTF-8, whichever set it was stored in: a character Windows-1252
// holds folds as its byte there; a letter of Latin Extended-A (Ł, Ő, Ş...) or Romanian's Ș Ț
// becomes its upper-case base letter, a combining accent is dropped, and every other character
// stays as it is.
std::string nameKeyOfText(std::string_view utf8);

// What one Windows-1252 byte of a name becomes: its upper-case base letter(s), the byte itself
// when it is no letter, or nothing for the dropped punctuation.
std::string foldByte(unsigned char byte);

// IE_RG: its ASCII letters and digits, letters in upper case; NULL, empty text and ISENTO
// (however typed) all give the empty key.
std::string registrationKey(const std::optional<std::string_view>& ie);

} // namespace rfd::normalize
