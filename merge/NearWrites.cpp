#include "NearWrites.h"

namespace rfd {

namespace {

// The length of the piece that starts at `at`, and its bytes.
std::string pieceLength(const std::string& at) { return "cast(substring(:PACOTE from " + at + " for 4) as integer)"; }
std::string piece(const std::string& at) { return "substring(:PACOTE from " + at + " + 4 for " + pieceLength(at) + ")"; }
std::string after(const std::string& at) { return at + " + 4 + " + pieceLength(at); }

// The batch's records as rows (C, S) of a derived table: SQL has no arrays, and a recursive
// query reads one record per level (Firebird stops a recursion at 1,024 levels; a batch holds
// at most 1,000 records). P is where the next record starts. The values take the columns' own
// type: left as the parameter's text, every key of the hash join would be 32,000 bytes long.
std::string batchRows(const std::string& type)
{
    const std::string second = after("P");
    return "with recursive R (P, C, S) as (select 1, cast(null as " + type + "), cast(null as " + type +
           ") from RDB$DATABASE union all select " + after(second) + ", cast(" + piece("P") + " as " + type +
           "), cast(" + piece(second) + " as " + type + ")" +
           " from R where P < char_length(:PACOTE)) select C, S from R where P > 1";
}

std::string block(const std::size_t packedBytes, const std::string& declarations, const std::string& body)
{
    return "execute block (PACOTE varchar(" + std::to_string(packedBytes) +
           ") character set none = ?) returns (N0 bigint) as" + declarations + " begin N0 = 0;" + body +
           " suspend; end";
}

// Two texts differ in their bytes (see MergeRun's differentBytes): a stock row that already
// holds the survivor's name is not written.
std::string differentBytes(const std::string& a, const std::string& b)
{
    return "cast(" + a + " as varchar(32765) character set octets) is distinct from cast(" + b +
           " as varchar(32765) character set octets)";
}

constexpr const char* kCode = "type of column FORNECEDOR.CODIGO";
constexpr const char* kName = "type of column FORNECEDOR.NOME";

} // namespace

std::string repointFromBatch(const std::string& table, std::size_t packedBytes)
{
    // Without an index the optimizer joins by hash: one pass over the table against the batch.
    std::string merge;
    if (table == "PAGAR") {
        merge = "merge into PAGAR t using (select m.C, m.S, f.NOME from (" + batchRows(kCode) +
                ") m join FORNECEDOR f on f.CODIGO = m.C) m on t.COD_FORNECEDOR = m.C when matched then"
                " update set t.COD_FORNECEDOR = m.S, t.NOM_FORNECEDOR = m.NOME;";
    } else {
        merge = "merge into " + table + " t using (" + batchRows(kCode) +
                ") m on t.FORNECEDOR = m.C when matched then update set t.FORNECEDOR = m.S;";
    }
    return block(packedBytes, "", " " + merge + " N0 = row_count;");
}

std::string renameStockFromBatch(bool indexed, std::size_t packedBytes)
{
    if (indexed)
        return block(packedBytes, std::string(" declare nm ") + kName + "; declare sn " + kName + ";",
                     " for " + batchRows(kName) + " into :nm, :sn do begin update ESTOQUE set FORNECEDOR = :sn"
                     " where FORNECEDOR = :nm and " + differentBytes("FORNECEDOR", ":sn") +
                     "; N0 = N0 + row_count; end");
    return block(packedBytes, "",
                 " merge into ESTOQUE t using (" + batchRows(kName) + ") m on t.FORNECEDOR = m.C when matched and " +
                     differentBytes("t.FORNECEDOR", "m.S") + " then update set t.FORNECEDOR = m.S; N0 = row_count;");
}

} // namespace rfd
