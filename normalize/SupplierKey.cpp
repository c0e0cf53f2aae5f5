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
    for (unsigned char c : nome) {
        const std::string folded = foldByte(c);
        if (folded == " " && (key.empty() || key.back() == ' '))
            continue;
        key += folded;
    }
    if (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

std::string registrationKey(const std::optional<std::string_view>& ie)
{
    if (!ie)
        return {};
    std::string key = alnumKey(*ie);
    return key == "ISENTO" ? std::string() : key;
}

} // namespace rfd::normalize
