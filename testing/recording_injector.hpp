// An injector that writes down what it is asked to do, in the words of the
// tests' observers ("motion 511 383", "press 1", "release 3"), so that the
// record plan can be run in-process, against no server.
#pragma once

#include <string>
#include <vector>

#include "inject.hpp"

extern const Injector kRecording;

// What it has been asked, since the last Forget.
const std::vector<std::string>& Recorded();
void ForgetRecorded();
