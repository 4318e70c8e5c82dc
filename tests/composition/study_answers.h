/*
 * Gives tests a ready-made JSON object of ten string answers about one passage. The object is
 * built anew on each call, so a test can change or erase a field without disturbing another test.
 * The main point and the story are also named constants, so an assertion can compare with the very
 * text the object carries.
 */
#pragma once

// One complete set of study answers, shared by the rule tests and the route tests.

#include "core/json_text.h"

#include <string>

namespace orvant::testing_support {

inline const std::string MAIN_POINT =
    "Because the Father ran first, no prodigal in this room has to earn the way home; we are "
    "welcomed before we finish our speech.";
inline const std::string STORY =
    "For two years I visited a man at the county jail who believed he was beyond reach, until the "
    "Sunday he asked me to read Luke fifteen aloud to him.";

// Each inner pair begins with a string, which makes the list an object keyed by those strings.
inline Json full_answers() {
    return {{"passage", "Luke 15:11-32"},
            {"audience", "A small rural congregation"},
            {"occasion", "Sunday"},
            {"stands_out", "The father runs to his son before the son can finish his rehearsed speech."},
            {"meaning", "God welcomes repentant sinners with joy rather than a probation period of shame."},
            {"context", "Jesus answers Pharisees who grumble that he eats with tax collectors and sinners."},
            {"applies", "Some of our people still believe they must clean themselves up before coming home."},
            {"resistance", "The older brothers among us will feel that grace is unfair to the faithful."},
            {"main_point", MAIN_POINT},
            {"my_story", STORY}};
}

} // namespace orvant::testing_support
