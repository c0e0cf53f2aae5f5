#pragma once

#include "normalize/SupplierKey.h"

#include <optional>
#include <string>
#include <vector>

namespace rfd {

// One FORNECEDOR record as the preview of near duplicates shows it: UTF-8, NULL apart from
// empty text.
struct NearRecord {
    std::string codigo;
    std::optional<std::string> nome, cnpj, ie;
    // Which columns differ from the survivor's as the server compares text (trailing spaces
    // do not count, NULL matches only NULL). Always false for the survivor itself.
    bool otherNome = false, otherCnpj = false, otherIe = false;
};

struct InvalidTaxNumber {
    NearRecord record;
    normalize::TaxNumberCheck check;
};

// What the normalised keys find beyond the exact grouping.
struct NearReport {
    // Each group that is more than one exact group, in the run's order, survivor first.
    std::vector<std::vector<NearRecord>> groups;
    // Every record whose CNPJ_CNPF has letters or digits but is no valid CPF or CNPJ, by CODIGO:
    // those merge only with their exact twins.
    std::vector<InvalidTaxNumber> invalid;
};

} // namespace rfd
