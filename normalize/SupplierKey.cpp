#include "SupplierKey.h"

#include <algorithm>
#include <array>

namespace rfd::normalize {

namespace {

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters and digits, upper case: the rule both CNPJ_CNPF and IE_RG follow.
std::string alnumKey(std::string_view text)
{
    std::string key;
    for (unsigned char c : text)
        if (isAsciiAlnum(c))
            key += asciiUpper(c);
    return key;
}

// 0xC0..0xFF of Windows-1252, as Latin-1 lays them out: capitals, then small letters in the
// same order. × and ÷ are no letters; Þ has no base letter and keeps its capital.
constexpr std::array<const char*, 64> kLatinLetters = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "\xD7", "O", "U", "U", "U", "U", "Y", "\xDE", "SS",
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "\xF7", "O", "U", "U", "U", "U", "Y", "\xDE", "Y",
};

// Windows-1252's 0x80..0x9F by the character each stands for; 0 where it stands for none, which
// the ANSI reading gives as the control character of the same number.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// U+0100..U+017F, Latin Extended-A: each letter's upper-case base letter(s); empty for ĸ, Ŋ and ŋ,
// which have none.
constexpr std::array<const char*, 128> kLatinExtendedA = {
    "A", "A", "A", "A", "A", "A", "C", "C", "C", "C", "C", "C", "C", "C", "D", "D",
    "D", "D", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "G", "G", "G", "G",
    "G", "G", "G", "G", "H", "H", "H", "H", "I", "I", "I", "I", "I", "I", "I", "I",
    "I", "I", "IJ", "IJ", "J", "J", "K", "K", "", "L", "L", "L", "L", "L", "L", "L",
    "L", "L", "L", "N", "N", "N", "N", "N", "N", "N", "", "", "O", "O", "O", "O",
    "O", "O", "OE", "OE", "R", "R", "R", "R", "R", "R", "S", "S", "S", "S", "S", "S",
    "S", "S", "T", "T", "T", "T", "T", "T", "U", "U", "U", "U", "U", "U", "U", "U",
    "U", "U", "U", "U", "W", "W", "Y", "Y", "Y", "Z", "Z", "Z", "Z", "Z", "Z", "S",
};

// The next character of well-formed UTF-8 at `at`, which it moves past; a byte that begins no
// character stands for itself.
char32_t nextCodePoint(std::string_view s, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n == 1 || at + n > s.size()) {
        ++at;
        return lead;
    }
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    at += n;
    return cp;
}

// What one character of a name becomes, by the rules of nameKeyOfText.
std::string foldCharacter(char32_t cp, std::string_view spelled)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return foldByte(static_cast<unsigned char>(cp));
    if (cp < 0xA0 && kWindows1252High[cp - 0x80] == 0)
        return foldByte(static_cast<unsigned char>(cp));
    const auto high = std::find(kWindows1252High.begin(), kWindows1252High.end(), cp);
    if (high != kWindows1252High.end())
        return foldByte(static_cast<unsigned char>(0x80 + (high - kWindows1252High.begin())));
    if (cp >= 0x100 && cp <= 0x17F && *kLatinExtendedA[cp - 0x100])
        return kLatinExtendedA[cp - 0x100];
    if (cp >= 0x218 && cp <= 0x21B) // Ș ș Ț ț
        return cp < 0x21A ? "S" : "T";
    if (cp >= 0x300 && cp <= 0x36F) // combining accents
        return {};
    return std::string(spelled);
}

// Folded characters into a key: blanks run into one, none in front.
void appendFolded(std::string& key, const std::string& folded)
{
    if (folded == " " && (key.empty() || key.back() == ' '))
        return;
    key += folded;
}

std::string trimmedKey(std::string key)
{
    if (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

// Check digit of the first N characters of `key`, each valued as its ASCII code minus 48 (a
// digit as itself, A as 17). CPF and CNPJ share the rule; only their weights differ.
template <std::size_t N>
int checkDigit(std::string_view key, const std::array<int, N>& weights)
{
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i)
        sum += (static_cast<unsigned char>(key[i]) - 48) * weights[i];
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

} // namespace

std::string taxNumberKey(std::string_view cnpj) { return alnumKey(cnpj); }

TaxNumberCheck checkTaxNumber(std::string_view key)
{
    if (key.empty())
        return TaxNumberCheck::Empty;
    const bool cpf = key.size() == 11;
    if (!cpf && key.size() != 14)
        return TaxNumberCheck::WrongLength;
    // Digits only in a CPF and in a CNPJ's check digits; letters only in a CNPJ's first twelve.
    const std::size_t lettersUpTo = cpf ? 0 : 12;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!isDigit(key[i]) && (i >= lettersUpTo || key[i] < 'A' || key[i] > 'Z'))
            return TaxNumberCheck::WrongLength;
    if (std::all_of(key.begin(), key.end(), [&](char c) { return c == key[0]; }))
        return TaxNumberCheck::Placeholder;

    int first, second;
    if (cpf) {
        first = checkDigit(key, std::array<int, 9>{10, 9, 8, 7, 6, 5, 4, 3, 2});
        second = checkDigit(key, std::array<int, 10>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
    } else {
        first = checkDigit(key, std::array<int, 12>{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
        second = checkDigit(key, std::array<int, 13>{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
    }
    const std::size_t n = key.size();
    return key[n - 2] - '0' == first && key[n - 1] - '0' == second ? TaxNumberCheck::Valid
                                                                    : TaxNumberCheck::WrongCheckDigits;
}

std::string foldByte(unsigned char c)
{
    switch (c) {
    case '.': case ',': case '-': case '/':
        return {};
    case ' ': case '\t': case '\n': case '\r': case 0xA0:
        return " ";
    case 0x83: return "F";  // ƒ
    case 0x8A: case 0x9A: return "S";  // Š š
    case 0x8C: case 0x9C: return "OE"; // Œ œ
    case 0x8E: case 0x9E: return "Z";  // Ž ž
    case 0x9F: return "Y";  // Ÿ
    default:
        break;
    }
    if (c >= 0xC0)
        return kLatinLetters[c - 0xC0];
    return std::string(1, asciiUpper(c));
}

std::string nameKey(std::string_view nome)
{
    std::string key;
    for (unsigned char c : nome)
        appendFolded(key, foldByte(c));
    return trimmedKey(std::move(key));
}

std::string nameKeyOfText(std::string_view utf8)
{
    std::string key;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t from = at;
        const char32_t cp = nextCodePoint(utf8, at);
        appendFolded(key, foldCharacter(cp, utf8.substr(from, at - from)));
    }
    return trimmedKey(std::move(key));
}

std::string registrationKey(const std::optional<std::string_view>& ie)
{
    if (!ie)
        return {};
    std::string key = alnumKey(*ie);
    return key == "ISENTO" ? std::string() : key;
}

} // namespace rfd::normalize
