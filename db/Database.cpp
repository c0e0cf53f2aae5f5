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

// Owns a status vector and the wrapper that turns its errors into FbException.
class Status {
public:
    Status() : status_(fb::master()->getStatus()), wrapper_(status_) {}
    ~Status() { status_->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    ThrowStatusWrapper* operator&() { return &wrapper_; }

private:
    IStatus* status_;
    ThrowStatusWrapper wrapper_;
};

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
    Status st;
    try {
        return f(&st);
    } catch (const FbException& e) {
        throwDbError(e.getStatus());
    }
}

struct XpbBuilder {
    IXpbBuilder* b;
    explicit XpbBuilder(unsigned kind)
    {
        b = call([&](ThrowStatusWrapper* st) {
            return fb::master()->getUtilInterface()->getXpbBuilder(st, kind, nullptr, 0);
        });
    }
    ~XpbBuilder() { b->dispose(); }
    XpbBuilder(const XpbBuilder&) = delete;
    XpbBuilder& operator=(const XpbBuilder&) = delete;
};

struct Provider {
    IProvider* p = fb::master()->getDispatcher();
    ~Provider() { p->release(); }
    Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
};

template <typename T>
struct Released {
    T* p = nullptr;
    ~Released()
    {
        if (p)
            p->release();
    }
};

void fillDpb(XpbBuilder& dpb, const AttachOptions& o)
{
    call([&](ThrowStatusWrapper* st) {
        dpb.b->insertString(st, isc_dpb_user_name, o.user.c_str());
        if (!o.password.empty())
            dpb.b->insertString(st, isc_dpb_password, o.password.c_str());
        if (o.connectTimeoutSeconds > 0)
            dpb.b->insertInt(st, isc_dpb_connect_timeout, int(o.connectTimeoutSeconds));
        if (o.localEngineOnly)
            dpb.b->insertString(st, isc_dpb_config, "Providers=Engine12");
        return 0;
    });
}

// detach, dropDatabase, commit, rollback, free and close release the interface when they succeed;
// after a failure it is still ours to release.
template <typename T, typename End>
void endInterface(T* p, End end)
{
    try {
        call([&](ThrowStatusWrapper* st) {
            end(p, st);
            return 0;
        });
    } catch (...) {
        p->release();
        throw;
    }
}

// The same for destructors, which never throw.
template <typename T, typename End>
void endQuietly(T* p, End end) noexcept
{
    CheckStatusWrapper st(fb::master()->getStatus());
    end(p, &st);
    if (st.getState() & IStatus::STATE_ERRORS)
        p->release();
    st.dispose();
}

bool isText(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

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

} // namespace

// ---- Attachment

Attachment Attachment::open(const AttachOptions& options)
{
    XpbBuilder dpb(IXpbBuilder::DPB);
    fillDpb(dpb, options);
    Provider prov;
    return Attachment(call([&](ThrowStatusWrapper* st) {
        return prov.p->attachDatabase(st, options.name.c_str(), dpb.b->getBufferLength(st),
                                      dpb.b->getBuffer(st));
    }));
}

Attachment Attachment::create(const AttachOptions& options)
{
    XpbBuilder dpb(IXpbBuilder::DPB);
    fillDpb(dpb, options);
    call([&](ThrowStatusWrapper* st) {
        dpb.b->insertInt(st, isc_dpb_page_size, 8192);
        dpb.b->insertInt(st, isc_dpb_sql_dialect, 3);
        return 0;
    });
    Provider prov;
    return Attachment(call([&](ThrowStatusWrapper* st) {
        return prov.p->createDatabase(st, options.name.c_str(), dpb.b->getBufferLength(st),
                                      dpb.b->getBuffer(st));
    }));
}

Attachment::Attachment(Attachment&& o) noexcept : att_(std::exchange(o.att_, nullptr)) {}

Attachment& Attachment::operator=(Attachment&& o) noexcept
{
    if (this != &o) {
        if (att_) {
            try {
                detach();
            } catch (...) {
            }
        }
        att_ = std::exchange(o.att_, nullptr);
    }
    return *this;
}

Attachment::~Attachment()
{
    if (att_)
        endQuietly(att_, [](IAttachment* a, auto* st) { a->detach(st); });
}

void Attachment::detach()
{
    if (att_)
        endInterface(std::exchange(att_, nullptr), [](IAttachment* a, auto* st) { a->detach(st); });
}

void Attachment::dropDatabase()
{
    if (att_)
        endInterface(std::exchange(att_, nullptr), [](IAttachment* a, auto* st) { a->dropDatabase(st); });
}

void Attachment::cancelOperation() noexcept
{
    if (!att_)
        return;
    CheckStatusWrapper st(fb::master()->getStatus());
    att_->cancelOperation(&st, fb_cancel_raise);
    st.dispose();
}

// ---- Transaction

Transaction::Transaction(Attachment& att, const TransactionOptions& o)
{
    XpbBuilder tpb(IXpbBuilder::TPB);
    call([&](ThrowStatusWrapper* st) {
        tpb.b->insertTag(st, o.write ? isc_tpb_write : isc_tpb_read);
        if (o.readCommitted) {
            tpb.b->insertTag(st, isc_tpb_read_committed);
            tpb.b->insertTag(st, o.recVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
        } else {
            tpb.b->insertTag(st, isc_tpb_concurrency);
        }
        tpb.b->insertTag(st, o.wait ? isc_tpb_wait : isc_tpb_nowait);
        return 0;
    });
    tra_ = call([&](ThrowStatusWrapper* st) {
        return att.handle()->startTransaction(st, tpb.b->getBufferLength(st), tpb.b->getBuffer(st));
    });
}

Transaction::~Transaction()
{
    if (tra_)
        endQuietly(tra_, [](ITransaction* t, auto* st) { t->rollback(st); });
}

void Transaction::commit()
{
    call([&](ThrowStatusWrapper* st) {
        tra_->commit(st);
        return 0;
    });
    tra_ = nullptr;
}

void Transaction::rollback()
{
    if (tra_)
        endInterface(std::exchange(tra_, nullptr), [](ITransaction* t, auto* st) { t->rollback(st); });
}

// ---- Statement

Statement::Statement(Attachment& att, Transaction& tra, std::string_view sql) : sql_(sql)
{
    // Literals in the text travel like every other text: in the ANSI code page.
    const std::string ansi = platform::utf8ToAnsi(sql_);
    stmt_ = call([&](ThrowStatusWrapper* st) {
        return att.handle()->prepare(st, tra.handle(), unsigned(ansi.size()), ansi.c_str(), 3,
                                     IStatement::PREPARE_PREFETCH_METADATA);
    });
    try {
        inMeta_ = call([&](ThrowStatusWrapper* st) { return stmt_->getInputMetadata(st); });
        Released<IMessageMetadata> described{
            call([&](ThrowStatusWrapper* st) { return stmt_->getOutputMetadata(st); })};
        const unsigned n = call([&](ThrowStatusWrapper* st) { return described.p->getCount(st); });
        if (n > 0) {
            Released<IMetadataBuilder> b{
                call([&](ThrowStatusWrapper* st) { return described.p->getBuilder(st); })};
            call([&](ThrowStatusWrapper* st) {
                for (unsigned i = 0; i < n; ++i) {
                    const unsigned type = described.p->getType(st, i);
                    const unsigned length = isText(type) ? described.p->getLength(st, i) : 64;
                    b.p->setType(st, i, SQL_VARYING + 1);
                    b.p->setLength(st, i, std::max(length, 1u));
                    b.p->setCharSet(st, i, 0);
                    columnNames_.push_back(upper(described.p->getAlias(st, i)));
                }
                outMeta_ = b.p->getMetadata(st);
                return 0;
            });
        }
    } catch (...) {
        if (inMeta_)
            inMeta_->release();
        stmt_->release();
        throw;
    }
}

Statement::~Statement()
{
    if (outMeta_)
        outMeta_->release();
    if (inMeta_)
        inMeta_->release();
    endQuietly(stmt_, [](IStatement* s, auto* st) { s->free(st); });
}

namespace {

// The input message of one execution: every parameter as VARCHAR of the value's own length,
// character set NONE, so the server converts text to the parameter's real type.
struct InputMessage {
    Released<IMessageMetadata> meta;
    std::vector<unsigned char> buffer;
};

InputMessage buildInput(IMessageMetadata* described, const Params& params, const std::string& sql)
{
    InputMessage m;
    const unsigned n = call([&](ThrowStatusWrapper* st) { return described->getCount(st); });
    if (n != params.size())
        throw DbError("a instrução espera " + std::to_string(n) + " parâmetros e recebeu " +
                      std::to_string(params.size()) + ": " + sql);
    if (n == 0)
        return m;
    std::vector<std::string> values(n);
    for (unsigned i = 0; i < n; ++i)
        if (params[i].value)
            values[i] = params[i].raw ? *params[i].value : platform::utf8ToAnsi(*params[i].value);
    Released<IMetadataBuilder> b{call([&](ThrowStatusWrapper* st) { return described->getBuilder(st); })};
    call([&](ThrowStatusWrapper* st) {
        for (unsigned i = 0; i < n; ++i) {
            b.p->setType(st, i, SQL_VARYING + 1);
            b.p->setLength(st, i, unsigned(std::max<std::size_t>(values[i].size(), 1)));
            b.p->setCharSet(st, i, 0);
        }
        m.meta.p = b.p->getMetadata(st);
        m.buffer.assign(m.meta.p->getMessageLength(st), 0);
        for (unsigned i = 0; i < n; ++i) {
            unsigned char* field = m.buffer.data() + m.meta.p->getOffset(st, i);
            auto* nullFlag = reinterpret_cast<ISC_SHORT*>(m.buffer.data() + m.meta.p->getNullOffset(st, i));
            if (!params[i].value) {
                *nullFlag = -1;
                continue;
            }
            *nullFlag = 0;
            const auto len = static_cast<ISC_USHORT>(values[i].size());
            std::memcpy(field, &len, sizeof len);
            std::memcpy(field + sizeof len, values[i].data(), values[i].size());
        }
        return 0;
    });
    return m;
}

} // namespace

std::uint64_t Statement::execute(Transaction& tra, const Params& params)
{
    InputMessage in = buildInput(inMeta_, params, sql_);
    std::vector<unsigned char> out;
    if (outMeta_)
        out.assign(call([&](ThrowStatusWrapper* st) { return outMeta_->getMessageLength(st); }), 0);
    call([&](ThrowStatusWrapper* st) {
        stmt_->execute(st, tra.handle(), in.meta.p, in.buffer.empty() ? nullptr : in.buffer.data(),
                       outMeta_, out.empty() ? nullptr : out.data());
        return 0;
    });
    return affectedRows(stmt_);
}

ResultSet Statement::open(Transaction& tra, const Params& params)
{
    InputMessage in = buildInput(inMeta_, params, sql_);
    IResultSet* rs = call([&](ThrowStatusWrapper* st) {
        return stmt_->openCursor(st, tra.handle(), in.meta.p,
                                 in.buffer.empty() ? nullptr : in.buffer.data(), outMeta_, 0);
    });
    return ResultSet(this, rs);
}

// ---- ResultSet

ResultSet::ResultSet(Statement* stmt, IResultSet* rs) : stmt_(stmt), rs_(rs)
{
    if (stmt_->outMeta_)
        row_.assign(call([&](ThrowStatusWrapper* st) { return stmt_->outMeta_->getMessageLength(st); }), 0);
}

ResultSet::ResultSet(ResultSet&& o) noexcept
    : stmt_(o.stmt_), rs_(std::exchange(o.rs_, nullptr)), row_(std::move(o.row_))
{
}

ResultSet& ResultSet::operator=(ResultSet&& o) noexcept
{
    if (this != &o) {
        this->~ResultSet();
        stmt_ = o.stmt_;
        rs_ = std::exchange(o.rs_, nullptr);
        row_ = std::move(o.row_);
    }
    return *this;
}

ResultSet::~ResultSet()
{
    if (rs_)
        endQuietly(std::exchange(rs_, nullptr), [](IResultSet* r, auto* st) { r->close(st); });
}

bool ResultSet::next()
{
    if (!rs_)
        return false;
    const int r = call([&](ThrowStatusWrapper* st) { return rs_->fetchNext(st, row_.data()); });
    return r == IStatus::RESULT_OK;
}

void ResultSet::close()
{
    if (rs_)
        endInterface(std::exchange(rs_, nullptr), [](IResultSet* r, auto* st) { r->close(st); });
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

bool ResultSet::isNull(std::size_t index) const
{
    const unsigned offset = call([&](ThrowStatusWrapper* st) {
        return stmt_->outMeta_->getNullOffset(st, unsigned(index));
    });
    return *reinterpret_cast<const ISC_SHORT*>(row_.data() + offset) != 0;
}

std::string ResultSet::bytes(std::size_t index) const
{
    if (isNull(index))
        return {};
    const unsigned offset =
        call([&](ThrowStatusWrapper* st) { return stmt_->outMeta_->getOffset(st, unsigned(index)); });
    ISC_USHORT len;
    std::memcpy(&len, row_.data() + offset, sizeof len);
    return std::string(reinterpret_cast<const char*>(row_.data() + offset + sizeof len), len);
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
