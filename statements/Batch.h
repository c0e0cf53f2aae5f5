#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace rfd {

// Records the program sends to the server, a batch at a time. SQL has no arrays, so a batch is
// one text :PACOTE of pieces, each its length in four digits and then its bytes, so that any
// value survives; a batch takes at most a thousand records and fits the text's 32,000 bytes.
// What packs a batch and what reads one on the server live here together.
//
// The batch travels as a text BLOB parameter that the block copies into its text :PACOTE
// first. As a 32 KB text parameter it cost the server time in proportion to its length with
// every row a block returned (a journaled write returns each row it changes): measured, that
// made such writes twice as slow.
struct Records {
    std::size_t count = 0;
    std::function<std::vector<std::string>(std::size_t)> pieces; // the pieces of the i-th record
};

// Packs the records from `first` on into one batch and moves `first` past them.
std::string packBatch(const Records& records, std::size_t& first);

bool fitsOneBatch(const Records& records);

// How many batches packBatch makes of the records.
std::size_t batchCount(const Records& records);

// An execute block over one batch: its parameter, the batch's text :PACOTE declared and
// filled, then `declarations` and `body` (the statements between begin and end). `outputs` may
// be empty for a block that returns nothing.
std::string batchBlock(const std::string& outputs, const std::string& declarations, const std::string& body);

// PSQL that takes the next piece of the batch into `variable`; the block declares p (where the
// next piece starts, from 1) and k.
std::string nextPiece(const std::string& variable);

// The same for a piece namedPiece made: NULL where it is empty.
std::string nextNamedPiece(const std::string& variable);

// The type of the counts a block gives, as the database's SQL dialect (Attachment::dialect)
// takes it: BIGINT, or on dialect 1, which knows none, INTEGER, the type of the server's own
// row_count.
const char* countType(unsigned dialect);

// A block that walks the records of one batch and runs `perRecord` for each, then `finally`
// (" suspend;" gives the `outputs` that `start` set before the walk as one row).
std::string walkingBlock(const std::string& outputs, const std::string& declarations, const std::string& start,
                         const std::string& perRecord, const std::string& finally = " suspend;");

// ---- Records as a table. A statement that joins a table to the records, once over the table,
// takes them as the rows of a derived table: tens of thousands at once, so that the table is
// read once where a batch of a thousand would have it read again for every batch. The BLOB
// :LOTE holds them in parts of at most 32,000 bytes, each part's records at one width (every
// piece padded after its bytes to the longest of its kind in the part) so that they are found
// by their place. The records go shortest first, so that a part pads little: padded to the
// longest name of the whole table, the records that go with their names took half as many
// bytes again (1.98 MB against 1.26 MB for 25,000 records), and the server spends time on
// every byte: it sends them, stores them and reads every part from the start of the BLOB.

// How a statement takes the records: batches that a block walks record by record, or tables.
enum class Packing { Batches, Table };

// Packs the records from `first` on into one table and moves `first` past them.
std::string packTable(const Records& records, std::size_t& first);

bool fitsOneTable(const Records& records);

std::size_t tableCount(const Records& records);

// An execute block over one table: its parameter :LOTE, then `declarations` and `body`.
std::string tableBlock(const std::string& outputs, const std::string& declarations, const std::string& body);

// A table of records of two pieces as the rows (C, S) of a derived table, each value cast to
// `type`.
std::string tableRows(const std::string& type);

// A table of records of three pieces, two codes and a name, as the rows (C, S, N) of a derived
// table: the codes cast to `codeType`, the name to `nameType`. A name travels as namedPiece
// makes it, so that NULL and an empty name stay apart.
std::string namedTableRows(const std::string& codeType, const std::string& nameType);

// The piece of a name, or of NULL (nullptr).
std::string namedPiece(const std::string* name);

} // namespace rfd
