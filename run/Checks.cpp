#include "Checks.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace rfd {

namespace {

// For each target, adds up the rows that hold each record's code. Column Ni, of type `count`,
// counts the i-th.
std::string countPointingBlock(const std::vector<const Target*>& targets, const std::string& count)
{
    std::vector<std::string> outputs;
    std::string zero, sums;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string n = "N" + std::to_string(i);
        const Target& t = *targets[i];
        outputs.push_back(n + " " + count);
        zero += " " + n + " = 0;";
        sums += " " + n + " = " + n + " + (select count(*) from " + quoted(t.table) + " where " + quoted(t.column) +
                " = " + (t.textCode ? ":ct" : ":c") + ");";
    }
    return walkingBlock(platform::joined(outputs, ", "), kCodeVariables, zero, nextPiece("ct") + " c = ct;" + sums);
}

// The transactions below `before`, the caller's own left out, that the monitoring tables show
// open. One that belongs to another user, where the run's user may see only their own, is not
// among them.
std::set<std::uint64_t> openBelow(const Statements& db, Transaction& tra, std::uint64_t before, std::uint64_t own)
{
    const std::unique_ptr<Statement> s = db.prepare(
        tra, "select MON$TRANSACTION_ID as ID from MON$TRANSACTIONS where MON$TRANSACTION_ID < ?");
    ResultSet rs = s->open(tra, Params{std::to_string(before)});
    std::set<std::uint64_t> open;
    while (rs.next())
        if (const std::uint64_t id = std::uint64_t(rs.integer("ID")); id != own)
            open.insert(id);
    return open;
}

std::string runName(std::uint64_t began) { return "a execução (transação " + std::to_string(began) + ")"; }

// Why the run must look again, or nothing where no other transaction can have committed, while it
// worked, a row that its snapshot does not show. A transaction still open now commits after this
// point, where the look could not see its rows either; so only one that has ended since the run
// began, or may have, makes the look needed. Called only where some other transaction was open
// when the run began or has begun since.
std::optional<std::string> whyLook(const Statements& db, Transaction& tra, const OthersBefore& before,
                                   std::uint64_t began, std::uint64_t oldest, std::uint64_t now)
{
    const std::string run = runName(began);
    const std::set<std::uint64_t> open = openBelow(db, tra, now, began);
    if (oldest < began) {
        // Those open when the run began were open, or had not begun, when `before` was taken.
        if (!before.seesAll)
            return "a transação " + std::to_string(oldest) + " estava ativa quando " + run +
                   " começou, e quem executa vê apenas as próprias transações.";
        for (const std::uint64_t w : before.writers)
            if (w >= oldest && w < began && !open.contains(w))
                return "a transação " + std::to_string(w) + ", ativa quando " + run +
                       " começou, terminou durante ela.";
        for (std::uint64_t id = before.asOf + 1; id < began; ++id)
            if (!open.contains(id))
                return "a transação " + std::to_string(id) + ", que começou logo antes de " + run +
                       ", já não aparece aberta.";
    }
    const std::uint64_t since = now - began - 1;
    const std::uint64_t ended = since - std::uint64_t(std::distance(open.upper_bound(began), open.end()));
    if (ended == 0)
        return std::nullopt;
    if (since == 1)
        return "uma outra transação começou durante " + run + " e já não aparece aberta.";
    return std::to_string(ended) + " das " + std::to_string(since) + " transações que começaram durante " +
           run + " já não aparecem abertas.";
}

} // namespace

// By index lookups where an index begins with the column, else by one pass over the table.
void countLoose(const Statements& db, Transaction& tra, std::vector<LooseColumn>& loose, const Groups& groups,
                const Source& source, const Reach& reach)
{
    // A name is looked up once, however many of the records that go bear it; the server compares
    // texts without their trailing spaces.
    const std::vector<Removal>& removed = groups.removed;
    std::vector<std::string> firstOfName(removed.size()), distinctNames;
    std::set<std::string> names;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        const std::string& n = removed[i].name;
        if (names.insert(std::string(withoutTrailingBlanks(n))).second) {
            firstOfName[i] = n;
            if (!n.empty())
                distinctNames.push_back(n);
        }
    }
    std::vector<LooseColumn*> lookedUp;
    std::vector<std::string> outputs;
    std::string zero, sums;
    for (LooseColumn& l : loose) {
        const std::string c = quoted(l.column), t = quoted(l.table);
        if (reach.indexed(l.table, l.column)) {
            const std::string n = "N" + std::to_string(lookedUp.size());
            outputs.push_back(n + " " + db.countType());
            zero += " " + n + " = 0;";
            sums += " " + n + " = " + n + " + (select count(*) from " + t + " where " + c +
                    (l.text ? " = :ct or (:nm <> '' and " + c + " = :nm));" : " = :c);");
            lookedUp.push_back(&l);
            continue;
        }
        if (source.batched) {
            // The program's groups, table by table: codes, then the names that go.
            const std::string code = l.text ? "cast(m.CODIGO as varchar(32))" : "m.CODIGO";
            auto countOf = [&](const std::string& join) {
                return tableBlock("N0 " + db.countType(), "",
                                  " N0 = (select count(*) from " + t + " x join (" + join + "); suspend;");
            };
            l.rows = walkCount(db, tra, countOf(source.codes + ") m on x." + c + " = " + code), removedRecords(groups),
                               Packing::Table);
            if (l.text)
                l.rows += walkCount(
                    db, tra, countOf(source.names + ") m on x." + c + " = m.NOME_GRUPO"),
                    {distinctNames.size(),
                     [&](std::size_t i) { return std::vector<std::string>{distinctNames[i], distinctNames[i]}; }},
                    Packing::Table);
            continue;
        }
        const std::string values =
            l.text ? "select cast(CODIGO as varchar(32)) as V from (" + source.codes + ") union select NOME from (" +
                         source.named + ")"
                   : "select CODIGO as V from (" + source.codes + ")";
        const std::unique_ptr<Statement> count =
            db.prepare(tra, "select count(*) as N from " + t + " x join (" + values + ") m on x." + c + " = m.V");
        ResultSet rs = count->open(tra);
        l.rows = rs.next() ? std::uint64_t(rs.integer("N")) : 0;
    }
    if (lookedUp.empty())
        return;
    const std::vector<std::uint64_t> counts =
        walk(db, tra, walkingBlock(platform::joined(outputs, ", "), kCodeVariables, zero, nextPiece("ct") + nextPiece("nm") + " c = ct;" + sums),
             lookedUp.size(),
             {removed.size(), [&](std::size_t i) { return std::vector<std::string>{removed[i].code, firstOfName[i]}; }});
    for (std::size_t i = 0; i < lookedUp.size(); ++i)
        lookedUp[i]->rows = counts[i];
}

// Primary keys, unique constraints and unique indexes that hold a column the run repoints by
// code: the key values each row would have once repointed.
std::vector<Collision> collisions(const Statements& db, Transaction& tra, const std::vector<Target>& targets,
                                  const Source& source, const Groups& groups)
{
    std::string batch;
    if (source.batched) {
        const Records removed = removedRecords(groups);
        std::size_t first = 0;
        batch = packTable(removed, first);
        if (first != removed.count)
            throw std::logic_error("collisions: the records that go take more than one table");
    }

    std::vector<Collision> keys;
    for (UniqueKey& key : uniqueKeys(db, tra))
        keys.push_back({std::move(key.name), std::move(key.table), std::move(key.columns), {}});

    std::vector<Collision> found;
    for (Collision& key : keys) {
        const auto t = std::find_if(targets.begin(), targets.end(), [&](const Target& t) {
            return !t.holdsName && t.table == key.table &&
                   std::find(key.columns.begin(), key.columns.end(), t.column) != key.columns.end();
        });
        if (t == targets.end())
            continue;
        std::vector<std::string> columns, notNull;
        for (const std::string& c : key.columns) {
            const std::string v = c == t->column ? "coalesce(" + codeAs(*t, "m.SOBREVIVENTE") + ", x." + quoted(c) + ")"
                                                 : "x." + quoted(c);
            columns.push_back(v);
            notNull.push_back(v + " is not null");
        }
        const std::string values = platform::joined(columns, ", ");
        const std::string repeated =
            "select " + values + ", count(*) as N from " + quoted(key.table) + " x left join (" + source.codes +
            ") m on x." + quoted(t->column) + " = " + codeAs(*t, "m.CODIGO") + " where " +
            platform::joined(notNull, " and ") + " group by " + values +
            " having count(*) > 1 and max(iif(m.CODIGO is null, 0, 1)) = 1";
        std::unique_ptr<Statement> stmt;
        std::vector<Value> inputs;
        if (!source.batched) {
            stmt = db.prepare(tra, repeated);
        } else {
            // The one table reaches the server as a block's parameter, as it does for the writes.
            std::vector<std::string> outputs, into;
            for (std::size_t i = 0; i < key.columns.size(); ++i) {
                outputs.push_back("V" + std::to_string(i) + " type of column " + quoted(key.table) + "." +
                                  quoted(key.columns[i]));
                into.push_back(":V" + std::to_string(i));
            }
            stmt = db.prepare(tra, tableBlock(platform::joined(outputs, ", ") + ", N " + db.countType(), "",
                                              " for " + repeated + " into " + platform::joined(into, ", ") +
                                                  ", :N do suspend;"));
            inputs = batchInput(batch);
        }
        ResultSet rows = stmt->open(tra, inputs);
        while (rows.next()) {
            std::string line;
            for (std::size_t i = 0; i < key.columns.size(); ++i)
                line += (i ? " | " : "") + rows.text(i);
            key.rows.push_back(line + " (" + rows.text("N") + " linhas)");
        }
        if (!key.rows.empty())
            found.push_back(std::move(key));
    }
    return found;
}

std::optional<Source> seenWhole(const Grouping& grouping, const Groups& groups, const Source& written)
{
    if (written.batched && fitsOneTable(removedRecords(groups)))
        return written;
    return grouping.onServer();
}

OthersBefore othersBefore(const Statements& db)
{
    Transaction tra(db.att, TransactionOptions::latestReadOnly());
    OthersBefore before;
    before.asOf = tra.number();
    // The server shows every user's attachments to SYSDBA, to the database's owner and under the
    // RDB$ADMIN role; anyone else sees their own.
    const std::unique_ptr<Statement> who = db.prepare(
        tra, "select count(*) as N from RDB$DATABASE where CURRENT_USER = 'SYSDBA' or CURRENT_ROLE = 'RDB$ADMIN'"
             " or exists (select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'RDB$DATABASE' and"
             " RDB$OWNER_NAME = CURRENT_USER)");
    ResultSet seen = who->open(tra, Params{});
    before.seesAll = seen.next() && seen.integer("N") == 1;
    const std::unique_ptr<Statement> s =
        db.prepare(tra, "select MON$TRANSACTION_ID as ID from MON$TRANSACTIONS where MON$READ_ONLY = 0 and"
                        " MON$TRANSACTION_ID <> CURRENT_TRANSACTION");
    ResultSet rs = s->open(tra, Params{});
    while (rs.next())
        before.writers.push_back(std::uint64_t(rs.integer("ID")));
    tra.rollback();
    return before;
}

// Rows that other users point at a record being removed while the run works are invisible to
// its snapshot. A read-committed look just before the commit sees what they have committed so
// far: a table then holds more rows pointing at the records that go than the run repointed.
// The look is made where the run went by lookups: it then costs the lookups again, without their
// writes, over pages the run has just read. Where the run read the table once, the look would
// read it once more, as long as the repoint itself took.
//
// The server numbers transactions in the order they begin. Where every other transaction that
// was open when the run began, or has begun since, is still open (or was seen read-only), none has
// committed a row that the run's snapshot hides; what they commit from now on escapes the look as
// much as it escapes this check, so nothing needs reading again.
LastLook checkNoNewReferences(const Statements& db, const Transaction& run, const OthersBefore& before,
                              const std::vector<Target>& targets, const std::vector<TableCount>& repointed,
                              const std::vector<bool>& byLookups, const Groups& groups)
{
    std::vector<const Target*> looked;
    std::vector<std::uint64_t> expected;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!targets[i].holdsName && byLookups[i]) {
            looked.push_back(&targets[i]);
            expected.push_back(repointed[i].rows);
            labels.push_back(targets[i].label());
        }
    if (looked.empty())
        return {};

    Transaction tra(db.att, TransactionOptions::latestReadOnly());
    const std::uint64_t began = run.number(), oldest = run.oldestActiveAtStart(), now = tra.number();
    const std::string dispensed = "Conferência final dispensada: ";
    if (oldest == began && now == began + 1)
        return {false, dispensed + "nenhuma outra transação estava ativa quando " + runName(began) +
                           " começou, e nenhuma começou depois dela."};
    const std::optional<std::string> why = whyLook(db, tra, before, began, oldest, now);
    if (!why)
        return {false, dispensed + "toda outra transação que podia gravar enquanto " + runName(began) +
                           " trabalhava segue aberta, e o que ela gravar só se confirma depois desta conferência."};
    LastLook look{true, "Conferência final em " + platform::joined(labels, ", ") + ": " + *why};

    // Table by table, the last repointed first: a table's pages then stay in the server's
    // cache while it is looked at, where looking at every table for each record in turn would
    // keep losing them, as the run's own lookups would.
    std::vector<std::uint64_t> pointing(looked.size());
    for (std::size_t i = looked.size(); i-- > 0;)
        pointing[i] = walkCount(db, tra, countPointingBlock({looked[i]}, db.countType()), removedCodes(groups));
    tra.rollback();

    std::vector<std::string> tables;
    for (std::size_t i = 0; i < looked.size(); ++i)
        if (pointing[i] != expected[i])
            tables.push_back(labels[i]);
    if (!tables.empty())
        throw ConcurrentChange("Outro usuário gravou, durante a execução, registros que apontam para"
                               " fornecedores que seriam removidos (" + platform::joined(tables, ", ") +
                               "); nada foi gravado; execute novamente.");
    return look;
}

} // namespace rfd
