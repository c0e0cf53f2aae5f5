#pragma once

#include "Review.h"

#include <cstddef>
#include <string>
#include <vector>

// The plan a run by a review reads: the groups it merges once suggestions are joined, the
// record that stays first, and every fault the review shows without the database.
namespace rfd::sheet {

// One record a sheet puts in a group.
struct Member {
    std::string codigo;      // UTF-8, as written (blanks around it dropped)
    std::string conferencia; // empty in a row added by hand: nothing to compare
    std::size_t line = 0;
};

// A group as the sheet leaves it once suggestions are joined: the record that stays first.
struct Group {
    std::string number;
    bool merge = true;
    std::vector<Member> members;
};

struct Plan {
    std::vector<Group> groups; // by where each first appears in the file
    std::vector<Fault> faults; // every fault the file shows by itself, by line
};

// The plan of a review a file gave: its faults and those of its groups, a `juntar` whose target
// is not in the file or is itself joined, a group that merges two or more records without
// exactly one `manter`.
Plan plan(const Review& review);

// The plan of a review as a window holds it, its faults on the lines its rows would have in
// the file (rowsOf, numbered).
Plan plan(const std::vector<ReviewGroup>& groups);

// The plan of a file's rows: plan(readReview(rows)).
Plan plan(const std::vector<Row>& rows);

// What a plan merges: the groups of two or more records it merges, and the records that go.
struct PlanCounts {
    std::size_t groups = 0, removed = 0;
};
PlanCounts counts(const Plan& plan);

} // namespace rfd::sheet
