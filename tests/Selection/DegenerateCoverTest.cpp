// The warning for a cover in which nearly every point becomes a centre: given
// once, as the selection passes its first 10 000 entries, with the radius,
// the share, the projected time and what to try; never for a cover that
// settles, nor before 10 000 entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "DegenerateCover.h"
#include "Messages.h"
#include "RunReport.h"
#include "TestSupport.h"

namespace
{

const std::regex kWarning(
    "Warning: with RADIUS 0\\.5, (\\d+) % of the first (\\d+) points became sphere centres: the clustering will be "
    "about one point per cluster, and selecting the spheres of all (\\d+) points is projected to take \\d+ seconds "
    "more, and linking them as long or longer; try a larger radius \\(kelvane-tune proposes some\\)");

TEST(DegenerateCover, WarnsOnceWhenNearlyEveryEntryBecameACentre)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<size_t, size_t>> settled;  // entries, centres
        size_t warnings;
        const char* judged_entries;  // in the warning
    };
    const Case cases[] = {
        {"every entry a centre", {{5000, 5000}, {9999, 9999}, {10000, 10000}, {20000, 20000}}, 1, "10000"},
        {"nine in ten", {{10240, 9216}, {40000, 36000}}, 1, "10240"},
        {"the cover settles", {{10000, 8999}, {40000, 39000}}, 0, ""},
        {"fewer entries than judged", {{9999, 9999}}, 0, ""},
        {"the whole pool settled: nothing left to project", {{100000, 100000}}, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kelvane::RunReport report(kelvane::RunReport::Mode::collect);
        DegenerateCover watch(100000, 0.5, 1, report);
        for (const auto& [entries, centres] : c.settled) watch.settled(entries, centres);
        const std::vector<kelvane::RunReport::Line> lines = report.lines();
        ASSERT_EQ(lines.size(), c.warnings);
        if (c.warnings == 0) continue;
        std::smatch figures;
        ASSERT_TRUE(std::regex_match(lines[0].text, figures, kWarning)) << lines[0].text;
        EXPECT_EQ(figures[2], c.judged_entries);
        EXPECT_EQ(figures[3], "100000");
    }
}

// The command on 12 000 points of one 64-D blob: at RADIUS 0.5 every point is
// a centre, and the line comes between the pool and the selection's timing
// line; at RADIUS 20 the cover settles and no line is added.
TEST(DegenerateCoverRun, TheWarningComesWhileTheSpheresAreSelected)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("blob.bin"), testsupport::gaussian_blobs_file(12000, 64, 1, 5));
    for (const char* radius : {"0.5", "20"})
    {
        SCOPED_TRACE(radius);
        testsupport::write_file(dir.file("run.cfg"), std::string("DATA_FILE=blob.bin\nFIXED_SEED=3\nNUM_THREADS=2\n") +
                                                         "RADIUS=" + radius + "\n");
        const testsupport::RunResult run = testsupport::run_kelvane({"run.cfg"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const size_t warning = run.out.find("Warning: with RADIUS");
        if (std::string(radius) == "20")
        {
            EXPECT_EQ(warning, std::string::npos) << run.out;
            continue;
        }
        ASSERT_NE(warning, std::string::npos) << run.out;
        const std::string line = run.out.substr(warning, run.out.find('\n', warning) - warning);
        std::smatch figures;
        ASSERT_TRUE(std::regex_match(line, figures, kWarning)) << line;
        EXPECT_EQ(figures[1], "100");
        EXPECT_EQ(figures[2], "10000");
        EXPECT_EQ(figures[3], "12000");
        EXPECT_LT(run.out.find("initialize active pool"), warning);
        EXPECT_GT(run.out.find("12000 spheres selected"), warning);
        EXPECT_EQ(run.out.find("Warning: with RADIUS", warning + 1), std::string::npos);
    }
}

}  // namespace
