#include "Database.h"

#include "FbApi.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

using namespace Firebird;

namespace rfd {

namespace {

std::vector<std::intptr_t> errorCodes(const ISC_STATUS* v)
{
    std::vector<std::intptr_t> codes;
    while (v && *v != isc_arg_end) {
        const ISC_STATUS kind = v[0];
        if (kind == isc_arg_gds)
            codes.push_back(v[1]);
        v += kind == isc_arg_cstring ? 3 : 2;
    }
    return codes;
}

[[noreturn]] void throwDbError(IStatus* status)
{
    char text[2048];
    fb::master()->getUtilInterface()->formatStatus(text, sizeof text, status);
    throw DbError(text, errorCodes(status->getErrors()));
}

// Runs one client call, translating its failure into DbError.
template <typename F>
auto call(F&& f)
{
    const fb::Ptr<IStatus> status(fb::master()->getStatus());
    ThrowStatusWrapper st(status.get());
    try {
        return f(&st);
    } catch (const FbException& e) {
        throwDbError(e.getStatus());
    }
}

fb::Ptr<IXpbBuilder> newXpb(unsigned kind)
{
    return fb::Ptr<IXpbBuilder>(call([&](ThrowStatusWrapper* st) {
        return fb::master()->getUtilInterface()->getXpbBuilder(st, kind, nullptr, 0);
    }));
}

fb::Ptr<IXpbBuilder> attachParameters(const AttachOptions& o)
{
    fb::Ptr<IXpbBuilder> dpb = newXpb(IXpbBuilder::DPB);
    call([&](ThrowStatusWrapper* st) {
        dpb->insertString(st, isc_dpb_user_name, o.user.c_str());
        if (!o.password.empty())
            dpb->insertString(st, isc_dpb_password, o.password.c_str());
        if (o.connectTimeoutSeconds > 0)
            dpb->insertInt(st, isc_dpb_connect_timeout, int(o.connectTimeoutSeconds));
        if (o.localEngineOnly)
            dpb->insertString(st, isc_dpb_config, "Providers=Engine12");
        return 0;
    });
    return dpb;
}

// detach, dropDatabase, commit, rollback, free and close release the interface when they succeed;
// after a failure it is still ours, and stays in `p`.
template <typename T, typename End>
void endInterface(fb::Ptr<T>& p, End endCall)
{
    call([&](ThrowStatusWrapper* st) {
        endCall(p.get(), st);
        return 0;
    });
    (void)p.release(); // already released by the call
}

// The same for destructors, which never throw: after a failure the interface is only released.
template <typename T, typename End>
void endQuietly(fb::Ptr<T>& p, End endCall) noexcept
{
    if (!p)
        return;
    const fb::Ptr<IStatus> status(fb::master()->getStatus());
    CheckStatusWrapper st(status.get());
    endCall(p.get(), &st);
    if (!(st.getState() & IStatus::STATE_ERRORS))
        (void)p.release();
    p.reset();
}

const auto detachCall = [](IAttachment* a, auto* st) { a->detach(st); };
const auto rollbackCall = [](ITransaction* t, auto* st) { t->rollback(st); };
const auto freeCall = [](IStatement* s, auto* st) { s->free(st); };
const auto closeCall = [](IResultSet* r, auto* st) { r->close(st); };

// A closed or moved-from attachment and an ended transaction hold no interface; using them is
// the caller's mistake, told in words rather than by a null pointer.
IAttachment* live(const Attachment& att)
{
    if (!att.handle())
        throw DbError("a conexão com o banco de dados está fechada");
    return att.handle();
}

ITransaction* live(const Transaction& tra)
{
    if (!tra.active())
        throw DbError("a transação já foi encerrada");
    return tra.handle();
}

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::uint64_t affectedRows(IStatement* stmt)
{
    const unsigned char items[] = {isc_info_sql_records};
    unsigned char buf[128] = {};
    call([&](ThrowStatusWrapper* st) {
        stmt->getInfo(st, sizeof items, items, sizeof buf, buf);
        return 0;
    });
    auto little = [](const unsigned char* p, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    };
    if (buf[0] != isc_info_sql_records)
        return 0;
    const unsigned char* p = buf + 3;
    const unsigned char* end = buf + 3 + little(buf + 1, 2);
    std::uint64_t total = 0;
    while (p < end && *p != isc_info_end) {
        const unsigned char item = p[0];
        const int len = int(little(p + 1, 2));
        const std::uint64_t value = little(p + 3, len);
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
            item == isc_info_req_delete_count)
            total += value;
        p += 3 + len;
    }
    return total;
}

// Room for a field sent or read as text: a text type keeps the byte length the server describes
// (a longer value would not fit the column anyway), a blob has a VARCHAR's largest, and 64
// characters hold any number, date or time written out.
unsigned textLength(unsigned type, unsigned describedLength)
{
    constexpr unsigned kLargestVarchar = 32765;
    switch (type & ~1u) {
    case SQL_TEXT:
    case SQL_VARYING: return std::clamp(describedLength, 1u, kLargestVarchar);
    case SQL_BLOB: return kLargestVarchar;
    default: return 64;
    }
}

} // namespace

// ---- Attachment

Attachment::Attachment(fb::Ptr<IAttachment> att) : att_(std::move(att)) {}

Attachment Attachment::open(const AttachOptions& options)
{
    const fb::Ptr<IXpbBuilder> dpb = attachParameters(options);
    const fb::Ptr<IProvider> provider(fb::master()->getDispatcher());
    return Attachment(fb::Ptr<IAttachment>(call([&](ThrowStatusWrapper* st) {
        return provider->attachDatabase(st, options.name.c_str(), dpb->getBufferLength(st),
                                        dpb->getBuffer(st));
    })));
}

Attachment Attachment::create(const AttachOptions& options)
{
    const fb::Ptr<IXpbBuilder> dpb = attachParameters(options);
    call([&](ThrowStatusWrapper* st) {
        dpb->insertInt(st, isc_dpb_page_size, 8192);
        dpb->insertInt(st, isc_dpb_sql_dialect, 3);
        return 0;
    });
    const fb::Ptr<IProvider> provider(fb::master()->getDispatcher());
    return Attachment(fb::Ptr<IAttachment>(call([&](ThrowStatusWrapper* st) {
        return provider->createDatabase(st, options.name.c_str(), dpb->getBufferLength(st),
                                        dpb->getBuffer(st));
    })));
}

Attachment::Attachment(Attachment&& o) noexcept = default;

Attachment& Attachment::operator=(Attachment&& o) noexcept
{
    if (this != &o) {
        endQuietly(att_, detachCall);
        att_ = std::move(o.att_);
    }
    return *this;
}

Attachment::~Attachment() { endQuietly(att_, detachCall); }

void Attachment::detach()
{
    fb::Ptr<IAttachment> att = std::move(att_);
    if (att)
        endInterface(att, detachCall);
}

void Attachment::dropDatabase()
{
    live(*this);
    fb::Ptr<IAttachment> att = std::move(att_);
    endInterface(att, [](IAttachment* a, auto* st) { a->dropDatabase(st); });
}

void Attachment::cancelOperation() noexcept
{
    if (!att_)
        return;
    const fb::Ptr<IStatus> status(fb::master()->getStatus());
    CheckStatusWrapper st(status.get());
    att_->cancelOperation(&st, fb_cancel_raise);
}

// ---- Transaction

Transaction::Transaction(Attachment& att, const TransactionOptions& o)
{
    IAttachment* const a = live(att);
    const fb::Ptr<IXpbBuilder> tpb = newXpb(IXpbBuilder::TPB);
    call([&](ThrowStatusWrapper* st) {
        tpb->insertTag(st, o.write ? isc_tpb_write : isc_tpb_read);
        if (o.readCommitted) {
            tpb->insertTag(st, isc_tpb_read_committed);
            tpb->insertTag(st, o.recVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
        } else {
            tpb->insertTag(st, isc_tpb_concurrency);
        }
        tpb->insertTag(st, o.wait ? isc_tpb_wait : isc_tpb_nowait);
        return 0;
    });
    tra_.reset(call([&](ThrowStatusWrapper* st) {
        return a->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st));
    }));
}

Transaction::~Transaction() { endQuietly(tra_, rollbackCall); }

void Transaction::commit()
{
    live(*this);
    endInterface(tra_, [](ITransaction* t, auto* st) { t->commit(st); });
}

void Transaction::rollback()
{
    fb::Ptr<ITransaction> tra = std::move(tra_);
    if (tra)
        endInterface(tra, rollbackCall);
}

// ---- Statement

Statement::Statement(Attachment& att, Transaction& tra, std::string_view sql) : sql_(sql)
{
    IAttachment* const a = live(att);
    ITransaction* const t = live(tra);
    // Literals in the text travel like every other text: in the ANSI code page.
    const std::string ansi = platform::utf8ToAnsi(sql_);
    stmt_.reset(call([&](ThrowStatusWrapper* st) {
        return a->prepare(st, t, unsigned(ansi.size()), ansi.c_str(), 3,
                          IStatement::PREPARE_PREFETCH_METADATA);
    }));
    const fb::Ptr<IMessageMetadata> input(
        call([&](ThrowStatusWrapper* st) { return stmt_->getInputMetadata(st); }));
    in_ = textLayout(input.get());
    const fb::Ptr<IMessageMetadata> output(
        call([&](ThrowStatusWrapper* st) { return stmt_->getOutputMetadata(st); }));
    out_ = textLayout(output.get());
    call([&](ThrowStatusWrapper* st) {
        for (unsigned i = 0; i < out_.fields.size(); ++i)
            columnNames_.push_back(upper(output->getAlias(st, i)));
        return 0;
    });
}

Statement::~Statement() { endQuietly(stmt_, freeCall); }

// Every field as VARCHAR, character set NONE, so that the server converts between text and the
// real types. Laid out once: executing only fills a buffer.
Statement::Layout Statement::textLayout(IMessageMetadata* described)
{
    Layout layout;
    call([&](ThrowStatusWrapper* st) {
        const unsigned n = described->getCount(st);
        if (n == 0)
            return 0;
        std::vector<unsigned> lengths;
        const fb::Ptr<IMetadataBuilder> b(described->getBuilder(st));
        for (unsigned i = 0; i < n; ++i) {
            lengths.push_back(textLength(described->getType(st, i), described->getLength(st, i)));
            b->setType(st, i, SQL_VARYING + 1);
            b->setLength(st, i, lengths.back());
            b->setCharSet(st, i, 0);
        }
        layout.meta.reset(b->getMetadata(st));
        layout.length = layout.meta->getMessageLength(st);
        for (unsigned i = 0; i < n; ++i)
            layout.fields.push_back(
                {layout.meta->getOffset(st, i), layout.meta->getNullOffset(st, i), lengths[i]});
        return 0;
    });
    return layout;
}

std::vector<unsigned char> Statement::inputMessage(const Params& params) const
{
    const std::vector<Field>& fields = in_.fields;
    if (params.size() != fields.size())
        throw DbError("a instrução espera " + std::to_string(fields.size()) + " parâmetros e recebeu " +
                      std::to_string(params.size()) + ": " + sql_);
    std::vector<unsigned char> message(in_.length, 0);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        const Param& p = params[i];
        const ISC_SHORT nullFlag = p.value ? 0 : -1;
        std::memcpy(message.data() + f.null, &nullFlag, sizeof nullFlag);
        if (!p.value)
            continue;
        const std::string ansi = p.raw ? std::string() : platform::utf8ToAnsi(*p.value);
        std::string_view value = p.raw ? std::string_view(*p.value) : std::string_view(ansi);
        if (value.size() > f.length) {
            if (value.find_first_not_of(' ', f.length) != std::string_view::npos)
                throw DbError("o valor do parâmetro " + std::to_string(i + 1) + " tem " +
                              std::to_string(value.size()) + " bytes; o parâmetro aceita no máximo " +
                              std::to_string(f.length) + ": " + sql_);
            value = value.substr(0, f.length);
        }
        const auto len = static_cast<ISC_USHORT>(value.size());
        std::memcpy(message.data() + f.data, &len, sizeof len);
        std::memcpy(message.data() + f.data + sizeof len, value.data(), value.size());
    }
    return message;
}

std::uint64_t Statement::execute(Transaction& tra, const Params& params)
{
    ITransaction* const t = live(tra);
    std::vector<unsigned char> in = inputMessage(params);
    std::vector<unsigned char> out(out_.length);
    call([&](ThrowStatusWrapper* st) {
        stmt_->execute(st, t, in_.meta.get(), in.empty() ? nullptr : in.data(), out_.meta.get(),
                       out.empty() ? nullptr : out.data());
        return 0;
    });
    return affectedRows(stmt_.get());
}

std::string Statement::plan() const
{
    const char* text = call([&](ThrowStatusWrapper* st) { return stmt_->getPlan(st, false); });
    return text ? platform::ansiToUtf8(text) : std::string();
}

ResultSet Statement::open(Transaction& tra, const Params& params)
{
    ITransaction* const t = live(tra);
    std::vector<unsigned char> in = inputMessage(params);
    fb::Ptr<IResultSet> rs(call([&](ThrowStatusWrapper* st) {
        return stmt_->openCursor(st, t, in_.meta.get(), in.empty() ? nullptr : in.data(),
                                 out_.meta.get(), 0);
    }));
    return ResultSet(this, std::move(rs));
}

// ---- ResultSet

ResultSet::ResultSet(const Statement* stmt, fb::Ptr<IResultSet> rs)
    : stmt_(stmt), rs_(std::move(rs)), row_(stmt->out_.length)
{
}

ResultSet::ResultSet(ResultSet&& o) noexcept
    : stmt_(o.stmt_), rs_(std::move(o.rs_)), row_(std::move(o.row_)), onRow_(std::exchange(o.onRow_, false))
{
}

ResultSet& ResultSet::operator=(ResultSet&& o) noexcept
{
    if (this != &o) {
        closeQuietly();
        stmt_ = o.stmt_;
        rs_ = std::move(o.rs_);
        row_ = std::move(o.row_);
        onRow_ = std::exchange(o.onRow_, false);
    }
    return *this;
}

ResultSet::~ResultSet() { closeQuietly(); }

void ResultSet::closeQuietly() noexcept
{
    onRow_ = false;
    endQuietly(rs_, closeCall);
}

bool ResultSet::next()
{
    onRow_ = false;
    if (!rs_)
        return false;
    onRow_ = call([&](ThrowStatusWrapper* st) { return rs_->fetchNext(st, row_.data()); }) ==
             IStatus::RESULT_OK;
    return onRow_;
}

void ResultSet::close()
{
    onRow_ = false;
    fb::Ptr<IResultSet> rs = std::move(rs_);
    if (rs)
        endInterface(rs, closeCall);
}

std::size_t ResultSet::columnCount() const { return stmt_->columnNames_.size(); }

std::size_t ResultSet::columnIndex(std::string_view column) const
{
    const std::string wanted = upper(column);
    const auto& names = stmt_->columnNames_;
    auto it = std::find(names.begin(), names.end(), wanted);
    if (it == names.end())
        throw DbError("coluna inexistente no resultado: " + std::string(column));
    return std::size_t(it - names.begin());
}

const Statement::Field& ResultSet::field(std::size_t index) const
{
    if (!onRow_)
        throw DbError("o resultado não está numa linha: não há colunas para ler");
    const auto& fields = stmt_->out_.fields;
    if (index >= fields.size())
        throw DbError("coluna inexistente no resultado: posição " + std::to_string(index + 1) + " de " +
                      std::to_string(fields.size()));
    return fields[index];
}

bool ResultSet::isNull(std::size_t index) const
{
    ISC_SHORT flag;
    std::memcpy(&flag, row_.data() + field(index).null, sizeof flag);
    return flag != 0;
}

std::string ResultSet::bytes(std::size_t index) const
{
    if (isNull(index))
        return {};
    const unsigned char* data = row_.data() + field(index).data;
    ISC_USHORT len;
    std::memcpy(&len, data, sizeof len);
    return std::string(reinterpret_cast<const char*>(data + sizeof len), len);
}

bool ResultSet::isNull(std::string_view column) const { return isNull(columnIndex(column)); }

std::string ResultSet::bytes(std::string_view column) const { return bytes(columnIndex(column)); }

std::string ResultSet::text(std::string_view column) const
{
    return platform::ansiToUtf8(bytes(column));
}

std::int64_t ResultSet::integer(std::string_view column) const
{
    std::string s = bytes(column);
    if (s.empty())
        return 0;
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    std::int64_t v = 0;
    const char* b = s.data() + (first == std::string::npos ? 0 : first);
    const char* e = s.data() + (last == std::string::npos ? 0 : last + 1);
    auto [ptr, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || ptr != e)
        throw DbError("a coluna " + std::string(column) + " não é um número inteiro: " + s);
    return v;
}

std::uint64_t execute(Attachment& att, Transaction& tra, std::string_view sql, const Params& params)
{
    Statement s(att, tra, sql);
    return s.execute(tra, params);
}

} // namespace rfd
