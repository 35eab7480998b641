// Outcomes and their exit codes.
#include <gtest/gtest.h>

#include <set>

#include "command/Outcome.h"

using namespace matteforger;

namespace {

TEST(Outcomes, EachHasItsOwnExitCode)
{
    // A missing row would quietly report an internal error instead.
    std::set<int> codes;
    for (int o = static_cast<int>(Outcome::written); o <= static_cast<int>(Outcome::cancelled); ++o) {
        int rows = 0;
        for (const OutcomeRow& row : OutcomeTable()) rows += row.outcome == static_cast<Outcome>(o);
        EXPECT_EQ(rows, 1) << o;
        codes.insert(ExitCode(static_cast<Outcome>(o)));
    }
    EXPECT_EQ(codes.size(), OutcomeTable().size());
    EXPECT_EQ(ExitCode(Outcome::written), 0);
    EXPECT_EQ(ExitCode(Outcome::cancelled), 130);  // as a shell reports Ctrl+C
}

}  // namespace
