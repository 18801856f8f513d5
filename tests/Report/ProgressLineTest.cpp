// The progress line draws itself in place on a terminal only, and gets out
// of the way of every other line.

#include <cstdio>

#include <gtest/gtest.h>

#include "Messages.h"
#include "ProgressLine.h"

namespace
{

std::string contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

TEST(ProgressLine, SilentWhenNotATerminal)
{
    std::FILE* file = std::tmpfile();
    {
        ProgressLine progress(file, false, std::chrono::milliseconds(0));
        EXPECT_FALSE(progress.enabled());
        progress.update("spheres selected", 0.5);
    }
    EXPECT_EQ(contents(file), "");
    std::fclose(file);
}

TEST(ProgressLine, QuickPhasesNeverShow)
{
    std::FILE* file = std::tmpfile();
    {
        ProgressLine progress(file, true);  // a phase must run a second first
        progress.update("spheres selected", 0.1);
        progress.update("spheres selected", 0.9);
    }
    EXPECT_EQ(contents(file), "");
    std::fclose(file);
}

TEST(ProgressLine, DrawsInPlaceAndIsErasedBeforeALine)
{
    std::FILE* file = std::tmpfile();
    ProgressLine progress(file, true, std::chrono::milliseconds(0));
    kelvane::RunReport sink(kelvane::RunReport::Mode::collect);
    sink.set_progress(progress.display());
    sink.progress("spheres selected", 0.42);
    sink.line(MessageStream::output, "100 spheres selected in 2 seconds ");
    EXPECT_EQ(contents(file), "\r\033[Kspheres selected  42%\r\033[K");
    ASSERT_EQ(sink.lines().size(), 1u);
    std::fclose(file);
}

}  // namespace
