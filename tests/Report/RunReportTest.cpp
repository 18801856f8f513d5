// The run report: records what stages report and shows their lines, and
// passes events on to the report of its caller; the failures steps return
// reach it only when recorded.

#include <gtest/gtest.h>

#include "Messages.h"
#include "Outcome.h"
#include "RunReport.h"

using kelvane::FailureCode;
using kelvane::RunReport;

namespace
{

// One event of each kind, to `report`.
void report_one_of_each(RunReport& report)
{
    messages::phase(report, "graph generated", 0.5);
    messages::phase(report, "total time to execute", 2, "total time to execute: ");
    messages::warning(report, "Warning: doubtful");
    messages::fail(report, FailureCode::unreadable_file, MessageStream::error, "could not open input file x.csv");
    messages::line(report, MessageStream::output, "");
}

std::vector<std::string> texts(const RunReport& report)
{
    std::vector<std::string> lines;
    for (const RunReport::Line& line : report.lines()) lines.push_back(line.text);
    return lines;
}

}  // namespace

TEST(RunReport, RecordsEachEventAndShowsItsLineInOrder)
{
    RunReport report(RunReport::Mode::collect);
    report_one_of_each(report);
    const std::vector<std::string> expected = {"graph generated in 0.5 seconds", "total time to execute: 2 seconds",
                                               "Warning: doubtful", "ERROR: could not open input file x.csv", ""};
    EXPECT_EQ(texts(report), expected);
    ASSERT_EQ(report.phases().size(), 2u);
    EXPECT_EQ(report.phases()[1].name, "total time to execute");
    EXPECT_EQ(report.phases()[1].seconds, 2);
    EXPECT_EQ(report.warnings(), std::vector<std::string>{"Warning: doubtful"});
    ASSERT_TRUE(report.failed());
    EXPECT_EQ(report.failures()[0].code, FailureCode::unreadable_file);
    EXPECT_EQ(report.failures()[0].message, "could not open input file x.csv");
    EXPECT_EQ(report.lines()[3].stream, MessageStream::error);
}

// A caller sees everything of a report forwarding everything, and only the
// failures of one forwarding failures, through any chain of reports.
TEST(RunReport, ForwardsEverythingOrTheFailuresAlone)
{
    for (RunReport::Forward what : {RunReport::Forward::everything, RunReport::Forward::failures_only})
    {
        RunReport top(RunReport::Mode::collect);
        RunReport middle(RunReport::Mode::quiet);
        RunReport inner(RunReport::Mode::quiet);
        middle.forward_to(top, RunReport::Forward::everything);
        inner.forward_to(middle, what);
        report_one_of_each(inner);
        const bool everything = what == RunReport::Forward::everything;
        EXPECT_TRUE(inner.lines().empty());
        EXPECT_EQ(top.lines().size(), everything ? 5u : 0u);
        EXPECT_EQ(top.phases().size(), everything ? 2u : 0u);
        EXPECT_EQ(middle.warnings().size(), everything ? 1u : 0u);
        ASSERT_EQ(top.failure_count(), 1u);
        EXPECT_EQ(top.failures()[0].line(), "ERROR: could not open input file x.csv");
    }
}

// A step's outcome carries its value or its failure; nothing reaches a report
// until the holder records it, and then once, on the failure's stream.
TEST(Outcome, HoldsTheValueOrTheFailureUntilRecorded)
{
    const kelvane::Outcome<int> value(7);
    const kelvane::Outcome<int> failed =
        kelvane::step_failure(FailureCode::refused_file, "refused sphere file s.bin: sphere 2", MessageStream::error);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), 7);
    EXPECT_FALSE(failed.ok());

    RunReport report(RunReport::Mode::collect);
    EXPECT_TRUE(kelvane::record(report, value));
    EXPECT_TRUE(kelvane::record(report, kelvane::Outcome<void>()));
    EXPECT_FALSE(report.failed());
    EXPECT_FALSE(kelvane::record(report, failed));
    ASSERT_EQ(report.failure_count(), 1u);
    EXPECT_EQ(report.failures()[0].code, FailureCode::refused_file);
    ASSERT_EQ(report.lines().size(), 1u);
    EXPECT_EQ(report.lines()[0].text, "ERROR: refused sphere file s.bin: sphere 2");
    EXPECT_EQ(report.lines()[0].stream, MessageStream::error);
}
