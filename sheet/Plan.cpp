/*
 * Turns a review into the groups a run would merge, the surviving record first, together with its
 * faults. Rows from a file pass through readReview, which supplies their line numbers; a review
 * held by a window gets the numbers its rows would have on disk, so both end in planOf and are
 * judged alike. planOf first settles which group joins which, then builds the groups that remain,
 * since a target may stand after its joiner. A plan with faults still lists its groups, so a
 * caller has to look at the faults before using them.
 */
#include "Plan.h"

#include <algorithm>
#include <unordered_map>

namespace rfd::sheet {

namespace {

// The plan of `groups`, `lines` telling where each stands; `faults` are those found before.
// Fields are taken as the file would give them back, blanks around them dropped.
Plan planOf(const std::vector<ReviewGroup>& groups, const std::vector<GroupLines>& lines, std::vector<Fault> faults)
{
    constexpr std::size_t kNone = SIZE_MAX;
    Plan result;
    // A group without records has no row in a file.
    std::unordered_map<std::string, std::size_t> byNumber;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (!groups[i].records.empty())
            byNumber.try_emplace(trimmed(groups[i].number), i);

    // Suggestions joined: the joined group's records go into the target, whose survivor stays.
    std::vector<std::size_t> joinsTo(groups.size(), kNone);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!lines[i].join || groups[i].records.empty())
            continue;
        const std::string number = trimmed(groups[i].number), to = trimmed(groups[i].joinTo);
        const auto target = byNumber.find(to);
        // Joins go one level deep: a target that itself asks to join is a fault, which rules out
        // chains and cycles. The self-join test comes first because such a group has its own join
        // line set and would get the wrong message. A group whose join is at fault stays in the
        // plan on its own.
        if (target == byNumber.end())
            faults.push_back({lines[i].join, "juntar_a " + to + " não é grupo da planilha"});
        else if (target->second == i)
            faults.push_back({lines[i].join, "o grupo " + number + " não pode juntar-se a si mesmo"});
        else if (lines[target->second].join)
            faults.push_back({lines[i].join, "o grupo " + to + ", a que este se juntaria, também se junta a outro"});
        else
            joinsTo[i] = target->second;
    }
    std::vector<std::vector<std::size_t>> joiners(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (joinsTo[i] != kNone)
            joiners[joinsTo[i]].push_back(i);

    auto membersOf = [&](std::size_t i, std::vector<Member>& into) {
        for (std::size_t r = 0; r < groups[i].records.size(); ++r)
            into.push_back({trimmed(groups[i].records[r].codigo), trimmed(groups[i].records[r].conferencia),
                            lines[i].records[r]});
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (joinsTo[i] != kNone || groups[i].records.empty())
            continue;
        const std::string number = trimmed(groups[i].number);
        const std::vector<std::size_t>& keepers = lines[i].kept;
        const std::vector<std::size_t>& at = lines[i].records;
        // The target's own fundir and manter decide; those of its joiners are not consulted. Its
        // own records go in first, so the indexes in `keepers` still fit once the joiners' records
        // follow.
        Group group{number, groups[i].merge, {}};
        membersOf(i, group.members);
        for (std::size_t j : joiners[i])
            membersOf(j, group.members);
        // Counted after the joins: a one-record group needs its manter S as soon as another joins
        // it.
        if (group.merge && group.members.size() > 1 && keepers.size() != 1) {
            if (keepers.empty())
                faults.push_back({at.front(), "o grupo " + number + " não tem registro com manter S"});
            else
                faults.push_back({at[keepers[1]], "o grupo " + number + " tem mais de um registro com manter S (linhas " +
                                                      std::to_string(at[keepers[0]]) + " e " +
                                                      std::to_string(at[keepers[1]]) + ")"});
        }
        // With keepers[0] = 2, A B C D becomes C A B D: the kept record leads and the others hold
        // their order.
        if (keepers.size() == 1)
            std::rotate(group.members.begin(), group.members.begin() + std::ptrdiff_t(keepers[0]),
                        group.members.begin() + std::ptrdiff_t(keepers[0]) + 1);
        result.groups.push_back(std::move(group));
    }
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.line < b.line; });
    result.faults = std::move(faults);
    return result;
}

} // namespace

Plan plan(const Review& review)
{
    return planOf(review.groups, review.lines, review.faults);
}

Plan plan(const std::vector<ReviewGroup>& groups)
{
    // As rowsOf writes them: the header on line 1, then every record, group by group, each row
    // with its group's fundir and juntar and manter S on the kept record alone.
    std::vector<GroupLines> lines(groups.size());
    std::size_t line = 1;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ReviewGroup& group = groups[g];
        if (group.records.empty())
            continue;
        for (std::size_t r = 0; r < group.records.size(); ++r)
            lines[g].records.push_back(++line);
        // A `keep` past the end marks no record, which planOf reports if the group merges two or
        // more.
        if (group.keep < group.records.size())
            lines[g].kept.push_back(group.keep);
        if (group.join && !trimmed(group.joinTo).empty())
            lines[g].join = lines[g].records.front();
    }
    return planOf(groups, lines, {});
}

Plan plan(const std::vector<Row>& rows)
{
    return plan(readReview(rows));
}

PlanCounts counts(const Plan& plan)
{
    PlanCounts c;
    for (const Group& g : plan.groups)
        if (g.merge && g.members.size() > 1) {
            ++c.groups;
            // The first member stays, so merging groups of 3 and 2 records remove 3 in all.
            c.removed += g.members.size() - 1;
        }
    return c;
}

} // namespace rfd::sheet
