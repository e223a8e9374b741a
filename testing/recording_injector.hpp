// A route that writes down what it is asked to do, in the words of the
// tests' observers ("motion 511 383", "press 1", "release 3"), so that the
// record plan can be run in-process, against no server.
#pragma once

#include <string>
#include <vector>

#include "inject.hpp"

extern const RouteOps kRecording;

// What an instance of it has been asked, since it was made or last forgot.
const std::vector<std::string>& Recorded(Route& recording);
void ForgetRecorded(Route& recording);
