#pragma once

#include <span>
#include <string>

namespace rfd {

// The types the catalog gives a column's domain (RDB$FIELDS.RDB$FIELD_TYPE): numbers of the
// catalog's own, not those of the client's messages (db/Value.h).
enum class FieldType : int {
    Smallint = 7,
    Integer = 8,
    Char = 14,
    Bigint = 16,
    Varchar = 37,
    Blob = 261,
};

inline constexpr FieldType kIntegerTypes[] = {FieldType::Smallint, FieldType::Integer, FieldType::Bigint};
inline constexpr FieldType kTextTypes[] = {FieldType::Char, FieldType::Varchar};

// A type's number, as a statement compares RDB$FIELD_TYPE with it.
inline std::string typeCode(FieldType type) { return std::to_string(int(type)); }

// The numbers of `types` as an IN list takes them: "14, 37".
inline std::string typeCodes(std::span<const FieldType> types)
{
    std::string codes;
    for (const FieldType t : types)
        codes += (codes.empty() ? "" : ", ") + typeCode(t);
    return codes;
}

inline bool isOneOf(std::span<const FieldType> types, int type)
{
    for (const FieldType t : types)
        if (int(t) == type)
            return true;
    return false;
}

inline bool isIntegerType(int type) { return isOneOf(kIntegerTypes, type); }
inline bool isTextType(int type) { return isOneOf(kTextTypes, type); }

} // namespace rfd
